// The user name and password dialog, offscreen: on its own through the
// window's prompts, and in the window against a folder that wants a
// password; the password is never remembered in the settings.
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "../support/LoopbackServer.h"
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
            } else {
                res.status = 404;
            }
            return httplib::Server::HandlerResponse::Handled;
        });
        base_ = QString::fromStdString(server_.Start());
    }

    void init() {
        table_ = std::make_unique<ItemTable>();
        stop_ = std::make_unique<StopFlag>();
        translations_ = std::make_unique<TranslationTable>();
    }

    void asksForUserAndMaskedPassword() {
        MessagePrompts prompts(nullptr, [](const std::u16string& text) {
            return text == u"User name:" ? u"Benutzername:" : text == u"Password:" ? u"Passwort:" : text;
        });
        std::u16string user = u"reader", password;
        {
            CredentialsAnswerer answer({QStringLiteral("s3cret")});
            QVERIFY(prompts.AskCredentials(u"This folder is protected.", user, password));
            QCOMPARE(answer.seen.size(), size_t(1));
            const CredentialsAnswerer::Seen& seen = answer.seen.front();
            QCOMPARE(seen.text, QStringLiteral("This folder is protected."));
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
        QVERIFY(!prompts.AskCredentials(u"Again.", user, none));
        QVERIFY(none.empty());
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
        return std::make_unique<CQuennetDlg>(AppObjects{*table_, *stop_, *translations_, base_.toStdU16String(), resid,
                                                        QStringLiteral("./no-Language.xml"), QString(), settings});
    }

    test::LoopbackServer server_;
    QString base_;
    std::unique_ptr<ItemTable> table_;
    std::unique_ptr<StopFlag> stop_;
    std::unique_ptr<TranslationTable> translations_;
};

QTEST_MAIN(CredentialsDialogTest)
#include "CredentialsDialogTest.moc"
