// Start in the window, offscreen, into a small tmpfs: where the listed bytes
// still to fetch do not fit in the free space, one question with both
// figures comes first, and No starts nothing.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/Mounts.h"
#include "../support/WebServers.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "ModalAnswerers.h"
#include "WindowDriving.h"

using namespace quennet;
using quennet::test::BoxAnswerer;
using quennet::test::ListAndWait;

// Serves two files, one larger than the whole destination drive, and presses Start twice. The
// first Start has both files selected and must ask; the data row decides whether the answer is No,
// which leaves everything untouched, or Yes, which lets the large file fail for lack of space. The
// second Start follows in both rows, with the small file alone, and must not ask.
class WindowRoomTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadResources(); }

    void startAsksWhereTheFilesDoNotFit_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No") << false;
        QTest::newRow("Yes") << true;
    }

    void startAsksWhereTheFilesDoNotFit() {
        QFETCH(bool, yes);
        QTemporaryDir work;
        const std::filesystem::path root = std::filesystem::path(work.path().toStdString()) / "share";
        std::filesystem::create_directories(root);
        // 2 << 20 is 2097152 bytes, twice what the 1M drive can hold, so this file can never
        // complete.
        std::ofstream(root / "big.bin", std::ios::binary) << std::string(size_t{2} << 20, 'x');
        std::ofstream(root / "small.txt") << "small";
        std::filesystem::permissions(work.path().toStdString(), std::filesystem::perms(0755));
        const QString dest = work.filePath(QStringLiteral("dest"));
        test::ScopedMount mount(test::ScopedMount::kTmpfs, dest.toStdString(), work.filePath("behind").toStdString());
        // Mount returns an empty text on success and otherwise the reason. Where mounting is not
        // possible the test is skipped, not failed.
        const std::string why = mount.Mount("1M");
        if (!why.empty()) {
            QTest::qSkip(("no tmpfs can be mounted here: " + why).c_str(), __FILE__, __LINE__);
            // qSkip is called as a plain function here, without the return that the QSKIP macro
            // brings along.
            return;
        }
        test::NginxServer nginx(root);
        QVERIFY2(nginx.started(), nginx.error().c_str());
        TranslationTable translations;
        CQuennetDlg dlg(AppObjects{translations, u"http://127.0.0.1:1",
                                   QString::fromStdString(nginx.base()) + QStringLiteral("/json/"),
                                   QStringLiteral("./no-Language.xml"), QString(), nullptr});
        dlg.folderEdit()->setText(dest);
        BoxAnswerer boxes(yes ? QMessageBox::Yes : QMessageBox::No);
        QVERIFY(ListAndWait(dlg));
        QCOMPARE(dlg.table().rowCount(), 2);
        dlg.OnNMClickSelectAll();
        dlg.OnBnClickedStart();
        // The need is 2097152 + 5 = 2097157 bytes, shown as 2.0 MB; the empty drive has 1048576
        // bytes, shown as 1024.0 KB and not yet as 1.0 MB. The list holds one text, so the
        // question came once, and it was answered before OnBnClickedStart returned.
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("The files still to download need 2.0 MB, but the destination folder has "
                                            "only 1024.0 KB free. Start anyway?")});
        QCOMPARE(boxes.caption, QStringLiteral("Are You Sure?"));
        QCOMPARE(boxes.format, Qt::PlainText);
        if (!yes) {
            // Nothing waits, nothing was written.
            QTest::qWait(300);
            QCOMPARE(dlg.table().CountInState(kListed), 2);
            QVERIFY(std::filesystem::is_empty(dest.toStdString()));
        } else {
            // Waits until both rows have ended either way, since the order in which they finish
            // and the fate of the small file are not fixed.
            QVERIFY(QTest::qWaitFor([&] { return dlg.table().CountInState(kCompleted) + dlg.table().CountInState(kFailed) == 2; },
                                    20000));
            const int32_t big = dlg.table().RelativePath(0) == u"big.bin" ? 0 : 1;
            QCOMPARE(dlg.table().State(big), uint8_t{kFailed});
            QCOMPARE(dlg.table().FailureReason(big), std::u16string(u"No space left on device"));
            // The small one is written beside it: it fits, unless the big one filled the drive first.
            if (dlg.table().State(1 - big) != kCompleted)
                QCOMPARE(dlg.table().FailureReason(1 - big), std::u16string(u"No space left on device"));
        }
        // What fits starts without a question: the small file alone.
        const int32_t small = dlg.table().RelativePath(0) == u"small.txt" ? 0 : 1;
        // Only ticked rows count towards the space needed: without the large file it is 5 bytes.
        dlg.table().SetTicked(1 - small, false);
        dlg.table().SetTicked(small, true);
        // Emptied so that the check at the end sees the second Start alone.
        boxes.texts.clear();
        // After No there is no such file, and remove then just returns false.
        std::filesystem::remove(std::filesystem::path(dest.toStdString()) / "small.txt");
        // After Yes the row may already be kCompleted, which would end the wait below before
        // anything was fetched.
        dlg.table().SetState(small, kListed);
        dlg.OnBnClickedStart();
        QVERIFY(QTest::qWaitFor([&] { return dlg.table().State(small) == kCompleted; }, 20000));
        QCOMPARE(boxes.texts, QStringList());
        // The mount lies inside the work folder, so it is taken away before QTemporaryDir removes
        // that folder.
        mount.Unmount();
    }
};

QTEST_MAIN(WindowRoomTest)
#include "WindowRoomTest.moc"
