// The main window as people use it, offscreen, against a real storage
// service on 127.0.0.1: the keyboard, links, opening files, remembering,
// the folder browser's start, resizing and drops.
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <memory>

#include "../support/LoopbackServer.h"
#include "ModalAnswerers.h"
#include "ServiceAnswers.h"
#include "CAboutDlg.h"
#include "CHelpDlg.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "WindowDriving.h"
#include "FileListModel.h"
#include "LinkLabel.h"

using namespace quennet;
using namespace quennet::test;

namespace {

// Collects what the program hands to the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // While this object lives, QDesktopServices hands addresses of these four schemes to Open
    // instead of the desktop. The slot is looked up by the name "Open", so renaming it or changing
    // its parameter breaks this without a compile error. Create the object before the step that
    // opens something.
    OpenedUrls() {
        for (const char* scheme : {"file", "https", "http", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    // Handlers are process-wide, one for a scheme, so they are taken back here with the same list
    // as in the constructor. For that reason two of these objects must not overlap: the end of one
    // would also remove the handlers of the other.
    ~OpenedUrls() override {
        for (const char* scheme : {"file", "https", "http", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Kept in order of opening, duplicates included, so a test can tell one opening from two of
    // the same address.
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

}  // namespace

// QTest runs the private slots in order on one object, so the server is shared by all the tests,
// while each test builds its own window. A slot ending in _data supplies the rows for the test of
// the same name.
class WindowUseTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test. The route is registered before the server starts, and the
    // address that Start returns becomes the base of the links given to the windows.
    void initTestCase() {
        LoadResources();
        QApplication::setApplicationName(QStringLiteral("quennet"));
        // One route answers both listings and file contents: the captured part after /items/
        // decides which. The handler captures nothing from the test, so it shares no state with
        // it.
        server_.server().Get(R"(/items/(.*))", [](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            if (id == "TOP!1") {
                res.set_content(NumberedListing(3, "f"), "text/xml");
            } else if (id == "MARKUP!1") {
                // The name is escaped for the XML, so after parsing it reads <b>x.txt, a file name
                // that looks like markup.
                res.set_content(ListingOf({{"m!1", "&lt;b&gt;x.txt"}}), "text/xml");
            } else if (id == "RUN!1") {
                res.set_content(ListingOf({{"s!1", "tool.sh"}, {"d!1", "launch.desktop"}}), "text/xml");
            } else {
                // An id that is no listing counts as a file, and its body contains the id, so
                // different files get different contents.
                res.set_content("content of " + id, "application/octet-stream");
            }
        });
        base_ = QString::fromStdString(server_.Start());
    }

    // Runs before each test and again before each data row. The windows are locals of the tests,
    // so they are gone before the table they were given is replaced.
    void init() {
        translations_ = std::make_unique<TranslationTable>();
    }

    void tabLeavesTheListAndLinksAreKeyboardStops() {
        auto dlg = MakeDialog();
        Show(*dlg);
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(dlg->fileList()->RowCount(), 3);
        // A table view can use Tab to step from cell to cell. Starting on row 0 leaves it cells to
        // step to, so the check below shows that Tab leaves the list instead.
        dlg->listView()->setFocus();
        dlg->listView()->setCurrentIndex(dlg->ViewIndex(0, kColumnName));
        QTest::keyClick(dlg->listView(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg->residEdit()));

        // Select All by Space; Enter on a link does nothing, Space follows it.
        QVERIFY(dlg->label(1012)->focusPolicy() & Qt::TabFocus);
        QTest::keyClick(dlg->label(1012), Qt::Key_Space);
        QVERIFY(dlg->fileList()->IsRowChecked(0) && dlg->fileList()->IsRowChecked(2));
        // Return and the keypad's Enter are different keys in Qt, so both are tried. This link
        // unticks the rows when followed, so rows that are still ticked prove that neither key
        // followed it.
        QTest::keyClick(dlg->label(1013), Qt::Key_Return);
        QTest::keyClick(dlg->label(1013), Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(dlg->fileList()->IsRowChecked(0) && dlg->fileList()->IsRowChecked(2));
        QTest::keyClick(dlg->label(1013), Qt::Key_Space);
        QVERIFY(!dlg->fileList()->IsRowChecked(0) && !dlg->fileList()->IsRowChecked(2));
        QVERIFY(dlg->isVisible());  // Enter did not close the window either
        // Each link is one Tab stop, and shows that it has the focus.
        dlg->label(1012)->setFocus(Qt::TabFocusReason);
        // Taken while the other link has the focus, so that the picture after the Tab can differ
        // through the focus.
        const QImage unfocused = dlg->label(1013)->grab().toImage();
        QTest::keyClick(dlg->label(1012), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg->label(1013)));
        QVERIFY(dlg->label(1013)->grab().toImage() != unfocused);
        QTest::keyClick(dlg->label(1013), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg->folderEdit()));
    }

    // The "opens" column also serves to find the link in the window, so it is filled in for the
    // row where nothing may open. "opened" says whether the key press should hand that address on.
    void helpAndAboutLinksOpenByKeyboard_data() {
        QTest::addColumn<bool>("about");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("opens");
        QTest::addColumn<bool>("opened");
        QTest::newRow("help, project page, Enter: nothing") << false << int(Qt::Key_Return)
                                                            << QStringLiteral(QUENNET_PROJECT_PAGE) << false;
        QTest::newRow("help, project page, Space")
            << false << int(Qt::Key_Space) << QStringLiteral(QUENNET_PROJECT_PAGE) << true;
        QTest::newRow("help, contact, Space")
            << false << int(Qt::Key_Space) << QStringLiteral("mailto:" QUENNET_CONTACT_EMAIL) << true;
        QTest::newRow("about, web address, Space")
            << true << int(Qt::Key_Space) << QStringLiteral("https://" QUENNET_MAKER_WEB) << true;
    }
    void helpAndAboutLinksOpenByKeyboard() {
        QFETCH(bool, about);
        QFETCH(int, key);
        QFETCH(QString, opens);
        QFETCH(bool, opened);
        // The parent is declared before the window, so the window is destroyed first. In the other
        // order the parent would delete its child and the unique_ptr would delete it a second
        // time.
        auto dlg = MakeDialog();
        std::unique_ptr<QDialog> window;
        if (about) {
            window = std::make_unique<CAboutDlg>(dlg.get());
        } else {
            // Held by its own type until OnInitDialog has been called, because a QDialog pointer
            // does not offer that method.
            auto help = std::make_unique<CHelpDlg>(dlg.get());
            help->OnInitDialog();
            window = std::move(help);
        }
        Show(*window);
        // Tab from the first stop until the link has the focus.
        LinkLabel* link = nullptr;
        // Compared as parsed addresses, not as strings. If several links had the same target, the
        // last one found would be used.
        for (LinkLabel* candidate : window->findChildren<LinkLabel*>())
            if (QUrl(candidate->target()) == QUrl(opens)) link = candidate;
        QVERIFY(link != nullptr);
        QVERIFY(QApplication::focusWidget() != nullptr);
        // Each Tab goes to the widget that has the focus at that moment. The limit of six makes a
        // link that cannot be reached fail the comparison below instead of looping forever.
        for (int i = 0; i < 6 && QApplication::focusWidget() != link; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(link));
        // Installed just before the key press, so the list holds what that press opened and
        // nothing from the setup.
        OpenedUrls urls;
        QTest::keyClick(link, Qt::Key(key));
        // The whole list is compared, so opening the address twice would fail as well as not
        // opening it.
        QCOMPARE(urls.urls, opened ? QList<QUrl>{QUrl(opens)} : QList<QUrl>{});
        QVERIFY(window->isVisible());
    }

    void onlyTheResizableWindowOffersMaximise() {
        auto dlg = MakeDialog();
        CHelpDlg help(dlg.get());
        CAboutDlg about(dlg.get());
        // The element type is spelled out because the two addresses have different types and no
        // common one could be deduced. Equal minimum and maximum sizes are what makes a window
        // fixed.
        for (QWidget* fixed : std::initializer_list<QWidget*>{&help, &about}) {
            QCOMPARE(fixed->minimumSize(), fixed->maximumSize());
            QVERIFY(!(fixed->windowFlags() & Qt::WindowMaximizeButtonHint));
        }
        QVERIFY(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(dlg->maximumWidth() > dlg->minimumWidth());
    }

    void spaceTicksSelectedRowsCtrlASelectsAll() {
        auto dlg = MakeDialog();
        Show(*dlg);
        QVERIFY(ListAndWait(*dlg));
        QTableView* view = dlg->listView();
        view->setFocus();
        view->setCurrentIndex(dlg->ViewIndex(0, kColumnName));
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);  // rows 0 and 1
        // The selection is rows 0 and 1 with the cursor on row 1, which is not ticked, so Space
        // ticks both. Row 2 is outside the selection and stays as it was.
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(dlg->fileList()->IsRowChecked(0) && dlg->fileList()->IsRowChecked(1));
        QVERIFY(!dlg->fileList()->IsRowChecked(2));
        // Selecting all changes no ticks: rows 0 and 1 are ticked and row 2 is not. That mixed
        // state shows below that one row decides for the whole selection, rather than each row
        // being flipped.
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view->selectionModel()->selectedRows().size(), 3);
        // The row under the cursor is ticked: Space unticks them all.
        QTest::keyClick(view, Qt::Key_Space);
        for (int32_t row = 0; row < 3; ++row) QVERIFY(!dlg->fileList()->IsRowChecked(row));
        // Now the row under the cursor is unticked, so the same key ticks all three.
        QTest::keyClick(view, Qt::Key_Space);
        for (int32_t row = 0; row < 3; ++row) QVERIFY(dlg->fileList()->IsRowChecked(row));
        // Space within a name being typed is part of the search, not a tick.
        QApplication::setKeyboardInputInterval(600000);  // however slowly this machine types
        // The letter begins the view's search by typing. With the interval at ten minutes, the
        // Space that follows still belongs to the same search, so the ticks must stay.
        QTest::keyClicks(view, QStringLiteral("f"));
        QTest::keyClick(view, Qt::Key_Space);
        for (int32_t row = 0; row < 3; ++row) QVERIFY(dlg->fileList()->IsRowChecked(row));
        QApplication::setKeyboardInputInterval(0);  // the search has ended: Space ticks again
        // The typed search may have moved the cursor, so a known row is selected before Space is
        // tried again.
        view->selectRow(1);
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(!dlg->fileList()->IsRowChecked(1));
        // The interval belongs to the whole application, so it is set back for the tests that
        // follow.
        QApplication::setKeyboardInputInterval(400);
        // In an edit Ctrl+A is the edit's own.
        QTest::keyClick(dlg->residEdit(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(dlg->residEdit()->selectedText(), dlg->residEdit()->text());
    }

    void skipFindsTheFilesAlreadyThereAndRemembersTheChoice() {
        QTemporaryDir dest, config;
        // The window gets a pointer to this object, so it is declared before the window and
        // outlives it. The temporary directory with the file is declared earlier still.
        QSettings settings(config.filePath(QStringLiteral("q.ini")), QSettings::IniFormat);
        auto dlg = MakeDialog(dest.path(), &settings);
        QVERIFY(ListAndWait(*dlg));
        for (int32_t row = 0; row < 3; ++row) dlg->fileList()->SetRowChecked(row, true);
        dlg->OnBnClickedStart();
        // The downloads need the event loop, which this macro keeps running while it tries again,
        // for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().CountInState(kCompleted), 3, 10000);

        // Listed again and started with skip: the same three files are there
        // (the listing gives no sizes, so a HEAD tells each one's).
        dlg->SetExistingFiles(ExistingFiles::kSkip);
        // Read while the window is still open: the choice is stored when it is made, not when the
        // window closes.
        QCOMPARE(settings.value(QStringLiteral("whenFileIsThere")).toString(), QStringLiteral("skip"));
        QVERIFY(ListAndWait(*dlg));
        for (int32_t row = 0; row < 3; ++row) dlg->fileList()->SetRowChecked(row, true);
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().CountInState(kCompleted), 3, 10000);
        // Skipped files count as completed too, so the count of 3 cannot tell a skip from a second
        // download. The flag, the status text and the zero amount done can.
        for (int32_t row = 0; row < 3; ++row) {
            QVERIFY(dlg->table().AlreadyThere(row));
            QCOMPARE(dlg->fileList()->CellText(row, kColumnStatus), QStringLiteral("Already there"));
            QCOMPARE(dlg->fileList()->CellText(row, kColumnDone), QStringLiteral("0.0 KB"));
        }
        // This name would appear if the run had made numbered copies instead of skipping.
        QVERIFY(!QFileInfo::exists(dest.filePath(QStringLiteral("f0(1).txt"))));
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 already there"), 5000);

        // A new window takes the choices from the settings; a count that is no choice is not taken.
        dlg->SetFilesAtOnce(16);
        // The first window is gone before the next is built, so the choices can reach the new one
        // only through the settings.
        dlg.reset();
        auto again = MakeDialog(dest.path(), &settings);
        QCOMPARE(again->run().settings().existing, ExistingFiles::kSkip);
        QCOMPARE(again->run().settings().filesAtOnce, 16);
        // 1000 is not among the counts offered, which are 1, 2, 4, 8 and 16, so the window falls
        // back to 2 although the settings hold a number.
        settings.setValue(QStringLiteral("filesAtOnce"), 1000);
        again = MakeDialog(dest.path(), &settings);
        QCOMPARE(again->run().settings().filesAtOnce, 2);
    }

    void openingCompletedFilesAndTheDownloadFolder() {
        auto dlg = MakeDialog();
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        QVERIFY(ListAndWait(*dlg));
        // Row 1 is left unticked on purpose: it is the row that was never downloaded when opening
        // is tried below.
        dlg->fileList()->SetRowChecked(0, true);
        dlg->fileList()->SetRowChecked(2, true);
        dlg->OnBnClickedStart();
        // The casts give both sides the same type, which QCOMPARE requires.
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().State(2), uint8_t(kCompleted), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().State(0), uint8_t(kCompleted), 10000);
        OpenedUrls opened;
        Show(*dlg);
        const QRect row0 = dlg->listView()->visualRect(dlg->ViewIndex(0, kColumnName));
        // A double click: a click, then the second press as a double click.
        QTest::mouseClick(dlg->listView()->viewport(), Qt::LeftButton, {}, row0.center());
        // Although a single click came first, one address is expected from the pair, so a click
        // alone must not open the file.
        QTest::mouseDClick(dlg->listView()->viewport(), Qt::LeftButton, {}, row0.center());
        dlg->OnOpenRow(1);  // not downloaded: nothing
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dest.filePath(QStringLiteral("f0.txt")))});

        // A completed file that now leads outside the destination is not opened.
        QFile::remove(dest.filePath(QStringLiteral("f2.txt")));
        QTemporaryDir elsewhere;
        QFile outside(elsewhere.filePath(QStringLiteral("outside.txt")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        // The row stays completed and the name in the destination exists, but it now links to a
        // file in another directory. The refusal must therefore come from looking at where the
        // path leads when it is opened.
        QVERIFY(QFile::link(outside.fileName(), dest.filePath(QStringLiteral("f2.txt"))));
        dlg->OnOpenRow(2);
        QCOMPARE(opened.urls.size(), 1);

        // The context menu: "Open Download Folder", the check item "Start the next
        // file at once", the choice of what to do with a file already there (one
        // of three, the default ticked), "Retry Failed Files", then the About
        // entry after a separator.
        QStringList texts, choices;
        // Set up before the event is sent, because sending it does not return until the menu has
        // closed. The timer fires inside the menu's own event loop, where the menu can be read and
        // then dismissed.
        QTimer::singleShot(50, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without a menu both lists stay empty and the comparisons below fail.
            if (!menu) return;
            for (QAction* action : menu->actions()) {
                // Writes each entry as text: "-" for a separator and " [ ]" after an item that can
                // be checked, whatever its present state.
                texts << (action->isSeparator() ? QStringLiteral("-")
                                                : action->text() + (action->isCheckable() ? QStringLiteral(" [ ]") : QString()));
                if (QMenu* sub = action->menu()) {
                    // The entries of both submenus go into one list, "(x)" marking the chosen one.
                    // A " !" would mark an entry outside an exclusive group, and since the
                    // expected texts have none, each entry must belong to one.
                    for (QAction* choice : sub->actions())
                        choices << choice->text() + (choice->isChecked() ? QStringLiteral(" (x)") : QStringLiteral(" ( )")) +
                                       (choice->actionGroup() && choice->actionGroup()->isExclusive() ? QString() : QStringLiteral(" !"));
                }
            }
            // The first entry is the one that opens the download folder. Closing the menu
            // afterwards ends its event loop and lets the sending of the event return.
            menu->actions().first()->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(dlg.get(), &event);
        QCOMPARE(texts, (QStringList{QStringLiteral("Open Download Folder"), QStringLiteral("Start the next file at once [ ]"),
                                     QStringLiteral("When a File Is Already There"), QStringLiteral("Files at Once"),
                                     QStringLiteral("Retry Failed Files"),
                                     QStringLiteral("-"), QStringLiteral("About Quennet(&A)...")}));
        QCOMPARE(choices, (QStringList{QStringLiteral("Numbered Copy (x)"), QStringLiteral("Skip ( )"),
                                       QStringLiteral("Update ( )"), QStringLiteral("1 ( )"), QStringLiteral("2 (x)"),
                                       QStringLiteral("4 ( )"), QStringLiteral("8 ( )"), QStringLiteral("16 ( )")}));
        // One address from the double click on f0.txt, one from the menu. The refused f2.txt added
        // none.
        QCOMPARE(opened.urls.size(), 2);
        QCOMPARE(opened.urls.last(), QUrl::fromLocalFile(dest.path()));
    }

    void aNumberedCopyTellsAndOpensItsSavedName() {
        auto dlg = MakeDialog();
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        // Lists, ticks everything and downloads, so that it can be run twice into the same folder.
        // It reports by its return value because QVERIFY leaves with a plain return, which does
        // not fit a lambda that returns bool.
        const auto runAll = [&] {
            if (!ListAndWait(*dlg)) return false;
            dlg->OnNMClickSelectAll();
            dlg->OnBnClickedStart();
            return QTest::qWaitFor([&] { return dlg->table().CountInState(kCompleted) == 3; }, 10000);
        };
        QVERIFY(runAll());
        const QModelIndex name = dlg->fileList()->index(0, kColumnName);
        QCOMPARE(name.data(Qt::ToolTipRole).toString(), QStringLiteral("f0.txt"));
        // f0.txt is there: the second copy gets a number, and the row says which.
        QVERIFY(QFile::remove(dest.filePath(QStringLiteral("f1.txt"))));
        // Only f1.txt was removed, so this run meets both cases: f0.txt is taken and becomes
        // f0(1).txt, while f1.txt is free again and keeps its name.
        QVERIFY(runAll());
        // The index is fetched anew because the folder was listed again after the first one was
        // taken.
        QCOMPARE(dlg->fileList()->index(0, kColumnName).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("f0.txt\nSaved as f0(1).txt"));
        QCOMPARE(dlg->fileList()->index(1, kColumnName).data(Qt::ToolTipRole).toString(), QStringLiteral("f1.txt"));
        QVERIFY(QFileInfo(dest.filePath(QStringLiteral("f0(1).txt"))).isFile());
        OpenedUrls opened;
        // Row 0 is listed as f0.txt, and a file of that name exists from the first run, so this
        // shows that the row opens the copy it saved itself.
        dlg->OnOpenRow(0);
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dest.filePath(QStringLiteral("f0(1).txt")))});
    }

    void filesThatWouldRunAreShownInTheirFolder() {
        auto dlg = MakeDialog(QString(), nullptr, QStringLiteral("RUN!1"));
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        QVERIFY(ListAndWait(*dlg));
        QCOMPARE(dlg->fileList()->RowCount(), 2);
        dlg->OnNMClickSelectAll();
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().State(0), uint8_t(kCompleted), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().State(1), uint8_t(kCompleted), 10000);
        OpenedUrls opened;
        dlg->OnOpenRow(0);
        dlg->OnOpenRow(1);
        // The canonical path is expected because the temporary directory may itself be reached
        // through a symbolic link. Two openings give the folder twice, and neither file's own
        // address.
        const QUrl folder = QUrl::fromLocalFile(QDir(dest.path()).canonicalPath());
        QCOMPARE(opened.urls, (QList<QUrl>{folder, folder}));
    }

    void rememberedBetweenRuns() {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("Quennet.conf")), QSettings::IniFormat);
        {
            auto dlg = MakeDialog(QString(), &settings);
            QCOMPARE(dlg->residEdit()->text(), base_ + QStringLiteral("/redir?resid=TOP!1"));  // defaults first
            dlg->residEdit()->setText(QStringLiteral("ABC!12"));
            dlg->folderEdit()->setText(dir.path());
            // Closing the window this way is what stores the two fields, so the settings are read
            // after it.
            dlg->reject();
        }
        QCOMPARE(settings.value(QStringLiteral("resid")).toString(), QStringLiteral("ABC!12"));
        QCOMPARE(settings.value(QStringLiteral("downloadFolder")).toString(), dir.path());
        {
            // What the application object hands on; empty fields are not stored.
            auto dlg = MakeDialog(dir.path(), &settings);
            QCOMPARE(dlg->folderEdit()->text(), dir.path());
            // The stored link must survive this: the check below still expects ABC!12 after a
            // window was closed with an empty edit.
            dlg->residEdit()->clear();
            dlg->reject();
        }
        QCOMPARE(settings.value(QStringLiteral("resid")).toString(), QStringLiteral("ABC!12"));
        // "Start the next file at once" is off at first and kept once chosen.
        {
            auto dlg = MakeDialog(dir.path(), &settings);
            QVERIFY(!dlg->handOutAtOnce());
            // The change is made in one window and looked for in another, so it has to pass
            // through the settings.
            dlg->SetHandOutAtOnce(true);
            dlg->reject();
        }
        QVERIFY(MakeDialog(dir.path(), &settings)->handOutAtOnce());
    }

    void folderBrowserStartsAtTheDestination_data() {
        QTest::addColumn<bool>("exists");
        QTest::newRow("existing folder") << true;
        QTest::newRow("no such folder: home") << false;
    }
    void folderBrowserStartsAtTheDestination() {
        QFETCH(bool, exists);
        QTemporaryDir dest;
        auto dlg = MakeDialog();
        Show(*dlg);
        // The second path lies below the temporary directory but is never created, so the browser
        // has to start at the home directory.
        const QString typed = exists ? dest.path() : dest.filePath(QStringLiteral("not/there"));
        dlg->folderEdit()->setText(typed);
        QTest::mouseClick(dlg->button(1016), Qt::LeftButton);
        // The browser is a child of the window and not modal, so the click returns at once and the
        // test can go on to examine it.
        auto* browser = dlg->findChild<QFileDialog*>();
        QVERIFY(browser && browser->isVisible());
        QVERIFY(!browser->isModal());
        QCOMPARE(browser->windowTitle(), QStringLiteral("Please Select a Folder..."));
        // Both sides are made canonical, so symbolic links in the path to the temporary or home
        // directory make no difference.
        QCOMPARE(QDir(browser->directory()).canonicalPath(),
                 exists ? QDir(dest.path()).canonicalPath() : QDir::home().canonicalPath());
        // Cancel closes it and changes nothing.
        const auto buttons = browser->findChildren<QPushButton*>();
        auto cancel = std::find_if(buttons.begin(), buttons.end(),
                                   [](QPushButton* b) { return b->text() == QLatin1String("Cancel"); });
        QVERIFY(cancel != buttons.end());
        QTest::mouseClick(*cancel, Qt::LeftButton);
        // After Cancel the browser may be deleted or just hidden, perhaps a little later, so
        // either state is accepted and the check is repeated.
        QTRY_VERIFY(dlg->findChild<QFileDialog*>() == nullptr || !dlg->findChild<QFileDialog*>()->isVisible());
        QCOMPARE(dlg->folderEdit()->text(), typed);
    }

    void resizingGivesTheListTheRoom() {
        auto dlg = MakeDialog();
        Show(*dlg);
        const QSize smallest = dlg->minimumSize();
        QCOMPARE(dlg->size(), smallest);
        // QRect's right and bottom lie one pixel inside the true edge, so each gap comes out one
        // too large. That does no harm, as gaps are only compared with gaps measured the same way.
        auto gapToCorner = [&](QWidget* w) { return QPoint(dlg->width() - w->geometry().right(), dlg->height() - w->geometry().bottom()); };
        const QPoint start = gapToCorner(dlg->button(1008));
        const QRect list = dlg->listView()->geometry(), resid = dlg->residEdit()->geometry();
        const QRect folder = dlg->folderEdit()->geometry();
        const QPoint help = dlg->button(1020)->pos(), residLabel = dlg->label(-1)->pos();
        const int nameColumn = dlg->listView()->columnWidth(kColumnName);

        // The window grows by 300 in width and 200 in height, and the checks below tell who gets
        // it: the list takes both, the name column all 300 of the width, and the type column none.
        dlg->resize(smallest + QSize(300, 200));
        QCOMPARE(dlg->listView()->size(), list.size() + QSize(300, 200));
        QCOMPARE(dlg->listView()->columnWidth(kColumnName), nameColumn + 300);
        QCOMPARE(dlg->listView()->columnWidth(kColumnType), 70);
        QCOMPARE(gapToCorner(dlg->button(1008)), start);  // Start keeps to the bottom right corner
        QCOMPARE(dlg->residEdit()->width(), resid.width() + 300);
        QCOMPARE(dlg->button(1020)->pos(), help + QPoint(300, 0));
        QCOMPARE(dlg->label(-1)->pos(), residLabel);
        QCOMPARE(dlg->folderEdit()->width(), folder.width() + 300);  // the destination edit widens
        // The window is 200 higher, so the edit must have moved down by 200 for its distance from
        // the bottom to stay the same.
        QCOMPARE(dlg->height() - dlg->folderEdit()->y(), smallest.height() - folder.y());  // and keeps to the bottom
        QVERIFY(dlg->statusLine()->geometry().top() > dlg->button(1008)->geometry().bottom());

        // Going back must restore the exact geometry, so that repeated resizing cannot add up
        // small errors.
        dlg->resize(smallest);
        QCOMPARE(dlg->listView()->geometry(), list);
        QCOMPARE(dlg->listView()->columnWidth(kColumnName), nameColumn);
        // Long texts can be read whole.
        dlg->folderEdit()->setText(QStringLiteral("/a/very/long/path/") + QString(200, QLatin1Char('x')));
        QCOMPARE(dlg->folderEdit()->toolTip(), dlg->folderEdit()->text());
    }

    void markupInTextsIsShownAsWritten() {
        // A translation and a listing whose texts look like markup.
        QTemporaryDir dir;
        QFile language(dir.filePath(QStringLiteral("Language.xml")));
        QVERIFY(language.open(QIODevice::WriteOnly));
        language.write("<translates>"
                       "<Item><original>Download to:</original><translate>&lt;b&gt;Falsch&lt;/b&gt;</translate></Item>"
                       "<Item><original>Wrong resid or URL.</original><translate>&lt;b&gt;Falsch&lt;/b&gt;</translate></Item>"
                       "</translates>");
        // Closed before the window is built, so that the text is written out when the window reads
        // the file.
        language.close();
        // Built directly because MakeDialog always names a language file of its own. The members
        // left out, the folder and the settings, take their defaults.
        CQuennetDlg dlg(AppObjects{*translations_, base_.toStdU16String(),
                                   base_ + QStringLiteral("/redir?resid=MARKUP!1"), language.fileName()});
        const QString bold = QStringLiteral("<b>Falsch</b>");
        QCOMPARE(dlg.label(1023)->text(), bold);
        QCOMPARE(dlg.label(1023)->textFormat(), Qt::PlainText);
        {
            // Must exist before the listing is tried, since the message box would otherwise wait
            // for a person. The block ends it before the listing that should succeed.
            test::BoxAnswerer box(QMessageBox::Ok);
            dlg.residEdit()->setText(QStringLiteral("no folder in this"));
            QVERIFY(ListAndWait(dlg));
            QCOMPARE(box.texts, QStringList{bold});
            QCOMPARE(box.caption, QStringLiteral("Quennet"));
            QCOMPARE(box.format, Qt::PlainText);
        }
        dlg.residEdit()->setText(base_ + QStringLiteral("/redir?resid=MARKUP!1"));
        QVERIFY(ListAndWait(dlg));
        const QModelIndex name = dlg.fileList()->index(0, kColumnName);
        QCOMPARE(name.data().toString(), QStringLiteral("<b>x.txt"));
        const QString tip = name.data(Qt::ToolTipRole).toString();
        // A tooltip has no text format to set, and Qt guesses from the text whether it is markup.
        // The name is therefore escaped here, unlike in the cell.
        QVERIFY2(tip.contains(QStringLiteral("&lt;b&gt;x.txt")), qPrintable(tip));
        // Renders the tooltip as rich text and reads back the plain text, which is what a person
        // would see.
        QTextDocument shown;
        shown.setHtml(tip);
        QCOMPARE(shown.toPlainText(), QStringLiteral("<b>x.txt"));
        // The edits' tooltips too.
        dlg.folderEdit()->setText(QStringLiteral("/tmp/<b>x</b>"));
        shown.setHtml(dlg.folderEdit()->toolTip());
        QCOMPARE(shown.toPlainText(), QStringLiteral("/tmp/<b>x</b>"));
    }

    void droppedLinksFillTheResidEdit_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // empty: the edit keeps its text
        QTest::newRow("web link") << QStringLiteral("https://example.org/redir?resid=ABC!5") << QString()
                                  << QStringLiteral("https://example.org/redir?resid=ABC!5");
        // The first line is "  ABC!7 " and loses its surrounding spaces. The second line must not
        // reach the edit.
        QTest::newRow("text, first line only") << QString() << QStringLiteral("  ABC!7 \nrm -rf /") << QStringLiteral("ABC!7");
        QTest::newRow("local file: not taken") << QStringLiteral("file:///etc/passwd") << QString() << QString();
    }
    void droppedLinksFillTheResidEdit() {
        QFETCH(QString, url);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        auto dlg = MakeDialog();
        Show(*dlg);
        const QString before = dlg->residEdit()->text();
        QMimeData data;
        // Only the formats a row fills in are set, so each row tests a single kind of drop.
        if (!url.isEmpty()) data.setUrls({QUrl(url)});
        if (!text.isEmpty()) data.setText(text);
        // The point lies over the list, but the events go straight to the window itself.
        const QPoint at = dlg->listView()->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &enter);
        QCOMPARE(enter.isAccepted(), !expected.isEmpty());
        // Sent even when the enter event was refused, so the drop handler must turn away a local
        // file on its own.
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &drop);
        QCOMPARE(dlg->residEdit()->text(), expected.isEmpty() ? before : expected);
        QCOMPARE(dlg->fileList()->RowCount(), 0);  // a drop fills the edit, nothing more
    }

private:
    // The defaults give the listing of three files, no folder and no settings. A settings object
    // passed in must outlive the window, which works through the pointer.
    std::unique_ptr<CQuennetDlg> MakeDialog(const QString& folder = QString(), QSettings* settings = nullptr,
                                            const QString& resid = QStringLiteral("TOP!1")) {
        // No language file of this name is expected, so the texts stay in English, as the tests
        // compare them.
        return std::make_unique<CQuennetDlg>(AppObjects{*translations_, base_.toStdU16String(),
                                                        base_ + QStringLiteral("/redir?resid=") + resid,
                                                        QStringLiteral("./no-Language.xml"), folder, settings});
    }
    // Keyboard focus needs an active window, so this waits until it is. The QVERIFY leaves only
    // this function: on failure the test is marked failed, but its remaining lines still run.
    static void Show(QWidget& window) {
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    test::LoopbackServer server_;
    // Holds no slash at the end, as the paths appended to it begin with one. Set in initTestCase
    // and not changed afterwards.
    QString base_;
    std::unique_ptr<TranslationTable> translations_;
};

// Makes a QApplication and runs the class. The .moc file has to be included after the classes
// because those with Q_OBJECT are defined in this source file, not in a header.
QTEST_MAIN(WindowUseTest)
#include "WindowUseTest.moc"
