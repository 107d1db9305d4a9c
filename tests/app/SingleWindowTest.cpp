// Links reach the window already open: a later `quennet ADDRESS` (the real
// program, started as a process) hands its address over the user's private
// socket and ends; the window lists it as if it had been pasted, asking
// first where Get File List asks. What arrives on the socket is untrusted.
// Last, the program twice over, opened by xdg-open through the installed
// desktop entry on a davs:// address of a real WebDAV server (nginx).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <signal.h>

#include "../support/LoopbackServer.h"
#include "../support/WebServers.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "ModalAnswerers.h"
#include "ServiceAnswers.h"
#include "SingleWindow.h"

using namespace quennet;
using namespace quennet::test;

namespace {

// Holds the answers behind it until opened.
class Gate {
public:
    // The predicate is checked before sleeping and after each wakeup, so an open gate lets the
    // caller straight through and a spurious wakeup does not.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    // Wakes every waiter, as several of the server's request handlers may be held at once. The
    // gate stays open for later callers until Close().
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    // Holds back callers that come to Wait() from now on. A waiter that was woken but has not yet
    // taken the mutex rechecks open_ and goes on waiting.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // Guarded by mutex_. A gate starts closed, and init() closes it again for each test.
    bool open_ = false;
};

// Runs a program to its end with events running meanwhile (the window it
// talks to is this process's); its exit code, -1 when it did not end.
int RunToEnd(QProcess& process, const QString& program, const QStringList& arguments,
             const QProcessEnvironment& env, int timeoutMs = 20000) {
    // Set before start(): a process takes its environment when it starts, so a later change would
    // not reach it.
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return -1;
    // Spins the event loop instead of calling waitForFinished(), which would block this thread.
    // The window that must answer the process lives on this thread, so both would wait for each
    // other until the timeout.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        // Too slow: the process is killed and reaped here, so that the caller's QProcess is not
        // destroyed while its program still runs.
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // A crash gives -1 too, so no caller can take a crashed program's exit code for a real one.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Sends raw bytes to the window's socket as any process of the user could;
// the window's answer.
QByteArray SendRaw(const QString& socketPath, const QByteArray& bytes) {
    // A blocking connect is enough here, but the answer needs the event loop, since the window
    // that writes it runs on this same thread. A failed connect returns the word "unconnected",
    // which matches neither "ok\n" nor "no\n" and so shows up in the caller's comparison.
    QLocalSocket peer;
    peer.connectToServer(socketPath);
    if (!peer.waitForConnected(5000)) return "unconnected";
    peer.write(bytes);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            // Answers may arrive in pieces, so they are gathered until a newline ends them or the
            // window hangs up. The result of the wait is dropped on purpose: after 10 s without an
            // answer the caller compares whatever came, and fails on that.
            answer += peer.readAll();
            return answer.endsWith('\n') || peer.state() != QLocalSocket::ConnectedState;
        },
        10000);
    // Picks up bytes that came in between the last check and the end of the wait, for example just
    // before a disconnect.
    return answer + peer.readAll();
}

}  // namespace

// Drives one window in this process and later copies of the program as child processes.
// initTestCase() starts the HTTP service and prepares the children's environment once; init() and
// cleanup() then build and tear down the window and its socket around every test function and
// every data row. The link between both sides is the runtime_ directory: SingleWindow listens in
// it, and the children get it as XDG_RUNTIME_DIR. The two gates let a test hold a listing or a
// transfer half-way for as long as it needs.
class SingleWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoadResources();
        // One handler answers for folders and files alike, by the id after /items/. It runs on the
        // server's own threads, so waiting on a gate in it does not stop the window's event loop.
        server_.server().Get(R"(/items/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            if (id == "ONE!1") {
                // The order matters: the download test ticks row 1 and relies on that being
                // slow.bin.
                res.set_content(ListingOf({{"A!1", "a.txt"}, {"SLOW!1", "slow.bin"}}), "text/xml");
            } else if (id == "TWO!1") {
                res.set_content(ListingOf({{"B!1", "b.txt"}, {"C!1", "c.txt"}, {"D!1", "d.txt"}}), "text/xml");
            } else if (id == "HELD!1") {
                // Blocks before anything is answered, so the window stays in its listing state
                // until the test opens the gate.
                listingGate_.Wait();
                res.set_content(ListingOf({{"H!1", "h.txt"}}), "text/xml");
            } else if (id == "SLOW!1") {
                // One chunk, then nothing until the test lets the rest go.
                res.set_content_provider(200000, "application/octet-stream",
                                         [this](size_t offset, size_t, httplib::DataSink& sink) {
                                             // The first call has offset 0 and sends 1000 bytes at
                                             // once, which is enough for the row to show as
                                             // downloading. The next call has offset 1000, waits
                                             // for the gate and then sends the remaining 199000.
                                             if (offset > 0) transferGate_.Wait();
                                             const std::string chunk(offset > 0 ? 200000 - offset : 1000, 's');
                                             return sink.write(chunk.data(), chunk.size());
                                         });
            } else if (id.size() == 3 && id.substr(1) == "!1") {
                // Serves the small files, whose ids are one letter and "!1", such as A!1. ONE!1,
                // SLOW!1 and the others named above are longer and have been dealt with by then.
                res.set_content("content of " + id, "application/octet-stream");
            } else {
                res.status = 404;
            }
        });
        base_ = QString::fromStdString(server_.Start());
        env_ = QProcessEnvironment::systemEnvironment();
        // The child processes draw without a display, so the tests do not depend on a desktop
        // session.
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Must be the directory init() gives to SingleWindow. With another one a child would find
        // no socket, open a window of its own and run until RunToEnd() kills it.
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        // HOME and the configuration directory point into a temporary folder, so the children
        // neither read nor change the settings of the user who runs the tests.
        env_.insert(QStringLiteral("HOME"), home_.path());
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    }

    void init() {
        // cleanup() left both gates open, so they are closed again before each test. A test that
        // needs a held answer can count on that.
        listingGate_.Close();
        transferGate_.Close();
        // Made before the dialog, which is given a reference to it, and replaced only here, after
        // cleanup() has destroyed the previous dialog.
        translations_ = std::make_unique<TranslationTable>();
        dlg_ = std::make_unique<CQuennetDlg>(AppObjects{*translations_, base_.toStdU16String(), QString(),
                                                        QStringLiteral("./no-Language.xml")});
        dlg_->folderEdit()->setText(dest_.path());
        single_ = std::make_unique<SingleWindow>(runtime_.path());
        // With no address to hand over and nobody listening in runtime_, the call must end in
        // kOwnWindow. This relies on the socket of the previous test being gone, which cleanup()
        // checks.
        QCOMPARE(single_->HandOverOrListen(QString()), SingleWindow::Outcome::kOwnWindow);
        QVERIFY(single_->listening());
        // The receivers keep a plain pointer to the dialog, so single_ has to be destroyed before
        // dlg_, as cleanup() does.
        CQuennetDlg* dlg = dlg_.get();
        single_->SetReceivers([dlg] { dlg->Present(); },
                              [dlg](const QString& address) { return dlg->OpenHandedAddress(address); });
        dlg_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
    }

    void cleanup() {
        // The gates open first. A server handler still blocked in Wait() would otherwise hold its
        // request while the window and its transfers are being ended.
        listingGate_.Open();
        transferGate_.Open();
        // The dialog may already be gone: the desktop test closes and destroys it itself.
        if (dlg_) dlg_->reject();
        single_.reset();
        dlg_.reset();
        // The socket file must disappear with its SingleWindow, or the next init() would start
        // with a leftover in its directory.
        QVERIFY(!QFileInfo::exists(runtime_.filePath(QStringLiteral("quennet-window"))));
    }

    // Each row is one line as it would come over the socket, without its newline, and the address
    // that HandedAddress() should make of it.
    void handedLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("taken");  // empty: refused
        QTest::newRow("resid") << QByteArray("ABC!12") << QStringLiteral("ABC!12");
        QTest::newRow("service address") << QByteArray("http://h/redir?resid=ABC!12") << QStringLiteral("http://h/redir?resid=ABC!12");
        QTest::newRow("davs, trimmed") << QByteArray("  davs://127.0.0.1:8443/dav/ ") << QStringLiteral("davs://127.0.0.1:8443/dav/");
        QTest::newRow("dav") << QByteArray("dav://host/remote.php/webdav/") << QStringLiteral("dav://host/remote.php/webdav/");
        QTest::newRow("share link") << QByteArray("https://cloud.example/s/Qn7sHaReT0kEn15") << QStringLiteral("https://cloud.example/s/Qn7sHaReT0kEn15");
        QTest::newRow("with a password") << QByteArray("https://u:p@h/dir/") << QStringLiteral("https://u:p@h/dir/");
        QTest::newRow("no scheme") << QByteArray("example.org/share/") << QStringLiteral("example.org/share/");
        // The literal is split after \xBC because a hex escape takes in every hex digit that
        // follows, and the "c" of "cher" is one.
        QTest::newRow("utf-8 host") << QByteArray("http://b\xC3\xBC" "cher.example/x") << QStringLiteral("http://b\u00FCcher.example/x");
        QTest::newRow("s3") << QByteArray("s3://bucket/prefix/") << QStringLiteral("s3://bucket/prefix/");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("blanks") << QByteArray("   ") << QString();
        QTest::newRow("words") << QByteArray("not an address") << QString();
        QTest::newRow("two lines") << QByteArray("ABC!12\nhttp://h/") << QString();
        // Blanks around an address are trimmed, but a carriage return at its end makes the whole
        // line refused.
        QTest::newRow("carriage return") << QByteArray("http://h/\r") << QString();
        QTest::newRow("escape") << QByteArray("http://h/\x1b[2J") << QString();
        // The length is given because the constructor would otherwise stop at the NUL and pass on
        // a plain ABC!12, which is accepted. The 8 bytes are six characters, the NUL and the x.
        QTest::newRow("nul") << QByteArray("ABC!12\0x", 8) << QString();
        // E9 is an accented letter in Latin-1, but alone at the end of a line it is an incomplete
        // UTF-8 sequence.
        QTest::newRow("not utf-8") << QByteArray("http://h/caf\xE9") << QString();
        // The three bytes are U+202E. Text after it is displayed from right to left, so "txt.exe"
        // would look like "exe.txt" in the edit.
        QTest::newRow("right-to-left override") << QByteArray("http://h/\xE2\x80\xAEtxt.exe") << QString();
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << QString();
        QTest::newRow("javascript") << QByteArray("javascript:alert(1)") << QString();
        QTest::newRow("bad host") << QByteArray("http://bad host/") << QString();
        // ABC!12 has 6 characters, so the filling brings the line to exactly
        // kLongestHandedAddress. The "too long" row adds one more and must be refused, which pins
        // the limit from both sides.
        QTest::newRow("longest") << (QByteArray("ABC!12") + QByteArray(kLongestHandedAddress - 6, 'x'))
                                 << QString::fromLatin1(QByteArray("ABC!12") + QByteArray(kLongestHandedAddress - 6, 'x'));
        QTest::newRow("too long") << (QByteArray("ABC!12") + QByteArray(kLongestHandedAddress - 5, 'x')) << QString();
    }
    void handedLines() {
        QFETCH(QByteArray, line);
        QFETCH(QString, taken);
        QCOMPARE(HandedAddress(line), taken);
    }

    void addressOfALaterProcessIsListed() {
        // Another window is in front and this one is in the taskbar.
        QWidget other;
        // Gives the focus to another window first, so that the check at the end shows that the
        // hand-over brought this one to the front.
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        dlg_->showMinimized();
        const QString address = base_ + QStringLiteral("/redir?resid=TWO!1");
        QProcess later;
        // Exit code 0 means that the address was handed over and accepted. A process that opened
        // its own window instead would not end, and would give -1.
        QCOMPARE(RunToEnd(later, QStringLiteral(QUENNET_PROGRAM), {address}, env_), 0);
        // Compared without waiting: the address has to be in the edit by the time the other
        // process has ended.
        QCOMPARE(dlg_->residEdit()->text(), address);
        QTRY_VERIFY(!dlg_->isListing());
        QCOMPARE(dlg_->fileList()->RowCount(), 3);
        QCOMPARE(dlg_->fileList()->CellText(2, kColumnName), QStringLiteral("d.txt"));
        QVERIFY(!dlg_->isMinimized());
        // Activation goes through the window system and arrives as an event, so this one is waited
        // for.
        QTRY_VERIFY(dlg_->isActiveWindow());
    }

    void whileFilesDownloadTheWindowAsksFirst() {
        dlg_->residEdit()->setText(base_ + QStringLiteral("/redir?resid=ONE!1"));
        dlg_->OnBnClickedGetFileList();
        QTRY_VERIFY(!dlg_->isListing());
        dlg_->fileList()->SetRowChecked(1, true);
        dlg_->OnBnClickedStart();
        // The transfer cannot finish by itself in this test: transferGate_ stays closed, so the
        // row remains at 1000 of 200000 bytes until something stops it.
        QTRY_COMPARE(dlg_->table().State(1), uint8_t(kDownloading));

        const QString address = base_ + QStringLiteral("/redir?resid=TWO!1");
        {
            BoxAnswerer no(QMessageBox::No);
            QProcess later;
            // The exit code is 0 although the user answers No: the address itself was right, and
            // the answer in the box does not reach the other process.
            QCOMPARE(RunToEnd(later, QStringLiteral(QUENNET_PROGRAM), {address}, env_), 0);
            // The box may open only after the other process has ended, so its appearance is waited
            // for. Exactly one question may be asked.
            QTRY_COMPARE(no.texts.size(), 1);
            QCOMPARE(no.text, QStringLiteral("To get a new List, All downloading task will stop. Are you Sure?"));
        }
        // No: the run goes on, its list as it was.
        QCOMPARE(dlg_->fileList()->RowCount(), 2);
        QCOMPARE(dlg_->table().State(1), uint8_t(kDownloading));
        {
            BoxAnswerer yes(QMessageBox::Yes);
            QProcess later;
            QCOMPARE(RunToEnd(later, QStringLiteral(QUENNET_PROGRAM), {address}, env_), 0);
            QTRY_COMPARE(yes.texts.size(), 1);
        }
        QTRY_VERIFY(!dlg_->isListing());
        QCOMPARE(dlg_->fileList()->RowCount(), 3);
        // The server still withholds the rest of slow.bin, so the worker can only have ended by
        // being stopped, not by completing its file.
        QCOMPARE(dlg_->run().workerCount(), 0);
    }

    void anAddressWaitsForTheListingBeforeIt() {
        dlg_->residEdit()->setText(base_ + QStringLiteral("/redir?resid=HELD!1"));
        dlg_->OnBnClickedGetFileList();
        QVERIFY(dlg_->isListing());
        const QString address = base_ + QStringLiteral("/redir?resid=TWO!1");
        QProcess later;
        QCOMPARE(RunToEnd(later, QStringLiteral(QUENNET_PROGRAM), {address}, env_), 0);
        // Taken, but not over the listing that runs: the edit and the list wait.
        QVERIFY(dlg_->isListing());
        QCOMPARE(dlg_->residEdit()->text(), base_ + QStringLiteral("/redir?resid=HELD!1"));
        listingGate_.Open();
        // The edit changes only once the held listing has ended, so the waiting address is taken
        // up by itself, without another message on the socket.
        QTRY_COMPARE(dlg_->residEdit()->text(), address);
        QTRY_VERIFY(!dlg_->isListing());
        QCOMPARE(dlg_->fileList()->RowCount(), 3);
        // The first row comes from TWO!1. h.txt here would mean that the earlier listing had
        // stayed or had been written over the new one.
        QCOMPARE(dlg_->fileList()->CellText(0, kColumnName), QStringLiteral("b.txt"));
    }

    void untrustedLinesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("words") << QByteArray("not an address\n");
        QTest::newRow("two lines") << QByteArray("ABC!12\nDEF!12\n");
        QTest::newRow("control character") << QByteArray("http://h/\x07x\n");
        // Has no newline at all, so the window must refuse by length alone and not keep collecting
        // bytes until a line ends.
        QTest::newRow("longer than a line may be") << QByteArray(3 * kLongestHandedAddress, 'A');
        // Here the newline does come, after kLongestHandedAddress + 3 characters, so a line that
        // is complete but too long is refused as well.
        QTest::newRow("long, then a newline") << (QByteArray(kLongestHandedAddress + 1, 'A') + "!1\n");
    }
    void untrustedLinesAreRefused() {
        QFETCH(QByteArray, bytes);
        const QString socket = runtime_.filePath(QStringLiteral("quennet-window"));
        // One refusal for the whole message: with two lines sent together, the first must not be
        // taken although it would be accepted alone.
        QCOMPARE(SendRaw(socket, bytes), QByteArray("no\n"));
        QCOMPARE(dlg_->residEdit()->text(), QString());
        QVERIFY(!dlg_->isListing());
        // The window goes on taking what is right.
        QCOMPARE(SendRaw(socket, "TWO!1\n"), QByteArray("ok\n"));
        QCOMPARE(dlg_->residEdit()->text(), QStringLiteral("TWO!1"));
        QTRY_VERIFY(!dlg_->isListing());
        QCOMPARE(dlg_->fileList()->RowCount(), 3);
    }

    void aLaterProcessWithAWrongAddressSaysSo() {
        QProcess later;
        // 65 is the exit code for an address that was refused, 64 below the one for a command line
        // with more than one address. Scripts can thus tell both from success.
        QCOMPARE(RunToEnd(later, QStringLiteral(QUENNET_PROGRAM), {QStringLiteral("not an address")}, env_), 65);
        QVERIFY(QString::fromUtf8(later.readAllStandardError()).contains(QStringLiteral("did not take the address")));
        QCOMPARE(dlg_->residEdit()->text(), QString());
        QProcess twice;
        QCOMPARE(RunToEnd(twice, QStringLiteral(QUENNET_PROGRAM), {QStringLiteral("A!1"), QStringLiteral("B!1")}, env_), 64);
        QProcess both;
        // An address given with --resid counts like a plain one, so this pair is two addresses as
        // well.
        QCOMPARE(RunToEnd(both, QStringLiteral(QUENNET_PROGRAM),
                          {QStringLiteral("--resid"), QStringLiteral("A!1"), QStringLiteral("B!1")}, env_),
                 64);
    }

    // The program as the desktop runs it: a window process, then xdg-open on
    // davs:// and dav:// links through the installed desktop entry, whose
    // command is the program built here; each lists on nginx. A window that
    // was killed leaves its socket behind: the next one takes it over.
    void linksFromTheDesktopReachTheWindowProcess() {
        // A missing tool fails the test rather than skipping it, and the message names the script
        // that installs it.
        for (const char* tool : {"xdg-open", "xdg-mime"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs xdg-utils").arg(tool)));
        dlg_->reject();  // this process's window gives the socket up: the test's programs use their own
        single_.reset();
        dlg_.reset();
        QTemporaryDir root, desktop;
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("shared/inner"))));
        for (const char* name : {"shared/one.txt", "shared/inner/two.txt"}) {
            QFile file(root.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
        NginxServer nginx(root.path().toStdString());
        QVERIFY2(nginx.started(), nginx.error().c_str());

        // Starts from the shared environment and so keeps runtime_ as the runtime directory: the
        // window process, the opener and SendRaw() all meet at the same socket.
        QProcessEnvironment env = env_;
        const QString data = desktop.filePath(QStringLiteral("data")), config = desktop.filePath(QStringLiteral("config"));
        // The user's and the system's data and configuration directories are all replaced, so the
        // entry installed below is the only one to be found. An entry already on the machine could
        // otherwise open the link.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_DATA_DIRS"), desktop.filePath(QStringLiteral("system")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), desktop.filePath(QStringLiteral("system-config")));
        // No desktop of its own for xdg-open to hand the link to: its generic way, through the entries.
        for (const char* desktopName : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                                        "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "DISPLAY"})
            env.remove(QString::fromLatin1(desktopName));
        // xdg-open asks the desktop entries only where there is a display; Qt draws offscreen all the same.
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("quennet-test-none"));
        env.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));  // no browser may stand in for the entry
        // Lets the program verify the test server's certificate for the davs link.
        env.insert(QStringLiteral("QUENNET_CA_BUNDLE"), QString::fromStdString(nginx.certificate().string()));

        // The desktop entry as it is installed, its command the program built here.
        QFile source(QStringLiteral(QUENNET_SOURCE_DIR "/res/quennet.desktop"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QString entry = QString::fromUtf8(source.readAll());
        // Both lines are checked before the command is replaced, because replace() does nothing
        // without complaint when its text is absent. The rest of the Exec line, with its %u for
        // the link, stays as shipped.
        QVERIFY(entry.contains(QStringLiteral("\nMimeType=x-scheme-handler/dav;x-scheme-handler/davs;\n")));
        QVERIFY(entry.contains(QStringLiteral("\nExec=quennet %u\n")));
        entry.replace(QStringLiteral("\nExec=quennet "), QStringLiteral("\nExec=") + QStringLiteral(QUENNET_PROGRAM) + QLatin1Char(' '));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/applications")));
        QFile installed(data + QStringLiteral("/applications/quennet.desktop"));
        QVERIFY(installed.open(QIODevice::WriteOnly));
        installed.write(entry.toUtf8());
        // Closed so that the entry is written out before xdg-mime and xdg-open read it from other
        // processes.
        installed.close();
        for (const char* scheme : {"x-scheme-handler/dav", "x-scheme-handler/davs"}) {
            QProcess mime;
            QCOMPARE(RunToEnd(mime, QStringLiteral("xdg-mime"),
                              {QStringLiteral("default"), QStringLiteral("quennet.desktop"), QString::fromLatin1(scheme)}, env),
                     0);
            QProcess query;
            // Asks back what was just set, so that a failed registration is noticed here and not
            // as a timeout further down.
            QCOMPARE(RunToEnd(query, QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                                 QString::fromLatin1(scheme)}, env),
                     0);
            QCOMPARE(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), QStringLiteral("quennet.desktop"));
        }

        const QString socket = runtime_.filePath(QStringLiteral("quennet-window"));
        const QString https = QString::fromStdString(nginx.httpsBase()).mid(8);  // 127.0.0.1:PORT
        const QString http = QString::fromStdString(nginx.base()).mid(7);
        for (const QString& link : {QStringLiteral("davs://%1/dav/shared/").arg(https),
                                    QStringLiteral("dav://%1/dav/shared/inner/").arg(http)}) {
            QProcess window;
            window.setProcessEnvironment(env);
            window.start(QStringLiteral(QUENNET_PROGRAM), {QStringLiteral("--resid"), QStringLiteral("X!1")});
            QVERIFY(window.waitForStarted());
            // The file alone proves nothing in the second round, where the killed window's socket
            // still lies there. An empty line is sent until it is refused with "no\n", which shows
            // that a live window answers and leaves its address unchanged.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socket).exists() && SendRaw(socket, "\n") == "no\n", 20000);

            QProcess opener;
            QCOMPARE(RunToEnd(opener, QStringLiteral("xdg-open"), {link}, env), 0);
            // The window process lists the folder: a PROPFIND of its path, over TLS for davs.
            const QString request = QStringLiteral("\"PROPFIND %1 HTTP").arg(QUrl(link).path());
            // The opener's exit code does not say that the link arrived. The proof is the request
            // in the server's log, which appears some time later.
            QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(nginx.accessLog()).contains(request), 20000);
            QString line;
            for (const QString& l : QString::fromStdString(nginx.accessLog()).split(QLatin1Char('\n')))
                if (l.contains(request)) line = l;
            // The last field of the log line must be "-" for the plain dav link and anything else
            // for davs, so a davs link sent unencrypted would fail here.
            QCOMPARE(line.section(QLatin1Char(' '), -1) != QStringLiteral("-"), link.startsWith(QLatin1String("davs:")));
            QVERIFY2(window.state() == QProcess::Running, qPrintable(window.readAllStandardError()));
            // Killed, it leaves its socket behind for the next window to take over.
            ::kill(static_cast<pid_t>(window.processId()), SIGKILL);
            window.waitForFinished();
            // The file left behind is what the second round starts from, so taking over a dead
            // window's socket is tested by the loop itself.
            QVERIFY(QFileInfo(socket).exists());
        }
        // The second killed window leaves its socket too, and cleanup() insists that there is
        // none.
        QFile::remove(socket);
    }

private:
    LoopbackServer server_;
    QString base_;
    // Used by the server's handlers as well as by the tests. listingGate_ holds the answer to
    // HELD!1, transferGate_ everything after the first chunk of SLOW!1.
    Gate listingGate_, transferGate_;
    QTemporaryDir runtime_, home_, dest_;
    QProcessEnvironment env_;
    // Declared ahead of the dialog and the socket owner: members are destroyed in reverse order,
    // so single_ goes first, then dlg_, then the translations that the dialog refers to.
    std::unique_ptr<TranslationTable> translations_;
    std::unique_ptr<CQuennetDlg> dlg_;
    std::unique_ptr<SingleWindow> single_;
};

QTEST_MAIN(SingleWindowTest)
#include "SingleWindowTest.moc"
