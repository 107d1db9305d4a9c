// The window lists a public bucket of s3rver (path style, http) and
// downloads every key byte for byte, sub-folders and names that need
// escaping included.
#include <httplib.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "AwkwardTree.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "WebAddress.h"
#include "WebServers.h"
#include "WindowDriving.h"

using namespace quennet;
using namespace quennet::test;

namespace {

// A key as the path of its PUT: each step escaped, the '/' between them kept.
std::string KeyPath(const std::string& key) {
    std::string path;
    for (size_t from = 0;;) {
        const size_t slash = key.find('/', from);
        path += EncodeAllButUnreserved(std::string_view(key).substr(from, slash - from));
        if (slash == std::string::npos) return path;
        path += '/';
        from = slash + 1;
    }
}

}  // namespace

class WindowBucketTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadResources(); }

    void listsAndDownloadsABucket() {
        S3rverServer s3("pub");
        QVERIFY2(s3.started(), s3.error().c_str());
        // s3rver keeps keys as files: none that is no UTF-8.
        const std::vector<TreeFile> files = AwkwardTree(kNoNonUtf8Names);
        httplib::Client client(s3.base());
        for (const TreeFile& file : files) {
            const httplib::Result put = client.Put("/pub/" + KeyPath(file.path), file.content, "application/octet-stream");
            QVERIFY2(put && put->status == 200, Printable(file.path).c_str());
        }
        QTemporaryDir dest;
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:1", QString::fromStdString(s3.base() + "/pub/"),
                                   QStringLiteral("./no-Language.xml"), QString(), nullptr});
        dlg.folderEdit()->setText(dest.path());
        QVERIFY(ListAndWait(dlg));
        QCOMPARE(dlg.fileList()->RowCount(), static_cast<int>(files.size()));
        dlg.OnNMClickSelectAll();
        dlg.OnBnClickedStart();
        QVERIFY(QTest::qWaitFor(
            [&] { return dlg.table().CountInState(kCompleted) == static_cast<int32_t>(files.size()); }, 60000));
        QCOMPARE(FilesFound(dest.path().toStdString(), files), files.size());
    }
};

QTEST_MAIN(WindowBucketTest)
#include "WindowBucketTest.moc"
