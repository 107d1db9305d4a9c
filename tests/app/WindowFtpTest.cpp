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
#include "WindowDriving.h"

using namespace quennet;
using namespace quennet::test;

class WindowFtpTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadResources(); }

    void listsAndDownloadsAnFtpFolder() {
        QTemporaryDir share, dest;
        const std::filesystem::path root = std::filesystem::path(share.path().toStdString()) / "root";
        std::filesystem::permissions(share.path().toStdString(), std::filesystem::perms(0755));
        const std::vector<TreeFile> files = AwkwardTree();
        QCOMPARE(QString::fromStdString(WriteTree(root, files)), QString());
        FtpServer server(FtpServer::Kind::kProftpd, root);
        QVERIFY2(server.started(), server.error().c_str());
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:1", QString::fromStdString(server.url() + "/"),
                                   QStringLiteral("./no-Language.xml"), QString(), nullptr});
        dlg.folderEdit()->setText(dest.path());
        QVERIFY(ListAndWait(dlg));
        QCOMPARE(dlg.fileList()->RowCount(), static_cast<int>(files.size()));
        dlg.OnNMClickSelectAll();
        dlg.OnBnClickedStart();
        QVERIFY(QTest::qWaitFor(
            [&] { return dlg.table().CountInState(kCompleted) == static_cast<int32_t>(files.size()); }, 60000));
        const std::filesystem::path to = dest.path().toStdString();
        size_t same = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(to)) {
            if (e.is_directory()) continue;
            const std::string name = std::filesystem::relative(e.path(), to).generic_string();
            for (const TreeFile& f : files)
                if (SamePath(f.path, name) && ReadFile(e.path()) == f.content) ++same;
        }
        QCOMPARE(same, files.size());
    }
};

QTEST_MAIN(WindowFtpTest)
#include "WindowFtpTest.moc"
