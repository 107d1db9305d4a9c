// "When a File Is Already There" in the window, offscreen, against nginx on
// 127.0.0.1: Update compares the listed size and time with the file's, as
// quennet-cli does, so a file that changed but kept its size is replaced.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "../support/WebServers.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "ModalAnswerers.h"
#include "WindowDriving.h"

using namespace quennet;
using quennet::test::BoxAnswerer;
using quennet::test::ListAndWait;

namespace {

constexpr int64_t kOldTime = 1000000000;  // 2001-09-09: no file gets it by being downloaded now

// Sets access and modification time alike, to a whole second with no nanoseconds. False means the
// call failed, and the callers stop the test on it.
bool SetModifiedTime(const std::filesystem::path& path, int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A file that is missing or cannot be opened gives an empty array, so comparing with a non-empty
// expected text fails in that case too.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Runs the same list, select and start sequence twice against one share. The first run fills an
// empty destination; between the runs one of the two files gets other bytes and another time, and
// the second run, set to Update, has to fetch that file alone. Both the bytes on disk and the
// table's AlreadyThere marks are checked. Each row of the data function repeats this for another
// location of the same nginx.
class WindowExistingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadResources(); }

    void updateReplacesAChangedFileOfTheSameSize_data() {
        QTest::addColumn<QString>("location");
        QTest::newRow("json index") << QStringLiteral("/json/");
        QTest::newRow("WebDAV") << QStringLiteral("/dav/");
    }

    void updateReplacesAChangedFileOfTheSameSize() {
        QFETCH(QString, location);
        QTemporaryDir share, dest;
        const std::filesystem::path root = share.path().toStdString();
        std::ofstream(root / "same.txt") << "alpha";
        std::ofstream(root / "kept.txt") << "kept";
        // The times are set once the streams above are closed, because writing a file moves its
        // modification time to now.
        QVERIFY(SetModifiedTime(root / "same.txt", kOldTime));
        QVERIFY(SetModifiedTime(root / "kept.txt", kOldTime));
        test::NginxServer nginx(root);
        QVERIFY2(nginx.started(), nginx.error().c_str());
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:1",
                                   QString::fromStdString(nginx.base()) + location, QStringLiteral("./no-Language.xml"),
                                   QString(), nullptr});
        dlg.folderEdit()->setText(dest.path());
        BoxAnswerer boxes(QMessageBox::Ok);
        // Each run lists again, so that the second one sees the changed time. Both rows must reach
        // kCompleted, the file that is left alone included; a failed download shows up as a
        // timeout.
        const auto runAll = [&] {
            if (!ListAndWait(dlg)) return false;
            dlg.OnNMClickSelectAll();
            dlg.OnBnClickedStart();
            return QTest::qWaitFor([&] { return dlg.table().CountInState(kCompleted) == 2; }, 20000);
        };
        QVERIFY(runAll());
        QCOMPARE(ReadAll(dest.filePath(QStringLiteral("same.txt"))), QByteArray("alpha"));

        // Same size, another time: the listing's time alone tells the change.
        std::ofstream(root / "same.txt") << "omega";
        // "omega" has five bytes like "alpha", so the size stays equal while the time becomes
        // 1000003600, one hour later.
        QVERIFY(SetModifiedTime(root / "same.txt", kOldTime + 3600));
        dlg.SetExistingFiles(ExistingFiles::kUpdate);
        QVERIFY(runAll());
        QCOMPARE(ReadAll(dest.filePath(QStringLiteral("same.txt"))), QByteArray("omega"));
        QCOMPARE(ReadAll(dest.filePath(QStringLiteral("kept.txt"))), QByteArray("kept"));
        // The order of the rows is not assumed: with two rows, 1 - same is the row of kept.txt.
        const int32_t same = dlg.table().RelativePath(0) == u"same.txt" ? 0 : 1;
        QVERIFY(!dlg.table().AlreadyThere(same));
        QVERIFY(dlg.table().AlreadyThere(1 - same));
        // The new content must have replaced the old file, not been put beside it under a numbered
        // name.
        QVERIFY(!QFile::exists(dest.filePath(QStringLiteral("same(1).txt"))));
        QCOMPARE(boxes.texts, QStringList());
    }
};

QTEST_MAIN(WindowExistingTest)
#include "WindowExistingTest.moc"
