// The captions of the window and its dialogs as the X server has them (and
// the window manager draws them), under de_DE with the shipped German file:
// exactly their texts, nothing added to them. The application object is the
// program's own, whose names Qt could add to every title.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "CAboutDlg.h"
#include "CHelpDlg.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "MessagePrompts.h"

using namespace quennet;

namespace {

// The title the X server holds for the window: its _NET_WM_NAME.
QString XTitle(const QWidget& widget) {
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(widget.winId()),
                                          QStringLiteral("-notype"), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(10000)) return QStringLiteral("(xprop did not answer)");
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype first = out.indexOf(QLatin1Char('"'));
    const qsizetype last = out.lastIndexOf(QLatin1Char('"'));
    if (first < 0 || last <= first) return QStringLiteral("(no title: %1)").arg(out);
    return out.mid(first + 1, last - first - 1).replace(QStringLiteral("\\\""), QStringLiteral("\""));
}

// The title of `widget` once it is on the screen.
QString ShownTitle(QWidget& widget) {
    if (!QTest::qWaitForWindowExposed(&widget)) return QStringLiteral("(not shown)");
    return XTitle(widget);
}

}  // namespace

class WindowCaptionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run on an X server: on_xvfb.sh");
        translations_.LoadLanguageFile(
            QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/de/Language.xml").toStdU16String());
        translate_ = [this](const std::u16string& text) { return translations_.Translate(text); };
        dlg_ = std::make_unique<CQuennetDlg>(AppObjects{translations_, u"http://127.0.0.1:9",
                                                        QStringLiteral("TOP!1"),
                                                        QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/de/Language.xml"),
                                                        QString(), nullptr});
        dlg_->show();
    }
    void cleanupTestCase() { dlg_.reset(); }

    void mainWindow() { QCOMPARE(ShownTitle(*dlg_), QStringLiteral("Quennet - Freigegebene Ordner laden")); }

    void dialogs() {
        dlg_->OnBnClickedHelp();
        CHelpDlg* help = dlg_->findChild<CHelpDlg*>();
        QVERIFY(help);
        QCOMPARE(ShownTitle(*help), QStringLiteral("Quennet - Help"));
        help->close();

        CAboutDlg about(dlg_.get());
        about.show();
        QCOMPARE(ShownTitle(about), QStringLiteral("About Quennet"));
        about.close();

        dlg_->OnBnClickedSelectFolder();
        QFileDialog* browser = dlg_->findChild<QFileDialog*>();
        QVERIFY(browser);
        QCOMPARE(ShownTitle(*browser), QStringLiteral("Bitte einen Ordner wählen..."));
        browser->close();
    }

    void messageBoxes() {
        // The window's boxes, read while they wait for an answer.
        MessagePrompts prompts(dlg_.get(), translate_);
        QStringList seen;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
            seen << XTitle(*box);
            box->button(box->standardButtons() & QMessageBox::No ? QMessageBox::No : QMessageBox::Ok)->click();
        });
        answer.start();
        QVERIFY(!prompts.AskYesNo(u"?", translate_(u"Are You Sure?")));
        prompts.ShowMessage(translate_(u"Wrong resid or URL."));
        QCOMPARE(seen, QStringList({QString::fromStdU16String(translate_(u"Are You Sure?")), QStringLiteral("Quennet")}));
        QVERIFY(seen.front() != QStringLiteral("Are You Sure?"));  // the German file was read
    }

private:
    TranslationTable translations_;
    Translator translate_;
    std::unique_ptr<CQuennetDlg> dlg_;
};

int main(int argc, char** argv) {
    CQuennetApp app(argc, argv);
    WindowCaptionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowCaptionTest.moc"
