// The window through a listing and a run, driven by a real mouse and
// keyboard (input sent to the X server, see RealInput.h), against real
// servers on 127.0.0.1: a slow share server while the tree is walked in the
// background, and a little storage service with a missing file for the
// run's outcome and Retry Failed Files.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QDir>
#include <QHeaderView>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "../support/LoopbackServer.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "FileListModel.h"
#include "RealInput.h"
#include "ServiceAnswers.h"
#include "WindowDriving.h"

using namespace quennet;
using namespace quennet::test;

namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 2;

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    std::atomic<int> paints{0};

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

class WindowRunTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoadResources();
        server_.server().Get(R"(/items/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++requests_[id];
            }
            if (id == "RUN!1") {
                res.set_content(NumberedListing(3, "f"), "text/xml");
            } else if (id == "LEFT!1") {
                // An item without an id, and one folder linked twice.
                res.set_content("<Folder><Items><Document><RelationshipName>no id.txt</RelationshipName></Document>"
                                "<Document><ResourceID>f0!1</ResourceID><RelationshipName>a.txt</RelationshipName></Document>"
                                "<Folder><ResourceID>RUN!1</ResourceID><RelationshipName>one</RelationshipName></Folder>"
                                "<Folder><ResourceID>RUN!1</ResourceID><RelationshipName>two</RelationshipName></Folder>"
                                "</Items></Folder>",
                                "text/xml");
            } else if (id == "NAMES!1") {
                res.set_content(ListingOf({{"t1!1", "zeta track 1.txt"},
                                           {"t2!1", "alpha.txt"},
                                           {"t3!1", "Track 1.txt"},
                                           {"t4!1", "beta track 2.txt"}}),
                                "text/xml");
            } else if (id == "SLOW!1") {
                res.set_content(NumberedListing(8, "s"), "text/xml");
            } else if (id == "f1!1" && missing_.load()) {
                res.status = 404;
            } else if (id.rfind("s", 0) == 0) {
                AnswerSlowly(res, 400000, 's', 20000);
            } else {
                res.set_content("content of " + id, "application/octet-stream");
            }
        });
        base_ = QString::fromStdString(server_.Start());
    }

    void init() {
        translations_ = std::make_unique<TranslationTable>();
    }

    void listingInTheBackgroundRepaintsAndStops() {
        // A tree of folders that a slow share server answers one by one.
        QTemporaryDir root;
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = root.filePath(QStringLiteral("folder %1").arg(f, 2, 10, QLatin1Char('0')));
            QVERIFY(QDir().mkpath(folder));
            for (int i = 0; i < kFilesPerFolder; ++i) {
                QFile file(folder + QStringLiteral("/track %1.txt").arg(i));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(2048, 'x'));
            }
        }
        QProcess server;
        QString base, folder;
        QVERIFY(StartShareServer(server, QStringLiteral(QUENNET_SHARE_SERVER),
                                 {QStringLiteral("--root"), root.path(), QStringLiteral("--delay"), QStringLiteral("150")},
                                 base, folder));
        auto dlg = MakeDialog(base, folder);
        Show(*dlg);
        PaintCounter painted(dlg->listView()->viewport());

        QVERIFY(RealInput::Click(dlg->button(1000)));  // Get File List
        QTRY_VERIFY(dlg->isListing());
        QVERIFY(!dlg->button(1000)->isEnabled());
        QVERIFY(!dlg->button(1008)->isEnabled());
        // Rows come while the walk goes on, and the status line says how far it got.
        QTRY_VERIFY_WITH_TIMEOUT(dlg->fileList()->RowCount() >= 4, 20000);
        QVERIFY(dlg->isListing());
        QVERIFY2(dlg->statusLine()->text().startsWith(QStringLiteral("Listing: ")), qPrintable(dlg->statusLine()->text()));
        QVERIFY(dlg->statusLine()->text().contains(QStringLiteral(" folders, ")));
        // The window answers meanwhile: a resize by the window manager lays it out and paints the list again.
        const int before = painted.paints.load();
        const QSize larger = dlg->size() + QSize(120, 80);
        QVERIFY(RealInput::Resize(dlg.get(), larger));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->size(), larger, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(painted.paints.load() > before, 5000);
        QVERIFY(dlg->isListing());

        QVERIFY(RealInput::Click(dlg->button(1009)));  // Stop
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isListing(), 15000);
        const int32_t kept = dlg->fileList()->RowCount();
        QVERIFY2(kept >= 4 && kept < kFolders * kFilesPerFolder, qPrintable(QString::number(kept)));
        QCOMPARE(dlg->table().rowCount(), kept);
        QVERIFY(dlg->button(1000)->isEnabled());
        QVERIFY(dlg->button(1008)->isEnabled());
        // The line says the list is cut short, and how far the walk got: the top folder and those whose files came.
        const QRegularExpression stoppedLine(
            QStringLiteral("^0 of %1 files ticked    listing stopped: %1 files in (\\d+) folders so far$").arg(kept));
        QTRY_VERIFY2(stoppedLine.match(dlg->statusLine()->text()).hasMatch(), qPrintable(dlg->statusLine()->text()));
        const int folders = stoppedLine.match(dlg->statusLine()->text()).captured(1).toInt();
        QVERIFY2(folders >= kept / kFilesPerFolder + 1 && folders <= kFolders + 1, qPrintable(QString::number(folders)));
        // The listing's sizes: in their own column, and the ticked total.
        QCOMPARE(dlg->fileList()->index(0, kColumnSize).data().toString(), QStringLiteral("2.0 KB"));
        QVERIFY(ClickLink(dlg->label(1012)));  // Select All
        QTRY_COMPARE(dlg->statusLine()->text(),
                     QStringLiteral("%1 of %1 files ticked, %2.0 KB    listing stopped: %1 files in %3 folders so far")
                         .arg(kept)
                         .arg(2 * kept)
                         .arg(folders));
        server.kill();
        server.waitForFinished();
    }

    void closingWhileListingEndsTheWalk() {
        QTemporaryDir root;
        for (int f = 0; f < kFolders; ++f)
            QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("folder %1/inner").arg(f))));
        QProcess server;
        QString base, folder;
        QVERIFY(StartShareServer(server, QStringLiteral(QUENNET_SHARE_SERVER),
                                 {QStringLiteral("--root"), root.path(), QStringLiteral("--delay"), QStringLiteral("300")},
                                 base, folder));
        auto dlg = MakeDialog(base, folder);
        Show(*dlg);
        QVERIFY(RealInput::Click(dlg->button(1000)));
        QTRY_VERIFY(dlg->statusLine()->text().startsWith(QStringLiteral("Listing: 1 folders")));
        dlg->reject();  // the close box: the walk is cancelled and waited for
        QVERIFY(!dlg->isListing());
        dlg.reset();
        server.kill();
        server.waitForFinished();
    }

    void sortingAndFilteringChangeOnlyTheView() {
        auto dlg = MakeDialog(base_, base_ + QStringLiteral("/redir?resid=NAMES!1"));
        Show(*dlg);
        QVERIFY(ListAndWait(*dlg));
        QTableView* view = dlg->listView();
        auto shown = [view] {
            QStringList names;
            for (int row = 0; row < view->model()->rowCount(); ++row)
                names << view->model()->index(row, kColumnName).data().toString();
            return names;
        };
        const QStringList listed{QStringLiteral("zeta track 1.txt"), QStringLiteral("alpha.txt"),
                                 QStringLiteral("Track 1.txt"), QStringLiteral("beta track 2.txt")};
        QCOMPARE(shown(), listed);  // the listing's order at first
        // A click on the File Name header sorts by it; a second click reverses.
        QHeaderView* header = view->horizontalHeader();
        const QPoint nameHeader(header->sectionViewportPosition(kColumnName) + 5, header->height() / 2);
        QVERIFY(RealInput::Click(header->viewport(), nameHeader));
        const QStringList sorted{QStringLiteral("alpha.txt"), QStringLiteral("beta track 2.txt"),
                                 QStringLiteral("Track 1.txt"), QStringLiteral("zeta track 1.txt")};
        QTRY_COMPARE(shown(), sorted);
        QTest::qWait(QApplication::doubleClickInterval() + 100);  // two clicks, not a double click
        QVERIFY(RealInput::Click(header->viewport(), nameHeader));
        QStringList reversed = sorted;
        std::reverse(reversed.begin(), reversed.end());
        QTRY_COMPARE(shown(), reversed);
        for (int row = 0; row < 4; ++row) QCOMPARE(dlg->fileList()->CellText(row, kColumnName), listed[row]);

        // The filter, typed: only the paths holding its text, in any letter case.
        QVERIFY(RealInput::Click(dlg->filterEdit()));
        QVERIFY(RealInput::Type(QStringLiteral("track 1")));
        QTRY_COMPARE(shown(), (QStringList{QStringLiteral("zeta track 1.txt"), QStringLiteral("Track 1.txt")}));
        // Select All and Inverse Selection act on the shown rows only: one clicked,
        // the other reached with Tab and followed with Space.
        QVERIFY(ClickLink(dlg->label(1012)));
        QTRY_VERIFY(dlg->fileList()->IsRowChecked(0) && dlg->fileList()->IsRowChecked(2));
        QVERIFY(!dlg->fileList()->IsRowChecked(1) && !dlg->fileList()->IsRowChecked(3));
        QVERIFY(RealInput::Key(QStringLiteral("Tab")));
        QTRY_VERIFY(dlg->label(1013)->hasFocus());
        QVERIFY(RealInput::Key(QStringLiteral("space")));
        QTRY_VERIFY(!dlg->fileList()->IsRowChecked(0) && !dlg->fileList()->IsRowChecked(2));
        for (int row = 0; row < 4; ++row) QVERIFY(!dlg->fileList()->IsRowChecked(row));
        // Without a filter, every row again.
        QVERIFY(ClearFilter(*dlg));
        QTRY_COMPARE(shown().size(), 4);
        QVERIFY(ClickLink(dlg->label(1012)));
        for (int row = 0; row < 4; ++row) QTRY_VERIFY(dlg->fileList()->IsRowChecked(row));
        // Rows a new listing brings pass the filter that is set.
        QVERIFY(RealInput::Click(dlg->filterEdit()));
        QVERIFY(RealInput::Type(QStringLiteral("alpha")));
        QTRY_COMPARE(dlg->filterEdit()->text(), QStringLiteral("alpha"));
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(dlg->fileList()->RowCount(), 4);
        QCOMPARE(shown(), QStringList{QStringLiteral("alpha.txt")});
        QVERIFY(ClearFilter(*dlg));
        QTRY_COMPARE(shown(), reversed);  // and they are sorted as the header says
    }

    void theStatusLineSaysWhatTheListingLeftOut() {
        auto dlg = MakeDialog(base_, base_ + QStringLiteral("/redir?resid=LEFT!1"));
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(dlg->fileList()->RowCount(), 4);
        QTRY_COMPARE(dlg->statusLine()->text(),
                     QStringLiteral("0 of 4 files ticked    1 items without an id left out    "
                                    "1 folders reached twice, listed once"));
    }

    void outcomeOfARunWithAMissingFileAndRetry() {
        missing_ = true;
        auto dlg = MakeDialog(base_, base_ + QStringLiteral("/redir?resid=RUN!1"));
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        Show(*dlg);
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(dlg->fileList()->RowCount(), 3);
        QVERIFY(ClickLink(dlg->label(1012)));  // Select All
        QTRY_VERIFY(dlg->fileList()->IsRowChecked(2));
        QVERIFY(RealInput::Click(dlg->button(1008)));  // Start
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("2 completed, 1 failed"), 20000);
        // The failed row still says Error, with a mark beside it and the reason in its tooltip.
        const QModelIndex status = dlg->fileList()->index(1, kColumnStatus);
        QCOMPARE(status.data().toString(), QStringLiteral("Error"));
        QVERIFY(!status.data(Qt::DecorationRole).isNull());
        QVERIFY(status.data(Qt::ToolTipRole).toString().contains(QStringLiteral("404")));
        QVERIFY(dlg->fileList()->index(0, kColumnStatus).data(Qt::DecorationRole).isNull());

        missing_ = false;
        const std::map<std::string, int> before = Requests();
        QVERIFY(RealInput::ChooseFromContextMenu(dlg->listView()->viewport(), QStringLiteral("Retry Failed Files")));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().State(1), uint8_t(kCompleted), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 completed"), 5000);
        std::map<std::string, int> after = Requests();
        QCOMPARE(after["f1!1"], before.at("f1!1") + 1);
        QCOMPARE(after["f0!1"], before.at("f0!1"));  // only the failed file was fetched again
        QCOMPARE(after["f2!1"], before.at("f2!1"));
        QVERIFY(QFile::exists(dest.filePath(QStringLiteral("f1.txt"))));
        QVERIFY(dlg->fileList()->index(1, kColumnStatus).data(Qt::DecorationRole).isNull());
    }

    void aDestinationThatIsAFileFailsEveryRowWithItsReason() {
        // The status names what is missing; the mark and the tooltip say why.
        auto dlg = MakeDialog(base_, base_ + QStringLiteral("/redir?resid=RUN!1"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("not a folder"));
        QFile(file).open(QIODevice::WriteOnly);
        dlg->folderEdit()->setText(file);
        Show(*dlg);
        QVERIFY(ListAndWait(*dlg));
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 failed"), 20000);
        for (int row = 0; row < 3; ++row) {
            const QModelIndex status = dlg->fileList()->index(row, kColumnStatus);
            QCOMPARE(status.data().toString(), QStringLiteral("Folder Not Exist"));
            QVERIFY(!status.data(Qt::DecorationRole).isNull());
            QCOMPARE(status.data(Qt::ToolTipRole).toString(), QString::fromLocal8Bit(std::strerror(EEXIST)));
        }
        QVERIFY(QFileInfo(file).isFile());
        QCOMPARE(QFileInfo(file).size(), 0);
    }

    void outcomeAfterStop() {
        auto dlg = MakeDialog(base_, base_ + QStringLiteral("/redir?resid=SLOW!1"));
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        Show(*dlg);
        QVERIFY(ListAndWait(*dlg));
        QVERIFY(ClickLink(dlg->label(1012)));
        QTRY_VERIFY(dlg->fileList()->IsRowChecked(7));
        QVERIFY(RealInput::Click(dlg->button(1008)));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().State(1), uint8_t(kDownloading), 10000);
        QVERIFY(RealInput::Click(dlg->button(1009)));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("2 cancelled, 6 not started"), 10000);
        // Until the next action: a tick brings the ticked total back.
        QVERIFY(RealInput::Click(dlg->listView()->viewport(), CheckBoxOf(*dlg, 7)));
        QTRY_VERIFY(dlg->statusLine()->text().startsWith(QStringLiteral("7 of 8 files ticked")));

        // Start again without the two that Stop cancelled: they stay cancelled in the next outcome.
        QVERIFY(RealInput::Click(dlg->listView()->viewport(), CheckBoxOf(*dlg, 7)));
        for (int row : {0, 1}) {
            QCOMPARE(dlg->fileList()->index(row, kColumnStatus).data().toString(), QStringLiteral("Cancel"));
            QVERIFY(RealInput::Click(dlg->listView()->viewport(), CheckBoxOf(*dlg, row)));
        }
        QTRY_VERIFY(!dlg->fileList()->IsRowChecked(1));
        QVERIFY(RealInput::Click(dlg->button(1008)));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("6 completed, 2 cancelled"), 30000);
        QCOMPARE(dlg->fileList()->index(0, kColumnStatus).data().toString(), QStringLiteral("Cancel"));
        // Rows a Stop cancelled are no failures: there is nothing to retry.
        QCOMPARE(MenuEntryEnabled(*dlg, QStringLiteral("Retry Failed Files")), 0);
    }

    void speedAndTimeLeftInTheUsersLocale() {
        // Run as the user's locale says (the test is started under de_DE.UTF-8 too).
        const QByteArray numeric = std::setlocale(LC_NUMERIC, nullptr);
        if (qgetenv("LANG").startsWith("de_DE")) QVERIFY2(numeric.startsWith("de_DE"), numeric.constData());
        auto dlg = MakeDialog(base_, base_ + QStringLiteral("/redir?resid=SLOW!1"));
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        Show(*dlg);
        QVERIFY(ListAndWait(*dlg));
        QVERIFY(ClickLink(dlg->label(1012)));
        QTRY_VERIFY(dlg->fileList()->IsRowChecked(7));
        QVERIFY(RealInput::Click(dlg->button(1008)));
        // Sizes are unknown here: a speed, and no time left, which could only be guessed.
        QTRY_VERIFY_WITH_TIMEOUT(dlg->statusLine()->text().contains(QStringLiteral("B/s")), 20000);
        QVERIFY2(!dlg->statusLine()->text().contains(QStringLiteral(" left")), qPrintable(dlg->statusLine()->text()));
        // The status line writes amounts as the locale does ("2,0 KB/s" under de_DE) ...
        const QString point = QRegularExpression::escape(QLocale().decimalPoint());
        QVERIFY2(dlg->statusLine()->text().contains(QRegularExpression(QStringLiteral("\\d%1\\d [KM]B/s").arg(point))),
                 qPrintable(dlg->statusLine()->text() + QStringLiteral(" under ") + QString::fromLatin1(numeric)));
        // ... and the cells with a point under every locale.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->fileList()->CellText(0, kColumnSpeed).isEmpty(), 10000);
        const QRegularExpression amount(QStringLiteral("^\\d+\\.\\d [KM]B$"));
        const QRegularExpression speed(QStringLiteral("^\\d+\\.\\d (K|M)?B/s$"));
        for (const auto& [column, shape] : {std::pair{kColumnDone, &amount}, std::pair{kColumnSpeed, &speed}}) {
            const QString cell = dlg->fileList()->CellText(0, column);
            QVERIFY2(shape->match(cell).hasMatch(), qPrintable(cell + QStringLiteral(" under ") + QString::fromLatin1(numeric)));
        }
        QVERIFY(RealInput::Click(dlg->button(1009)));
        QTRY_VERIFY_WITH_TIMEOUT(dlg->statusLine()->text().contains(QStringLiteral(" cancelled")), 10000);
    }

private:
    std::unique_ptr<CQuennetDlg> MakeDialog(const QString& base, const QString& resid) {
        return std::make_unique<CQuennetDlg>(AppObjects{*translations_, base.toStdU16String(), resid,
                                                        QStringLiteral("./no-Language.xml")});
    }
    // Clicks the link of a link label, at the start of its text.
    // Whether the window's context menu offers `text` enabled: 1, 0, or -1 when it has no such entry.
    int MenuEntryEnabled(CQuennetDlg& dlg, const QString& text) {
        int enabled = -1;
        QTimer::singleShot(50, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* action : menu->actions())
                if (action->text() == text) enabled = action->isEnabled() ? 1 : 0;
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&dlg, &event);
        return enabled;
    }
    static bool ClickLink(QLabel* label) {
        return RealInput::Click(label, QPoint(label->contentsRect().left() + 6, label->height() / 2));
    }
    // Empties the filter edit as a person does: everything in it selected, then deleted.
    static bool ClearFilter(CQuennetDlg& dlg) {
        return RealInput::Click(dlg.filterEdit()) && RealInput::Key(QStringLiteral("ctrl+a")) &&
               RealInput::Key(QStringLiteral("BackSpace")) && QTest::qWaitFor([&] { return dlg.filterEdit()->text().isEmpty(); });
    }
    // Where row `row`'s tick box is, in the list's viewport.
    static QPoint CheckBoxOf(CQuennetDlg& dlg, int row) {
        const QRect cell = dlg.listView()->visualRect(dlg.listView()->model()->index(row, 0));
        return QPoint(cell.left() + 10, cell.center().y());
    }
    static void Show(QWidget& window) {
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    std::map<std::string, int> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    LoopbackServer server_;
    QString base_;
    std::mutex mutex_;
    std::map<std::string, int> requests_;
    std::atomic<bool> missing_{false};
    std::unique_ptr<TranslationTable> translations_;
};

QTEST_MAIN(WindowRunTest)
#include "WindowRunTest.moc"
