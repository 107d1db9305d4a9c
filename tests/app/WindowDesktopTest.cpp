// What people expect of a desktop window, offscreen against a storage
// service on 127.0.0.1: closing while files download asks first, by Esc and
// by the close box alike (Esc in the filter edit clears the filter instead);
// the window's size and the list's column widths are remembered; F1 opens
// the help.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QScreen>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "../support/LoopbackServer.h"
#include "CHelpDlg.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "FileListProxy.h"
#include "ModalAnswerers.h"
#include "ServiceAnswers.h"

using namespace quennet;
using namespace quennet::test;

namespace {

// Compared word for word with the text of the box, so a new wording in the window has to be
// repeated here.
const QString kCloseQuestion = QStringLiteral("Files are still being downloaded. Close anyway?");

}  // namespace

// The tests share one server, and each makes windows of its own. The file SLOW!1 stalls after its
// first bytes until cleanup() sets release_, which gives a test a download that stays unfinished
// for as long as it needs one.
class WindowDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoadResources();
        // The part of the path after /items/ picks the answer. TOP!1 is the folder, whose listing
        // puts a.txt in row 0, slow.bin in row 1 and b.txt in row 2; the tests rely on row 1 being
        // the slow one. Ids without a case of their own get a short text at once.
        server_.server().Get(R"(/items/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            if (id == "TOP!1") {
                res.set_content(ListingOf({{"A!1", "a.txt"}, {"SLOW!1", "slow.bin"}, {"B!1", "b.txt"}}), "text/xml");
            } else if (id == "SLOW!1") {
                // One chunk, then nothing until the test is done with the run.
                res.set_content_provider(100000, "application/octet-stream",
                                         [this](size_t offset, size_t, httplib::DataSink& sink) {
                                             // httplib calls this again until 100000 bytes are
                                             // written. The call at offset 0 sends 1000 bytes
                                             // without waiting, so the transfer gets under way;
                                             // the next, at offset 1000, blocks here.
                                             if (offset > 0) {
                                                 std::unique_lock<std::mutex> lock(mutex_);
                                                 // The condition is tested before waiting too, so a
                                                 // request that gets here after the release does not
                                                 // wait for a notification that has already gone out.
                                                 released_.wait(lock, [this] { return release_; });
                                             }
                                             // The pieces have to add up to the announced length:
                                             // 1000 bytes first, then 100000 - 1000 = 99000.
                                             const std::string chunk(offset > 0 ? 100000 - offset : 1000, 's');
                                             // When the window has dropped the connection the
                                             // write fails, and returning false makes httplib give
                                             // up the answer.
                                             return sink.write(chunk.data(), chunk.size());
                                         });
            } else {
                res.set_content("content of " + id, "application/octet-stream");
            }
        });
        // The routes are registered before the server starts. MakeDialog builds its addresses from
        // base_, so no window can be made before this.
        base_ = QString::fromStdString(server_.Start());
    }

    // Qt Test calls this before each test function and each data row. Without the reset, slow.bin
    // would run straight through in the tests after the first. The lock is needed because server
    // threads read the flag.
    void init() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = false;
    }
    // Runs after a failed test as well, so no server thread stays blocked on the condition. By
    // then the test's local windows are gone: they had to close while the server was still holding
    // data back.
    void cleanup() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

    // Esc anywhere but the filter edit, and the close box: while files
    // download, a No keeps the window and its run, a Yes closes it; with
    // nothing downloading they close at once.
    void closingWhileFilesDownloadAsksFirst_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Esc") << QStringLiteral("Esc");
        QTest::newRow("close box") << QStringLiteral("close box");
    }
    // The window is closed twice during one run, first answered No and then Yes, and a second
    // window without a run is closed after that.
    void closingWhileFilesDownloadAsksFirst() {
        QFETCH(QString, way);
        TranslationTable translations;
        auto dlg = MakeDialog(translations);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        dlg->OnBnClickedGetFileList();
        // Listing goes on in the background while events run, so the rows can be ticked only once
        // it has ended.
        QTRY_VERIFY(!dlg->isListing());
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        // Waits until the slow row is really being transferred; closing earlier could meet a run
        // that has not begun it. The cast gives both sides the same type, which QCOMPARE requires.
        QTRY_COMPARE(dlg->table().State(1), uint8_t(kDownloading));
        auto close = [&] {
            // Esc is sent to the list, since the filter edit uses that key for itself.
            if (way == QLatin1String("Esc")) QTest::keyClick(dlg->listView(), Qt::Key_Escape);
            else dlg->close();
        };
        {
            // The answerer has to exist before close(), because the question is modal and holds up
            // that call until it is answered. The block ends it before the one that says Yes is
            // made.
            BoxAnswerer no(QMessageBox::No);
            close();
            QCOMPARE(no.texts, QStringList{kCloseQuestion});
        }
        // A No must leave both the window and the transfer as they were, not only keep the window
        // open.
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->table().State(1), uint8_t(kDownloading));
        {
            BoxAnswerer yes(QMessageBox::Yes);
            close();
            QCOMPARE(yes.texts, QStringList{kCloseQuestion});
        }
        QVERIFY(!dlg->isVisible());
        // The server is still holding slow.bin back here, so the worker has to end by being
        // stopped and not by its file being completed.
        QCOMPARE(dlg->run().workerCount(), 0);

        // Nothing downloading: no question.
        auto idle = MakeDialog(translations);
        idle->show();
        QVERIFY(QTest::qWaitForWindowExposed(idle.get()));
        // No box is expected. If one came up, its text would be recorded and the last check would
        // fail, instead of the test hanging on an open question.
        BoxAnswerer none(QMessageBox::Yes);
        if (way == QLatin1String("Esc")) QTest::keyClick(idle->listView(), Qt::Key_Escape);
        else idle->close();
        QVERIFY(!idle->isVisible());
        QVERIFY(none.texts.isEmpty());
    }

    // The table passed in is never filled by the test, so the German text can come only from the
    // language file named to the window.
    void theQuestionIsTranslated() {
        TranslationTable translations;
        auto dlg = MakeDialog(translations, QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/de/Language.xml"));
        dlg->show();
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        dlg->OnBnClickedGetFileList();
        QTRY_VERIFY(!dlg->isListing());
        // Ticking slow.bin alone is enough to have a download under way when Esc is pressed.
        dlg->fileList()->SetRowChecked(1, true);
        dlg->OnBnClickedStart();
        QTRY_COMPARE(dlg->table().State(1), uint8_t(kDownloading));
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::keyClick(dlg->listView(), Qt::Key_Escape);
        QCOMPARE(yes.texts, QStringList{QStringLiteral("Es werden noch Dateien heruntergeladen. Trotzdem schließen?")});
        QVERIFY(!dlg->isVisible());
    }

    void escInTheFilterEditClearsTheFilter() {
        TranslationTable translations;
        auto dlg = MakeDialog(translations);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->OnBnClickedGetFileList();
        QTRY_VERIFY(!dlg->isListing());
        dlg->filterEdit()->setFocus();
        // The text is contained in one of the three listed paths, so the view's model drops from
        // three rows to one; Esc has to bring back all three.
        QTest::keyClicks(dlg->filterEdit(), QStringLiteral("b.txt"));
        QCOMPARE(dlg->listView()->model()->rowCount(), 1);
        QTest::keyClick(dlg->filterEdit(), Qt::Key_Escape);
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->filterEdit()->text(), QString());
        QCOMPARE(dlg->listView()->model()->rowCount(), 3);
        // Once more in the empty edit: still no closing from there.
        QTest::keyClick(dlg->filterEdit(), Qt::Key_Escape);
        QVERIFY(dlg->isVisible());
        // Elsewhere Esc closes as before.
        QTest::keyClick(dlg->listView(), Qt::Key_Escape);
        QVERIFY(!dlg->isVisible());
    }

    // The windows share one settings object in a temporary directory: what one leaves behind on
    // closing, the next finds when it is made. Sizes and widths are compared with those of the
    // first window, taken before anything was changed.
    void sizeAndColumnWidthsAreRemembered() {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("Quennet.conf")), QSettings::IniFormat);
        TranslationTable translations;
        QSize smallest, grown;
        QList<int> defaults;
        {
            auto dlg = MakeDialog(translations, QStringLiteral("./no-Language.xml"), &settings);
            dlg->show();
            QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
            smallest = dlg->size();
            // Larger, within the screen (the offscreen one is small).
            const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() - smallest;
            // The growth is at most 200 by 120 and never more than the screen has left: with 150
            // by 300 to spare it is 150 by 120. With no room the value is zero or negative, and
            // the check below stops the test.
            grown = QSize(std::min(200, room.width()), std::min(120, room.height()));
            QVERIFY2(grown.width() > 10 && grown.height() > 10, "the screen has no room for a larger window");
            // These have to be read before the resize, which widens the File Name column.
            for (int c = 0; c < kWindowColumnCount; ++c) defaults << dlg->listView()->columnWidth(c);
            dlg->resize(smallest + grown);
            QTRY_COMPARE(dlg->size(), smallest + grown);
            // The window's growth went to the File Name column; the user then narrows Done.
            QCOMPARE(dlg->listView()->columnWidth(kColumnName), defaults[kColumnName] + grown.width());
            // 44 and 333 stand for widths set by the user. The 333 replaces the width that had
            // taken up the window's growth.
            dlg->listView()->horizontalHeader()->resizeSection(kColumnDone, 44);
            dlg->listView()->horizontalHeader()->resizeSection(kColumnName, 333);
            dlg->reject();
        }
        {
            auto dlg = MakeDialog(translations, QStringLiteral("./no-Language.xml"), &settings);
            dlg->show();
            QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
            QCOMPARE(dlg->size(), smallest + grown);
            QCOMPARE(dlg->listView()->columnWidth(kColumnDone), 44);
            // The saved width is restored as it is: opening at the larger size must not add the
            // growth to the column a second time.
            QCOMPARE(dlg->listView()->columnWidth(kColumnName), 333);
            QCOMPARE(dlg->listView()->columnWidth(kColumnSize), defaults[kColumnSize]);
            // Made smaller again, the File Name column gives back what the window gives back.
            dlg->resize(smallest);
            QTRY_COMPARE(dlg->size(), smallest);
            // With a growth of 200 the column goes from 333 to 333 - 200 = 133.
            QCOMPARE(dlg->listView()->columnWidth(kColumnName), 333 - grown.width());
            dlg->reject();
        }
        // What makes no sense in the file is left out: the window's own size and widths.
        const std::pair<const char*, QVariant> wrong[] = {
            {"windowSize", QSize(-5, 100000)},
            {"columnWidths", QStringList{QStringLiteral("1"), QStringLiteral("2")}},
        };
        // A single entry that is no number spoils the whole list: the columns are expected at
        // their defaults, so the valid 30 or 70 beside the x must not be applied either.
        settings.setValue(QStringLiteral("columnWidths"),
                          QStringList{QStringLiteral("30"), QStringLiteral("x"), QStringLiteral("70"), QStringLiteral("80"),
                                      QStringLiteral("80"), QStringLiteral("90"), QStringLiteral("70")});
        settings.setValue(QStringLiteral("windowSize"), QSize(-5, 100000));
        {
            auto dlg = MakeDialog(translations, QStringLiteral("./no-Language.xml"), &settings);
            dlg->show();
            QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
            QCOMPARE(dlg->size(), smallest);
            for (int c = 0; c < kWindowColumnCount; ++c) QCOMPARE(dlg->listView()->columnWidth(c), defaults[c]);
        }
        // Each pair is written and then tried on a new window: first a size with a negative width,
        // then a list with fewer widths than there are columns.
        for (const auto& [key, value] : wrong) {
            settings.setValue(QString::fromLatin1(key), value);
            auto dlg = MakeDialog(translations, QStringLiteral("./no-Language.xml"), &settings);
            dlg->show();
            QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
            QCOMPARE(dlg->size(), smallest);
            for (int c = 0; c < kWindowColumnCount; ++c) QCOMPARE(dlg->listView()->columnWidth(c), defaults[c]);
        }
        // A size larger than the screen is cut down to it.
        settings.setValue(QStringLiteral("windowSize"), QSize(20000, 20000));
        auto dlg = MakeDialog(translations, QStringLiteral("./no-Language.xml"), &settings);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        QVERIFY2(dlg->width() <= std::max(screen.width(), smallest.width()) &&
                     dlg->height() <= std::max(screen.height(), smallest.height()),
                 qPrintable(QStringLiteral("%1 x %2").arg(dlg->width()).arg(dlg->height())));
    }

    // The window is closed while maximized. Its state has to be remembered along with the normal
    // size, since saving the maximized size instead would leave nothing to go back to.
    void aMaximizedWindowOpensMaximized() {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("Quennet.conf")), QSettings::IniFormat);
        TranslationTable translations;
        QSize normal;
        {
            auto dlg = MakeDialog(translations, QStringLiteral("./no-Language.xml"), &settings);
            dlg->show();
            QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
            // Taken before maximizing, as the size the settings must hold afterwards.
            normal = dlg->size();
            dlg->showMaximized();
            QTRY_VERIFY(dlg->isMaximized());
            dlg->reject();
        }
        // The size kept is the one it goes back to from maximized.
        QCOMPARE(settings.value(QStringLiteral("windowSize")).toSize(), normal);
        auto dlg = MakeDialog(translations, QStringLiteral("./no-Language.xml"), &settings);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // Polled, because the window system may report the maximized state only after the window
        // is exposed.
        QTRY_VERIFY(dlg->isMaximized());
    }

    void f1OpensTheHelp() {
        TranslationTable translations;
        auto dlg = MakeDialog(translations);
        dlg->show();
        // Waits for the window to be active and not merely exposed, since Qt gives shortcuts to
        // the active window.
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        // No help window may exist yet, so that the one found later must come from the key press.
        QVERIFY(dlg->findChildren<CHelpDlg*>().isEmpty());
        QTest::keyClick(dlg->listView(), Qt::Key_F1);
        const auto helps = dlg->findChildren<CHelpDlg*>();
        QCOMPARE(helps.size(), 1);
        QTRY_VERIFY(helps[0]->isVisible());
    }

private:
    // The window starts with the address of folder TOP!1, so a test can fetch the list without
    // typing anything. Without a settings argument it gets a null pointer and nothing is carried
    // over between tests. Callers declare the table and the settings before the window, so that
    // both outlive it.
    std::unique_ptr<CQuennetDlg> MakeDialog(TranslationTable& translations,
                                            const QString& languageFile = QStringLiteral("./no-Language.xml"),
                                            QSettings* settings = nullptr) {
        return std::make_unique<CQuennetDlg>(AppObjects{translations, base_.toStdU16String(),
                                                        base_ + QStringLiteral("/redir?resid=TOP!1"), languageFile,
                                                        QString(), settings});
    }

    LoopbackServer server_;
    QString base_;
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_: the test thread sets it, and the server's threads read it while they wait
    // on released_.
    bool release_ = false;
};

QTEST_MAIN(WindowDesktopTest)
#include "WindowDesktopTest.moc"
