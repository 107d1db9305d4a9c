// The window lists an ftp:// folder of proftpd (MLSD) and downloads every
// file byte for byte, sub-folders and names that need escaping included.
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "../support/ReadFile.h"
#include "AwkwardTree.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "FtpServers.h"
#include "ModalAnswerers.h"
#include "WindowDriving.h"

using namespace quennet;
using namespace quennet::test;

// Runs the window against a real proftpd, once with an anonymous login over a whole tree of files
// and once with a login that needs a password. Both tests write the share first, start the server
// on it, list, select all, start, and wait for the rows to reach kCompleted before looking at the
// destination folder.
class WindowFtpTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadResources(); }

    void listsAndDownloadsAnFtpFolder() {
        QTemporaryDir share, dest;
        const std::filesystem::path root = std::filesystem::path(share.path().toStdString()) / "root";
        // QTemporaryDir opens its folder to the owner alone; 0755 lets other accounts enter it,
        // which a server process running under one of them needs to reach root.
        std::filesystem::permissions(share.path().toStdString(), std::filesystem::perms(0755));
        const std::vector<TreeFile> files = AwkwardTree();
        // WriteTree returns an empty text on success; comparing the text puts its error in the
        // test's output.
        QCOMPARE(QString::fromStdString(WriteTree(root, files)), QString());
        FtpServer server(FtpServer::Kind::kProftpd, root);
        QVERIFY2(server.started(), server.error().c_str());
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:1", QString::fromStdString(server.url() + "/"),
                                   QStringLiteral("./no-Language.xml"), QString(), nullptr});
        dlg.folderEdit()->setText(dest.path());
        QVERIFY(ListAndWait(dlg));
        // One row per file: sub-folders get no row of their own.
        QCOMPARE(dlg.fileList()->RowCount(), static_cast<int>(files.size()));
        dlg.OnNMClickSelectAll();
        dlg.OnBnClickedStart();
        // Every row has to complete, so one failed file makes this run into its 60 seconds.
        QVERIFY(QTest::qWaitFor(
            [&] { return dlg.table().CountInState(kCompleted) == static_cast<int32_t>(files.size()); }, 60000));
        const std::filesystem::path to = dest.path().toStdString();
        // Looks at the files on disk, as the table's states alone do not prove what was written.
        QCOMPARE(FilesFound(to, files), files.size());
        // QTemporaryDir cannot remove a name that is no UTF-8.
        std::error_code ec;
        // The error_code overload does not throw, so a failed clean-up cannot fail the test.
        std::filesystem::remove_all(root, ec);
        std::filesystem::remove_all(to, ec);
    }

    // A server that refuses the anonymous login: the credentials dialog names it, as for a web
    // folder behind a password, and the files come with the password given there.
    void asksForThePasswordOfAnFtpFolder() {
        QTemporaryDir share, dest;
        const std::filesystem::path root = std::filesystem::path(share.path().toStdString()) / "root";
        std::filesystem::permissions(share.path().toStdString(), std::filesystem::perms(0755));
        QCOMPARE(QString::fromStdString(WriteTree(root, {{"sub/secret.txt", "for the reader"}})), QString());
        FtpServer server(FtpServer::Kind::kProftpd, root, FtpServer::Login::kPassword);
        QVERIFY2(server.started(), server.error().c_str());
        const std::string url = server.url() + "/";
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:1",
                                   QString::fromStdString("ftp://" + std::string(kFolderUser) + "@" + url.substr(6)),
                                   QStringLiteral("./no-Language.xml"), QString(), nullptr});
        dlg.folderEdit()->setText(dest.path());
        // Must exist before the listing starts, because the dialog comes up while ListAndWait runs
        // its events.
        CredentialsAnswerer answer({QString::fromUtf8(kFolderPassword)});
        QVERIFY(ListAndWait(dlg));
        QCOMPARE(answer.seen.size(), size_t(1));
        // The dialog shows the server without the user name and without the closing slash of the
        // address.
        QCOMPARE(answer.seen[0].server, QString::fromStdString(server.url()));
        QCOMPARE(answer.seen[0].user, QString::fromUtf8(kFolderUser));
        QCOMPARE(dlg.fileList()->RowCount(), 1);
        dlg.OnNMClickSelectAll();
        dlg.OnBnClickedStart();
        QVERIFY(QTest::qWaitFor([&] { return dlg.table().CountInState(kCompleted) == 1; }, 20000));
        // The file keeps its path below the share, so "sub" has to be created in the destination.
        QCOMPARE(QString::fromStdString(ReadFile(std::filesystem::path(dest.path().toStdString()) / "sub/secret.txt")),
                 QStringLiteral("for the reader"));
    }
};

QTEST_MAIN(WindowFtpTest)
#include "WindowFtpTest.moc"
