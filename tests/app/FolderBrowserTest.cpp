// The folder browser used as a person uses it: the program started as its
// main() starts it, on an X server of the test's own (Xvfb), driven by
// real input events (xdotool): "Select Folder" clicked, a path typed and
// accepted with Enter; Escape closes the browser and changes nothing. What
// the destination edit holds is read back from what the program remembers
// when it ends.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "CQuennetDlg.h"

namespace {

// Runs xdotool and gives its output.
QString Xdotool(const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The first window whose title matches, waiting up to 10 s; empty if none.
QString FindWindow(const QProcessEnvironment& env, const QString& title, bool present = true) {
    for (int i = 0; i < 200; ++i) {
        const QString found = Xdotool(env, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), title})
                                  .section(QLatin1Char('\n'), 0, 0);
        if (found.isEmpty() != present) return found;
        QTest::qWait(50);
    }
    return present ? QString() : QStringLiteral("still there");
}

}  // namespace

class FolderBrowserTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        for (const char* tool : {"Xvfb", "xdotool"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs it").arg(tool)));
        QVERIFY(work_.isValid());
        // The display number is the X server's choice: no clash with another one.
        xvfb_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(xvfb_.waitForStarted());
        QString display;
        for (int i = 0; i < 100 && display.isEmpty(); ++i) {
            xvfb_.waitForReadyRead(100);
            display = QString::fromLatin1(xvfb_.readAllStandardOutput()).trimmed();
        }
        QVERIFY2(!display.isEmpty(), "Xvfb did not start");
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
        env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env_.insert(QStringLiteral("HOME"), work_.filePath(QStringLiteral("home")));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), work_.filePath(QStringLiteral("config")));
        QVERIFY(QDir().mkpath(work_.filePath(QStringLiteral("home/Downloads"))));
        QVERIFY(QDir().mkpath(work_.filePath(QStringLiteral("Chosen folder"))));
    }

    void cleanupTestCase() {
        if (program_.state() != QProcess::NotRunning) program_.kill();
        program_.waitForFinished();
        xvfb_.terminate();
        xvfb_.waitForFinished();
    }

    void typedPathAcceptedEscapeChangesNothing() {
        program_.setProcessEnvironment(env_);
        program_.setWorkingDirectory(work_.path());
        program_.start(QStringLiteral(QUENNET_PROGRAM), {QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:9"),
                                                         QStringLiteral("--resid"), QStringLiteral("TOP!1")});
        QVERIFY(program_.waitForStarted());
        const QString window = FindWindow(env_, QStringLiteral("^Quennet$"));
        QVERIFY2(!window.isEmpty(), "the main window did not open");
        QTest::qWait(300);

        const QString chosen = work_.filePath(QStringLiteral("Chosen folder"));
        OpenBrowser(window);
        Xdotool(env_, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), chosen});
        Xdotool(env_, {QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY2(FindWindow(env_, kBrowserTitle, false).isEmpty(), "Enter did not close the browser");

        // Escape: the browser closes, the destination stays.
        OpenBrowser(window);
        Xdotool(env_, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), work_.path()});
        ClickLookIn();  // closes the completion list the typing may have opened
        Xdotool(env_, {QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY2(FindWindow(env_, kBrowserTitle, false).isEmpty(), "Escape did not close the browser");
        QCOMPARE(program_.state(), QProcess::Running);

        // Escape on the main window ends the program, which remembers the destination.
        Xdotool(env_, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("5"),
                       QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("1")});
        Xdotool(env_, {QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY2(program_.waitForFinished(10000), "Escape did not end the program");
        QCOMPARE(program_.exitCode(), 0);
        const QSettings remembered(work_.filePath(QStringLiteral("config/Quennet/Quennet.conf")), QSettings::IniFormat);
        QCOMPARE(remembered.value(QStringLiteral("downloadFolder")).toString(), chosen);
        QCOMPARE(remembered.value(QStringLiteral("resid")).toString(), QStringLiteral("TOP!1"));
    }

private:
    // Clicks "Select Folder" (at its place in the window's smallest size) and waits for the browser.
    void OpenBrowser(const QString& window) {
        const QString geometry = Xdotool(env_, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        int width = 0, height = 0;
        for (const QString& line : geometry.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("WIDTH="))) width = line.mid(6).toInt();
            if (line.startsWith(QStringLiteral("HEIGHT="))) height = line.mid(7).toInt();
        }
        QVERIFY(width > 0 && height > 0);
        const int x = (222 + 52 / 2) * width / quennet::CQuennetDlg::kWidthUnits;
        const int y = (261 + 14 / 2) * height / quennet::CQuennetDlg::kHeightUnits;
        Xdotool(env_, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                       QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
        const QString browser = FindWindow(env_, kBrowserTitle);
        QVERIFY2(!browser.isEmpty(), "the browser did not open");
        // Without a window manager a window gets the keyboard when clicked.
        ClickLookIn();
    }

    // A click on the browser's "Look in:" label, which leaves the path field focused.
    void ClickLookIn() {
        const QString browser = FindWindow(env_, kBrowserTitle);
        Xdotool(env_, {QStringLiteral("mousemove"), QStringLiteral("--window"), browser, QStringLiteral("15"),
                       QStringLiteral("22"), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(300);
    }

    const QString kBrowserTitle = QStringLiteral("Please Select a Folder");
    QTemporaryDir work_;
    QProcess xvfb_;
    QProcess program_;
    QProcessEnvironment env_;
};

QTEST_GUILESS_MAIN(FolderBrowserTest)
#include "FolderBrowserTest.moc"
