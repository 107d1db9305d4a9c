// Verified files in the window, offscreen, against an nginx mirror folder on
// 127.0.0.1 with a SHA256SUMS file: the Status cell keeps its text and shows
// a verified file by an icon, with the checksum in its tooltip; the status
// line at the end of a run counts them; "Verify Files" is remembered.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "../support/WebServers.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "Checksums.h"
#include "FileListModel.h"
#include "ModalAnswerers.h"
#include "WindowDriving.h"

using namespace quennet;
using quennet::test::BoxAnswerer;
using quennet::test::ListAndWait;

namespace {

// Hashes with the app's own ContentHasher and spells the result as SHA256SUMS does. Only one kind
// is wanted, so its result is the first entry. The digest holds raw bytes; toHex turns its 32
// bytes into 64 lower-case digits.
std::string Sha256Hex(const std::string& bytes) {
    ContentHasher hasher;
    hasher.Want(HashKind::kSha256);
    hasher.Update(bytes.data(), bytes.size());
    const std::string digest = hasher.Finish().at(0).digest;
    return QByteArray(digest.data(), static_cast<qsizetype>(digest.size())).toHex().toStdString();
}

}  // namespace

class WindowVerifyTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot once before the test slots, so the resources are loaded before a
    // window is made.
    void initTestCase() { LoadResources(); }

    void aVerifiedRowShowsItAndTheStatusLineCountsIt() {
        // Declared before the server and the windows, so the three folders are deleted after them.
        // The settings file in config keeps the test away from the user's own settings.
        QTemporaryDir share, dest, config;
        const std::filesystem::path root = share.path().toStdString();
        // Each of these streams is a temporary, closed and flushed at the end of its statement, so
        // the files are whole before nginx starts.
        std::ofstream(root / "good.txt") << "the right bytes";
        std::ofstream(root / "bad.txt") << "the wrong bytes";
        std::ofstream(root / "lone.txt") << "nothing known";
        // The entry for bad.txt is the checksum of a text with one letter in another case: the
        // size agrees and only the hash can tell. lone.txt gets no entry at all.
        std::ofstream(root / "SHA256SUMS") << Sha256Hex("the right bytes") << "  good.txt\n"
                                           << Sha256Hex("the Wrong bytes") << "  bad.txt\n";
        test::NginxServer nginx(root);
        QVERIFY2(nginx.started(), nginx.error().c_str());
        QSettings settings(config.filePath(QStringLiteral("quennet.ini")), QSettings::IniFormat);
        TranslationTable translations;
        // Held by pointer so that the test can destroy the window while settings lives on to be
        // read. The window is handed the address of settings, which therefore has to outlive it.
        auto dlg = std::make_unique<CQuennetDlg>(AppObjects{translations, u"http://127.0.0.1:1",
                                                            QString::fromStdString(nginx.base()) + "/html/",
                                                            QStringLiteral("./no-Language.xml"), QString(), &settings});
        dlg->folderEdit()->setText(dest.path());
        BoxAnswerer boxes(QMessageBox::Ok);
        QVERIFY(ListAndWait(*dlg));
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        // The three are good.txt, lone.txt and SHA256SUMS itself, which is listed and downloaded
        // like the others. bad.txt ends as failed, so waiting for four would time out.
        QVERIFY(QTest::qWaitFor([&] { return dlg->table().CountInState(kCompleted) == 3; }, 20000));
        // Verified files are counted within the completed ones, not beside them: 3 completed and 1
        // failed make up the 4 files.
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 completed, 1 verified, 1 failed"), 5000);
        FileListModel* list = dlg->fileList();
        QTRY_COMPARE(list->rowCount(), 4);
        int checked = 0;
        for (int row = 0; row < list->rowCount(); ++row) {
            const QString name = list->index(row, kColumnName).data().toString();
            const QModelIndex status = list->index(row, kColumnStatus);
            if (name == QStringLiteral("good.txt")) {
                // The text must not change for a verified file; the icon and the tooltip alone
                // carry the news.
                QCOMPARE(status.data().toString(), QStringLiteral("Completed"));
                QVERIFY(status.data(Qt::DecorationRole).isValid());
                QCOMPARE(status.data(Qt::ToolTipRole).toString(), QStringLiteral("Verified by SHA-256"));
                ++checked;
            } else if (name == QStringLiteral("bad.txt")) {
                // The failed row gives its reason, with the kind of hash, in the same tooltip.
                QCOMPARE(status.data(Qt::ToolTipRole).toString(), QStringLiteral("checksum mismatch (SHA-256)"));
                ++checked;
            } else {
                // Completed, and nothing proven: as before.
                QCOMPARE(status.data().toString(), QStringLiteral("Completed"));
                // Two rows come here, lone.txt and SHA256SUMS: with no checksum to compare they
                // show neither icon nor tooltip.
                QVERIFY(!status.data(Qt::DecorationRole).isValid());
                QVERIFY(!status.data(Qt::ToolTipRole).isValid());
                ++checked;
            }
        }
        QCOMPARE(checked, 4);
        // No message box may have come up in the run, not even for the mismatch.
        QCOMPARE(boxes.texts, QStringList());

        // Never: nothing checked, nothing counted; the choice is remembered.
        dlg->SetVerifyFiles(VerifyFiles::kOff);
        QVERIFY(ListAndWait(*dlg));
        // A new destination keeps the files of the first run out of the second one's way.
        dlg->folderEdit()->setText(dest.filePath(QStringLiteral("again")));
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        // With checking off bad.txt completes too, so all four files count and the status line has
        // neither a verified nor a failed part.
        QVERIFY(QTest::qWaitFor([&] { return dlg->table().CountInState(kCompleted) == 4; }, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("4 completed"), 5000);
        // The first window is gone before the setting is read, so this is what it leaves behind
        // for the next one.
        dlg.reset();
        QCOMPARE(settings.value(QStringLiteral("verifyFiles")).toString(), QStringLiteral("off"));
        // A second window on the same settings must leave the stored choice alone: opening it may
        // not put a default back.
        CQuennetDlg reopened(AppObjects{translations, u"http://127.0.0.1:1", QString(), QStringLiteral("./no-Language.xml"),
                                        QString(), &settings});
        QCOMPARE(settings.value(QStringLiteral("verifyFiles")).toString(), QStringLiteral("off"));
    }
};

QTEST_MAIN(WindowVerifyTest)
#include "WindowVerifyTest.moc"
