// Translated texts keep the window's font: the main window's buttons and
// labels grow to show their texts whole at its own font size, the edits
// beside them give up room, and where that is not enough the window grows.
// In English, German and Chinese, and with translations longer than any.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <cstdlib>

#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "DialogUnits.h"

using namespace quennet;

namespace {

QString ShownText(const QWidget* control) {
    if (const auto* button = qobject_cast<const QPushButton*>(control)) return QString(button->text()).remove(QLatin1Char('&'));
    const auto* label = qobject_cast<const QLabel*>(control);
    if (label == nullptr) return QStringLiteral("(an edit)");
    if (label->textFormat() == Qt::PlainText) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Longer than any translation: every row must make room, the window must grow.
const char* const kLongTexts[][2] = {
    {"Get File List", "Die Liste aller Dateien jetzt vom Server holen"},
    {"Help", "Hilfe und Erklärungen"},
    {"SkyDrive resid or URL:", "Die resid oder die Adresse des geteilten Ordners:"},
    {"Select All", "Wirklich alle Dateien der Liste auswählen"},
    {"Inverse Selection", "Die Auswahl der Dateien vollständig umkehren"},
    {"Visit: Software Home Page", "Die Homepage der Software im Browser besuchen"},
    {"Download to:", "Herunterladen in den Ordner:"},
    {"Select Folder", "Einen anderen Ordner wählen"},
    {"Start", "Jetzt mit dem Laden beginnen"},
    {"Stop", "Anhalten und nichts mehr laden"},
};

}  // namespace

class WindowFontTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoadResources();
        QVERIFY(dir_.isValid());
        QFile file(dir_.filePath(QStringLiteral("Language.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><translates>");
        for (const auto& text : kLongTexts)
            file.write(QByteArray("<Item><original>") + text[0] + "</original><translate>" + text[1] +
                       "</translate></Item>");
        file.write("</translates>");
    }

    void textsKeepTheWindowsFont_data() {
        QTest::addColumn<QString>("languageFile");
        QTest::addColumn<bool>("windowGrows");
        QTest::newRow("English") << QStringLiteral("./no-Language.xml") << false;
        QTest::newRow("German") << QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/de/Language.xml") << false;
        QTest::newRow("Chinese") << QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/zh_CN/Language.xml") << false;
        QTest::newRow("longer than any") << dir_.filePath(QStringLiteral("Language.xml")) << true;
    }
    void textsKeepTheWindowsFont() {
        QFETCH(QString, languageFile);
        QFETCH(bool, windowGrows);
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:9", QStringLiteral("x"), languageFile});
        const DialogUnits du(dlg.font());
        const QSize templateSize(du.x(CQuennetDlg::kWidthUnits) + 70, du.y(CQuennetDlg::kHeightUnits));
        QCOMPARE(dlg.minimumSize().height(), templateSize.height());
        QCOMPARE(dlg.minimumSize().width() > templateSize.width(), windowGrows);
        QCOMPARE(dlg.size(), dlg.minimumSize());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        const QList<QWidget*> controls = {dlg.label(-1),     dlg.residEdit(),  dlg.button(1000), dlg.button(1020),
                                          dlg.label(1012),   dlg.label(1013),  dlg.label(1021),  dlg.label(1023),
                                          dlg.folderEdit(),  dlg.button(1016), dlg.button(1008), dlg.button(1009)};
        // At the smallest size and larger, each text whole at the window's font, nothing over anything else.
        for (const QSize grown : {QSize(0, 0), QSize(150, 40)}) {
            dlg.resize(dlg.minimumSize() + grown);
            QTRY_COMPARE(dlg.size(), dlg.minimumSize() + grown);
            for (QWidget* control : controls) {
                if (qobject_cast<QLineEdit*>(control)) continue;
                const QString text = ShownText(control);
                QCOMPARE(control->font().pointSizeF(), dlg.font().pointSizeF());
                const int frame = qobject_cast<QPushButton*>(control) ? 8 : 0;
                QVERIFY2(QFontMetrics(control->font()).horizontalAdvance(text) + frame <= control->width(),
                         qPrintable(QStringLiteral("\"%1\" has %2 px").arg(text).arg(control->width())));
            }
            for (QWidget* a : controls) {
                QVERIFY2(dlg.rect().contains(a->geometry()), qPrintable(ShownText(a)));
                for (QWidget* b : controls)
                    QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
                             qPrintable(QStringLiteral("%1 / %2").arg(ShownText(a), ShownText(b))));
            }
            // The edits keep two thirds of their template widths (with the Size column's room) at least.
            QVERIFY(dlg.residEdit()->width() >= du.x(197) * 2 / 3);
            QVERIFY(dlg.folderEdit()->width() >= du.x(159) * 2 / 3);
            // The list gets the window's growth, and its File Name column with it.
            QVERIFY2(std::abs(dlg.listView()->width() - (dlg.width() - 2 * du.x(7))) <= 2,
                     qPrintable(QStringLiteral("%1 in %2").arg(dlg.listView()->width()).arg(dlg.width())));
        }
    }

private:
    QTemporaryDir dir_;
};

QTEST_MAIN(WindowFontTest)
#include "WindowFontTest.moc"
