// The folder browser used as a person uses it: the program started as its
// main() starts it, on an X server of the test's own (Xvfb), without and
// with a window manager (openbox), driven by real input events (xdotool):
// "Select Folder" clicked, a path typed and accepted with Enter; Escape,
// Cancel and (with a window manager) the close command close the browser
// and change nothing. What the destination edit holds is read back from
// what the program remembers when it ends.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "CQuennetDlg.h"

namespace {

const QString kBrowserTitle = QStringLiteral("Please Select a Folder");

// Runs xdotool and gives its output.
QString Xdotool(const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The first visible window whose title matches, waiting up to 10 s; with
// `present` false, waits for there to be none and gives "" then.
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

// The window's place and size once they have stopped changing: a window is
// placed (centred, or by the window manager) just after it is shown, and a
// click before that would miss.
QRect SteadyGeometry(const QProcessEnvironment& env, const QString& window) {
    QRect last;
    for (int i = 0; i < 50; ++i) {
        QRect now;
        const QString shell = Xdotool(env, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        for (const QString& line : shell.split(QLatin1Char('\n'))) {
            const int value = line.section(QLatin1Char('='), 1).toInt();
            if (line.startsWith(QStringLiteral("X="))) now.moveLeft(value);
            if (line.startsWith(QStringLiteral("Y="))) now.moveTop(value);
            if (line.startsWith(QStringLiteral("WIDTH="))) now.setWidth(value);
            if (line.startsWith(QStringLiteral("HEIGHT="))) now.setHeight(value);
        }
        if (now == last && !now.isEmpty()) return now;
        last = now;
        QTest::qWait(150);
    }
    return last;
}

void Click(const QProcessEnvironment& env, const QString& window, int x, int y) {
    Xdotool(env, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
                  QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(300);
}

}  // namespace

class FolderBrowserTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        for (const char* tool : {"Xvfb", "xdotool", "openbox"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs it").arg(tool)));
    }

    void cleanup() {
        for (QProcess* p : {&program_, &windowManager_, &xvfb_}) {
            if (p->state() != QProcess::NotRunning) p->kill();
            p->waitForFinished();
        }
    }

    void typedPathAcceptedOthersChangeNothing_data() {
        QTest::addColumn<bool>("withWindowManager");
        QTest::newRow("no window manager") << false;
        QTest::newRow("openbox") << true;
    }
    void typedPathAcceptedOthersChangeNothing() {
        QFETCH(bool, withWindowManager);
        QTemporaryDir work;
        StartSession(work, withWindowManager);
        if (QTest::currentTestFailed()) return;
        const QString window = FindWindow(env_, QStringLiteral("^Quennet$"));
        QVERIFY2(!window.isEmpty(), "the main window did not open");
        QTest::qWait(300);

        const QString chosen = work.filePath(QStringLiteral("Chosen folder"));
        QString browser = OpenBrowser(window, withWindowManager);
        Xdotool(env_, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), chosen});
        Xdotool(env_, {QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY2(FindWindow(env_, kBrowserTitle, false).isEmpty(), "Enter did not close the browser");

        // Escape, Cancel and the window manager's close: the browser closes, the destination stays.
        QStringList ways = {QStringLiteral("Escape"), QStringLiteral("Cancel")};
        if (withWindowManager) ways << QStringLiteral("close");
        for (const QString& way : ways) {
            browser = OpenBrowser(window, withWindowManager);
            Xdotool(env_, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), work.path()});
            ClickLookIn(browser);  // closes the completion list the typing may have opened
            if (way == QLatin1String("Escape")) {
                Xdotool(env_, {QStringLiteral("key"), QStringLiteral("Escape")});
            } else if (way == QLatin1String("Cancel")) {
                // Cancel stands at the bottom right, under Choose.
                const QRect size = SteadyGeometry(env_, browser);
                Click(env_, browser, size.width() - 45, size.height() - 22);
            } else {
                Xdotool(env_, {QStringLiteral("key"), QStringLiteral("alt+F4")});  // openbox's close
            }
            QVERIFY2(FindWindow(env_, kBrowserTitle, false).isEmpty(), qPrintable(way + QStringLiteral(" did not close the browser")));
            QCOMPARE(program_.state(), QProcess::Running);
        }

        EndProgram(window);
        const QString settingsFile = work.filePath(QStringLiteral("config/Quennet/Quennet.conf"));
        QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("downloadFolder")).toString(), chosen);
        QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("resid")).toString(),
                 QStringLiteral("TOP!1"));

        // The next run, without --resid, starts with both: had it started with
        // the defaults, it would store those when it ends.
        StartProgram(work, {});
        const QString again = FindWindow(env_, QStringLiteral("^Quennet$"));
        QVERIFY2(!again.isEmpty(), "the main window did not open again");
        SteadyGeometry(env_, again);
        EndProgram(again);
        QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("downloadFolder")).toString(), chosen);
        QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("resid")).toString(),
                 QStringLiteral("TOP!1"));
    }

private:
    // An X server (and window manager) of this test's own, and the program on it.
    void StartSession(const QTemporaryDir& work, bool withWindowManager) {
        QVERIFY(work.isValid());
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
        env_.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
        QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("home/Downloads"))));
        QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("Chosen folder"))));
        if (withWindowManager) {
            windowManager_.setProcessEnvironment(env_);
            windowManager_.start(QStringLiteral("openbox"), {});
            QVERIFY(windowManager_.waitForStarted());
            QTest::qWait(500);
        }
        StartProgram(work, {QStringLiteral("--resid"), QStringLiteral("TOP!1")});
    }

    void StartProgram(const QTemporaryDir& work, const QStringList& args) {
        program_.setProcessEnvironment(env_);
        program_.setWorkingDirectory(work.path());
        program_.start(QStringLiteral(QUENNET_PROGRAM),
                       QStringList{QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:9")} + args);
        QVERIFY(program_.waitForStarted());
    }

    // Escape on the main window ends the program, which remembers the destination and the resid.
    void EndProgram(const QString& window) {
        Click(env_, window, 5, 5);
        Xdotool(env_, {QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY2(program_.waitForFinished(10000), "Escape did not end the program");
        QCOMPARE(program_.exitCode(), 0);
    }

    // Clicks "Select Folder" (at its place in the window's smallest size) and
    // waits for the browser; with a window manager it must come up in front,
    // with the keyboard.
    QString OpenBrowser(const QString& window, bool withWindowManager) {
        const QRect size = SteadyGeometry(env_, window);
        if (size.isEmpty()) return {};
        Click(env_, window, (222 + 52 / 2) * size.width() / quennet::CQuennetDlg::kWidthUnits,
              (261 + 14 / 2) * size.height() / quennet::CQuennetDlg::kHeightUnits);
        const QString browser = FindWindow(env_, kBrowserTitle);
        if (browser.isEmpty()) {
            QTest::qFail("the browser did not open", __FILE__, __LINE__);
            return {};
        }
        SteadyGeometry(env_, browser);
        if (withWindowManager) {
            if (Xdotool(env_, {QStringLiteral("getactivewindow")}) != browser)
                QTest::qFail("the browser did not come up active", __FILE__, __LINE__);
        } else {
            // Without a window manager a window gets the keyboard when clicked.
            ClickLookIn(browser);
        }
        return browser;
    }

    // A click on the browser's "Look in:" label, which leaves the path field focused.
    void ClickLookIn(const QString& browser) { Click(env_, browser, 15, 22); }

    QProcess xvfb_;
    QProcess windowManager_;
    QProcess program_;
    QProcessEnvironment env_;
};

QTEST_GUILESS_MAIN(FolderBrowserTest)
#include "FolderBrowserTest.moc"
