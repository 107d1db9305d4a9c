// The user name and password dialog, offscreen: on its own through the
// window's prompts, and in the window against folders that want a password
// (a small server of the test's own, and Apache's and nginx's behind
// AuthName "Private files"): it names the server and the realm; the password
// is never remembered in the settings, nor left in the address edit.
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

#include "../support/LoopbackServer.h"
#include "../support/WebServers.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "WindowDriving.h"
#include "FileListModel.h"
#include "MessagePrompts.h"
#include "ModalAnswerers.h"

using namespace quennet;
using quennet::test::ListAndWait;
using quennet::test::BoxAnswerer;
using quennet::test::CredentialsAnswerer;

class CredentialsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoadResources();
        QApplication::setApplicationName(QStringLiteral("quennet"));
        // Every request below /private/ wants a password no answer has; others find nothing.
        server_.server().set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.path.rfind("/private/", 0) == 0) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
            } else if (req.path.rfind("/odd-realm/", 0) == 0) {
                // A realm that would clear a terminal, turn the text around and go on for a page.
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"Files\x1b[2J\xc2\x85 \xe2\x80\xae" "ereh" +
                                                       std::string(300, 'x') + "\"");
            } else {
                res.status = 404;
            }
            return httplib::Server::HandlerResponse::Handled;
        });
        base_ = QString::fromStdString(server_.Start());
    }

    void init() {
        translations_ = std::make_unique<TranslationTable>();
    }

    void asksForUserAndMaskedPassword() {
        MessagePrompts prompts(nullptr, [](const std::u16string& text) {
            return text == u"User name:" ? u"Benutzername:" : text == u"Password:" ? u"Passwort:"
                 : text == u"Realm:"   ? u"Bereich:"      : text;
        });
        std::u16string user = u"reader", password;
        {
            CredentialsAnswerer answer({QStringLiteral("s3cret")});
            QVERIFY(prompts.AskCredentials({u"This folder is protected.", u"https://nas.example.org", u"Private files"},
                                           user, password));
            QCOMPARE(answer.seen.size(), size_t(1));
            const CredentialsAnswerer::Seen& seen = answer.seen.front();
            QCOMPARE(seen.text, QStringLiteral("This folder is protected."));
            QCOMPARE(seen.serverLabel, QStringLiteral("Server:"));
            QCOMPARE(seen.server, QStringLiteral("https://nas.example.org"));
            QCOMPARE(seen.realmLabel, QStringLiteral("Bereich:"));
            QCOMPARE(seen.realm, QStringLiteral("Private files"));
            QCOMPARE(seen.userLabel, QStringLiteral("Benutzername:"));
            QCOMPARE(seen.passwordLabel, QStringLiteral("Passwort:"));
            QCOMPARE(seen.user, QStringLiteral("reader"));  // filled in, so the password is typed first
            QVERIFY(seen.passwordHasFocus);
            QCOMPARE(seen.echo, QLineEdit::Password);
        }
        QCOMPARE(user, std::u16string(u"reader"));
        QCOMPARE(password, std::u16string(u"s3cret"));
        CredentialsAnswerer cancel({QString()});
        std::u16string none;
        QVERIFY(!prompts.AskCredentials({u"Again.", u"http://127.0.0.1:8080", u""}, user, none));
        QVERIFY(none.empty());
        // A server that names no realm: no row for one.
        QCOMPARE(cancel.seen.size(), size_t(1));
        QCOMPARE(cancel.seen.front().server, QStringLiteral("http://127.0.0.1:8080"));
        QCOMPARE(cancel.seen.front().realmLabel, QString());
    }

    void namesTheServerAndItsRealm() {
        // Apache (Basic and Digest, WebDAV and an index page) and nginx, each with AuthName "Private files".
        QTemporaryDir dir;
        const std::filesystem::path root = std::filesystem::path(dir.path().toStdString()) / "root";
        std::filesystem::create_directories(root);
        std::ofstream(root / "one.txt") << "one";
        // Run as root, Apache serves as nobody: everything must be readable by others.
        for (const std::filesystem::path& p : {std::filesystem::path(dir.path().toStdString()), root})
            std::filesystem::permissions(p, std::filesystem::perms(0755));
        std::filesystem::permissions(root / "one.txt", std::filesystem::perms(0644));
        test::ApacheServer apache(root);
        QVERIFY2(apache.started(), apache.error().c_str());
        test::NginxServer nginx(root);
        QVERIFY2(nginx.started(), nginx.error().c_str());
        const struct {
            std::string base, path;
        } folders[] = {{apache.base(), "/private-basic/"},
                       {apache.base(), "/private-digest/"},
                       {apache.base(), "/private-index/"},
                       {nginx.base(), "/private/"}};
        for (const auto& folder : folders) {
            auto dlg = MakeDialog(QString::fromStdString(folder.base + folder.path));
            BoxAnswerer boxes(QMessageBox::Ok);
            CredentialsAnswerer answer({QString()});
            QVERIFY(ListAndWait(*dlg));
            QCOMPARE(answer.seen.size(), size_t(1));
            QCOMPARE(answer.seen[0].server, QString::fromStdString(folder.base));
            QCOMPARE(answer.seen[0].realmLabel, QStringLiteral("Realm:"));
            QCOMPARE(answer.seen[0].realm, QStringLiteral("Private files"));
        }
        // The server's words are shown, never obeyed: no controls, no turning round, not a page long.
        auto dlg = MakeDialog(base_ + QStringLiteral("/odd-realm/"));
        BoxAnswerer boxes(QMessageBox::Ok);
        CredentialsAnswerer answer({QString()});
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(answer.seen.size(), size_t(1));
        QCOMPARE(answer.seen[0].server, base_);
        QCOMPARE(answer.seen[0].realm, QStringLiteral("Files?[2J? ?ereh") + QString(84, QLatin1Char('x')) +
                                           QChar(0x2026));
    }

    void addressCredentialsLeaveTheEdit() {
        // A user name and password typed into the address: once Get File List has read
        // them, the edit shows the address without them; the run keeps them.
        QTemporaryDir dir, dest;
        const std::filesystem::path root = std::filesystem::path(dir.path().toStdString()) / "root";
        std::filesystem::create_directories(root);
        std::ofstream(root / "one.txt") << "one";
        std::ofstream(root / "two.txt") << "two";
        for (const std::filesystem::path& p : {std::filesystem::path(dir.path().toStdString()), root})
            std::filesystem::permissions(p, std::filesystem::perms(0755));
        for (const char* name : {"one.txt", "two.txt"})
            std::filesystem::permissions(root / name, std::filesystem::perms(0644));
        test::ApacheServer apache(root);
        QVERIFY2(apache.started(), apache.error().c_str());
        const QString address = QString::fromStdString(apache.base() + "/private-basic/");
        // kFolderPassword as an address carries it.
        const QString typed = QString::fromStdString(apache.base()).replace(
            QStringLiteral("http://"), QStringLiteral("http://reader:s3cret%3Ap%40ss%20w%25rd!@")) +
            QStringLiteral("/private-basic/");
        auto dlg = MakeDialog(QString());
        dlg->folderEdit()->setText(dest.path());
        BoxAnswerer boxes(QMessageBox::Ok);
        auto answer = std::make_unique<CredentialsAnswerer>(std::deque<QString>{});
        QTest::keyClicks(dlg->residEdit(), typed);
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(dlg->residEdit()->text(), address);
        QVERIFY(!dlg->residEdit()->isUndoAvailable());
        QVERIFY(!dlg->residEdit()->toolTip().contains(QStringLiteral("s3cret")));
        QCOMPARE(dlg->fileList()->RowCount(), 2);
        // The same address again: listed with the same credentials, without asking.
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(dlg->fileList()->RowCount(), 2);
        QCOMPARE(dlg->residEdit()->text(), address);
        QVERIFY(answer->seen.empty());
        answer.reset();
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().CountInState(kCompleted), 2, 10000);
        QVERIFY(QFile::exists(dest.filePath(QStringLiteral("two.txt"))));
        QCOMPARE(boxes.texts, QStringList());
        // Another address: what was typed for the first is not sent there.
        dlg->residEdit()->setText(QString::fromStdString(apache.base() + "/private-digest/"));
        CredentialsAnswerer asked({QString()});
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(asked.seen.size(), size_t(1));
    }

    void windowAsksAgainAndCancelEndsQuietly() {
        auto dlg = MakeDialog(base_ + QStringLiteral("/private/"));
        BoxAnswerer boxes(QMessageBox::Ok);
        CredentialsAnswerer answer({QStringLiteral("not it"), QString()});
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(answer.seen.size(), size_t(2));
        QCOMPARE(answer.seen[0].text, QStringLiteral("This folder is protected. Please enter a user name and password."));
        QCOMPARE(answer.seen[1].text, QStringLiteral("The user name or password is wrong."));
        QCOMPARE(answer.seen[0].userLabel, QStringLiteral("User name:"));
        QCOMPARE(boxes.texts, QStringList());  // Cancel: no box after it
        QCOMPARE(dlg->fileList()->RowCount(), 0);
    }

    void stopWhileTheListingAsksEndsIt() {
        // The listing runs on a thread of its own and waits for the answer:
        // Stop ends that wait, and the question of the ended walk goes unanswered.
        auto dlg = MakeDialog(base_ + QStringLiteral("/private/"));
        BoxAnswerer boxes(QMessageBox::Ok);
        CredentialsDialog* asking = nullptr;
        bool endedWhileAsked = false;
        // The question runs in a loop of its own: the answers come from a timer.
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (asking == nullptr) {
                asking = qobject_cast<CredentialsDialog*>(QApplication::activeModalWidget());
                if (asking != nullptr) dlg->OnBnClickedStop();
            } else if (asking->isVisible() && !dlg->isListing()) {
                endedWhileAsked = true;  // the walk ended, and the window took what it found, while it asked
                asking->reject();
            }
        });
        watch.start();
        dlg->OnBnClickedGetFileList();
        QTRY_VERIFY_WITH_TIMEOUT(endedWhileAsked, 15000);
        QVERIFY(!dlg->isListing());
        QCOMPARE(dlg->fileList()->RowCount(), 0);
        QCOMPARE(boxes.texts, QStringList());
    }

    void failedListingBoxSaysWhy() {
        auto dlg = MakeDialog(base_ + QStringLiteral("/gone/"));
        BoxAnswerer boxes(QMessageBox::Ok);
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(boxes.texts,
                 QStringList({QStringLiteral("Wrong resid/URL or can not connect to internrt.\nHTTP 404"),
                              QStringLiteral("Can not access any files. Make sure this SkyDrive folder is share to "
                                             "everyone.")}));
    }

    void passwordNeverRemembered() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Quennet.conf"));
        {
            QSettings settings(file, QSettings::IniFormat);
            auto dlg = MakeDialog(QString(), &settings);
            dlg->residEdit()->setText(QStringLiteral("https://reader:s3cret%21@nas.example.org/dav/"));
            QVERIFY(!dlg->residEdit()->toolTip().contains(QStringLiteral("s3cret")));
            QVERIFY(dlg->residEdit()->toolTip().contains(QStringLiteral("https://nas.example.org/dav/")));
            dlg->reject();
        }
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("resid")).toString(),
                 QStringLiteral("https://nas.example.org/dav/"));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        QVERIFY(!text.contains("s3cret"));
        QVERIFY(!text.contains("reader"));
    }

private:
    std::unique_ptr<CQuennetDlg> MakeDialog(const QString& resid, QSettings* settings = nullptr) {
        return std::make_unique<CQuennetDlg>(AppObjects{*translations_, base_.toStdU16String(), resid,
                                                        QStringLiteral("./no-Language.xml"), QString(), settings});
    }

    test::LoopbackServer server_;
    QString base_;
    std::unique_ptr<TranslationTable> translations_;
};

QTEST_MAIN(CredentialsDialogTest)
#include "CredentialsDialogTest.moc"
