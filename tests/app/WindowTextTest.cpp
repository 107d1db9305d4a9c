// Every text of every window fits its control, in English, German and
// Chinese; every character of the Chinese texts has a glyph in the fonts Qt
// picks (no boxes); and which language file a desktop's locale gets.
#include <QAbstractButton>
#include <QApplication>
#include <QGlyphRun>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>

#include "CAboutDlg.h"
#include "CHelpDlg.h"
#include "CredentialsDialog.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "LanguageFiles.h"
#include "TransferSummary.h"

using namespace quennet;

namespace {

// Checks the texts of the windows without a user: their size against their controls, their glyphs,
// and the language file they come from. For the fit, a dialog is built with the path LanguageFile
// gives, OverflowsIn gathers its labels and buttons, and Overflow measures what ShownText says is
// drawn. An empty language leads to a path with no file behind it, which leaves the English texts.
// The remaining tests call ChooseLanguageFile and LanguageDirs on temporary folders, and load Qt's
// own translations into the application.
QString LanguageFile(const QString& language) {
    return language.isEmpty() ? QStringLiteral("./no-Language.xml")
                              : QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/%1/Language.xml").arg(language);
}

// Takes buttons and labels only, the two kinds OverflowsIn collects. A button's mnemonic mark is
// dropped, so "S&top" is measured as "Stop". A label that is not set to plain text is read as
// HTML, so that its tags do not count as width.
QString ShownText(const QWidget* control) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        QString text = button->text();
        return text.remove(QLatin1Char('&'));
    }
    const auto* label = qobject_cast<const QLabel*>(control);
    if (label->textFormat() == Qt::PlainText) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Why a control's text does not fit it; empty when it does.
QString Overflow(const QWidget* control) {
    const QString text = ShownText(control);
    // isVisibleTo asks whether the control would show if its window did. The windows need not be
    // shown for this, while isVisible would be false for every control of a hidden one and nothing
    // would be measured.
    if (text.isEmpty() || !control->isVisibleTo(control->window())) return {};
    const QFontMetrics metrics(control->font());
    const auto* label = qobject_cast<const QLabel*>(control);
    int needWidth = 0, needHeight = metrics.height();
    // A wrapping label can always break its lines to its width, so only the height it needs at
    // that width is compared and needWidth stays 0.
    if (label != nullptr && label->wordWrap()) {
        needHeight = label->heightForWidth(label->width());
    } else {
        // Without wrapping, the longest line sets the width and the number of lines the height:
        // two lines in a font 15 pixels high need 30.
        for (const QString& line : text.split(QLatin1Char('\n')))
            needWidth = std::max(needWidth, metrics.horizontalAdvance(line));
        needHeight *= static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
        needWidth += label != nullptr ? 0 : 8;  // a button's bevel
    }
    if (needWidth <= control->width() && needHeight <= control->height()) return {};
    return QStringLiteral("\"%1\" needs %2 x %3, has %4 x %5 (%6 pt)")
        .arg(text)
        .arg(needWidth)
        .arg(needHeight)
        .arg(control->width())
        .arg(control->height())
        .arg(control->font().pointSizeF());
}

QStringList OverflowsIn(const QWidget* window) {
    QStringList found;
    QList<const QWidget*> controls;
    for (const QLabel* l : window->findChildren<QLabel*>()) controls << l;
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) controls << b;
    // findChildren also descends into dialogs that are children of this window, such as the help
    // window. Their controls are left out here, as they belong to another window and are measured
    // with it.
    for (const QWidget* control : controls)
        if (control->window() == window)
            if (const QString why = Overflow(control); !why.isEmpty()) found << why;
    return found;
}

}  // namespace

class WindowTextTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadResources(); }

    void everyTextFitsItsControl_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QString();
        QTest::newRow("German") << QStringLiteral("de");
        QTest::newRow("Chinese") << QStringLiteral("zh_CN");
    }
    void everyTextFitsItsControl() {
        QFETCH(QString, language);
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:9", QStringLiteral("x"),
                                   LanguageFile(language)});
        // The status line at its longest: thousands of files, gigabytes, a time left.
        TransferSummary busy;
        // The numbers agree with each other: 19998 done and 2 active make 20000, and the
        // 1,000,000,000 bytes still to come at 12345 a second take about 81000 seconds, some 22.5
        // hours.
        busy.filesTicked = 20000;
        busy.filesDone = 19998;
        busy.active = 2;
        busy.bytesDone = 3'000'000'000ull;
        busy.bytesTotal = 4'000'000'000ull;
        busy.bytesPerSecond = 12345.0;
        busy.secondsLeft = 81040.0;
        dlg.statusLine()->setText(QString::fromStdU16String(StatusLineText(busy, [&](const std::u16string& t) {
            return translations.Translate(t);
        })));
        // An empty text counts as fitting in Overflow, so a status line that was never filled
        // would pass unnoticed.
        QVERIFY(!dlg.statusLine()->text().isEmpty());
        QStringList overflows = OverflowsIn(&dlg);

        dlg.OnBnClickedHelp();
        const auto helps = dlg.findChildren<CHelpDlg*>();
        // Stops the test before helps[0] is read if the click opened no help window.
        QCOMPARE(helps.size(), 1);
        overflows += OverflowsIn(helps[0]);
        CAboutDlg about(&dlg);
        overflows += OverflowsIn(&about);
        QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(QStringLiteral("\n"))));
    }

    void chineseTextsHaveGlyphs() {
        // What Qt draws with: the layout's glyph runs, fallback fonts included.
        // Glyph 0 is the box a font draws for a character it lacks.
        const QFont font = [] {
            QFont f = QApplication::font();
            f.setPointSize(9);
            return f;
        }();
        // Each character on its own, so that a failure names it.
        auto missing = [&](const QString& line) {
            QString lacking;
            // Goes by code points, not UTF-16 units, so a character outside the basic plane stays
            // whole instead of being looked up as two surrogates.
            for (const uint c : line.toUcs4()) {
                const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
                QTextLayout layout(character, font);
                layout.beginLayout();
                // Glyph runs exist only for text that has been laid out in lines, so lines are
                // created until none is left.
                while (layout.createLine().isValid()) {
                }
                layout.endLayout();
                for (const QGlyphRun& run : layout.glyphRuns())
                    if (run.glyphIndexes().contains(0u)) lacking += character;
            }
            return lacking;
        };
        // The check sees a character no font has.
        QVERIFY(!missing(QString::fromUcs4(U"\U000F0001")).isEmpty());

        TranslationTable table;
        table.LoadLanguageFile(LanguageFile(QStringLiteral("zh_CN")).toStdU16String());
        // With no translations loaded the loop below would find nothing lacking and the test would
        // pass without checking a character.
        QVERIFY(table.size() > 30);
        QString lacking;
        // A text is split at its line breaks first, since a line break is not drawn and has no
        // glyph to look for.
        for (size_t i = 0; i < table.size(); ++i)
            for (const QString& line : QString::fromStdU16String(table.translation(i)).split(QLatin1Char('\n')))
                lacking += missing(line);
        QVERIFY2(lacking.isEmpty(), qPrintable(QStringLiteral("no glyph for: ") + lacking +
                                               QStringLiteral(" (is a CJK font such as fonts-wqy-microhei installed?)")));
    }
    void languageFileChoice_data() {
        QTest::addColumn<bool>("inStartDir");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");  // relative to the data folder; "start": the start directory's
        QTest::newRow("start directory wins") << true << QStringLiteral("de_DE") << QStringLiteral("start");
        QTest::newRow("German desktop") << false << QStringLiteral("de_DE") << QStringLiteral("quennet/lang/de/Language.xml");
        QTest::newRow("Chinese desktop") << false << QStringLiteral("zh_CN") << QStringLiteral("quennet/lang/zh_CN/Language.xml");
        // The folder is named de, so both the encoding and the country have to be dropped to find
        // it, whereas zh_CN is found under its full name.
        QTest::newRow("with encoding") << false << QStringLiteral("de_AT.UTF-8") << QStringLiteral("quennet/lang/de/Language.xml");
        // Where no translation fits, the start directory's path comes back even though no file
        // exists there.
        QTest::newRow("no such language") << false << QStringLiteral("fr_FR") << QStringLiteral("start");
        QTest::newRow("a path as locale") << false << QStringLiteral("../../de") << QStringLiteral("start");
    }
    void languageFileChoice() {
        QFETCH(bool, inStartDir);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QTemporaryDir start, data;
        for (const char* language : {"de", "zh_CN"}) {
            QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("quennet/lang/") + QLatin1String(language))));
            QVERIFY(QFile::copy(QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/%1/Language.xml").arg(QLatin1String(language)),
                                data.filePath(QStringLiteral("quennet/lang/%1/Language.xml").arg(QLatin1String(language)))));
        }
        const QString startFile = start.filePath(QStringLiteral("Language.xml"));
        // Opening for writing creates an empty file: that it exists is enough for it to win,
        // whatever it holds.
        if (inStartDir) QVERIFY(QFile(startFile).open(QIODevice::WriteOnly));
        // The first folder does not exist, so the search has to go on to the second.
        const QString chosen = ChooseLanguageFile(startFile, locale,
                                                  {start.filePath(QStringLiteral("nothing")),
                                                   data.filePath(QStringLiteral("quennet/lang"))});
        // The temporary folders are not known when the data rows are written, so "start" and the
        // relative paths are turned into full ones only here.
        QCOMPARE(chosen, expected == QLatin1String("start") ? startFile : data.filePath(expected));
    }

    void languageFilesOfAProgramNotInstalled() {
        // The build's own program, run from the build tree: the source tree's translations.
        QCOMPARE(ChooseLanguageFile(QStringLiteral("./no-Language.xml"), QStringLiteral("de_DE"),
                                    LanguageDirs(QStringLiteral(QUENNET_BUILD_PROGRAM_DIR))),
                 QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/de/Language.xml"));
        // A copy carried with its translations beside it: those; the source tree is the build's program's only.
        QTemporaryDir copy;
        QVERIFY(QDir().mkpath(copy.filePath(QStringLiteral("lang/zh_CN"))));
        QVERIFY(QFile::copy(QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/zh_CN/Language.xml"),
                            copy.filePath(QStringLiteral("lang/zh_CN/Language.xml"))));
        const QStringList dirs = LanguageDirs(copy.path());
        QCOMPARE(ChooseLanguageFile(QStringLiteral("./no-Language.xml"), QStringLiteral("zh_CN"), dirs),
                 copy.filePath(QStringLiteral("lang/zh_CN/Language.xml")));
        // The source tree's folder is offered for the build's own program directory, as above, but
        // not for a program in another place.
        QVERIFY(!dirs.contains(QStringLiteral(QUENNET_SOURCE_DIR "/res/lang")));
        // Installed: the share folder beside the bin folder.
        QVERIFY(dirs.contains(QDir::cleanPath(copy.filePath(QStringLiteral("../share/quennet/lang")))));
    }

    void qtsOwnTextsInTheUsersLanguage() {
        // Standard buttons come from Qt's translations (qt6-translations-l10n).
        QVERIFY(LoadQtTranslations(*qApp, QLocale(QLocale::German, QLocale::Germany)));
        // The dialog is built after the translations are loaded, so its buttons are created with
        // German texts. The labels are handed over in German already; Cancel is the one text here
        // that Qt supplies.
        CredentialsDialog dialog(nullptr, {QStringLiteral("?"), QStringLiteral("Server:"), QStringLiteral("http://127.0.0.1"),
                                           QStringLiteral("Bereich:"), QString(), QStringLiteral("Benutzer:"),
                                           QStringLiteral("Passwort:")});
        QCOMPARE(dialog.buttons()->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
        // A language without Qt translations is reported as false.
        QVERIFY(!LoadQtTranslations(*qApp, QLocale(QLocale::Quechua)));
    }
};

QTEST_MAIN(WindowTextTest)
#include "WindowTextTest.moc"
