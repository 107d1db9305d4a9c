// The windows, driven as a user would, offscreen, against a real storage
// service on 127.0.0.1.
#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../support/LoopbackServer.h"
#include "ModalAnswerers.h"
#include "ServiceAnswers.h"
#include "CAboutDlg.h"
#include "CHelpDlg.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "DialogUnits.h"
#include "WindowDriving.h"
#include "FileListModel.h"

using namespace quennet;
using quennet::test::AnswerSlowly;
using quennet::test::BoxAnswerer;
using quennet::test::ListAndWait;
using quennet::test::ListingOf;

// Drives the main dialog through its own buttons, edits and slots and checks what the window, the
// item table and the disk then show. Most tests build a fresh dialog with MakeDialog and list
// three small items from a loopback HTTP server started once for the class; the last one runs a
// separate share server process instead. Listing and downloading go on while the event loop runs,
// so tests wait for a state before they act on it. The fixture's temporary directory is the
// current directory, which is where the relative language file path leads.
class DialogTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test. The routes are set before Start, whose return value
    // becomes the base address that MakeDialog puts into each dialog.
    void initTestCase() {
        LoadResources();
        QApplication::setApplicationName(QStringLiteral("quennet"));
        server_.server().Get(R"(/items/(.*))", [](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            if (id == "TOP!1") {
                // The tests address rows by position, so this order matters: row 0 is a.txt, row 1
                // the slow b.bin, row 2 c.txt. Adding or moving an item here shifts those numbers
                // and the expected count of 3.
                res.set_content(ListingOf({{"A!1", "a.txt"}, {"B!1", "b.bin"}, {"C!1", "c.txt"}}), "text/xml");
            } else if (id == "A!1" || id == "C!1") {
                // The body carries the id, not the file name, so a test can tell from a saved file
                // which item it was fetched from.
                res.set_content("content of " + id, "application/octet-stream");
            } else if (id == "B!1") {
                // Sent slowly so that a test can see row 1 as "Downloading" and act while the
                // transfer still runs. The 2000000 bytes are checked again as the size of the
                // saved b.bin.
                AnswerSlowly(res, 2000000, 'b', 100000);
            } else {
                res.status = 404;
            }
        });
        base_ = server_.Start();
        QVERIFY(cwd_.isValid());
        // Language.xml is written, removed and looked up by relative path, so this keeps it inside
        // the temporary directory instead of wherever the test was launched.
        QDir::setCurrent(cwd_.path());
    }

    // Qt Test calls this before each test function. Without the removal, the file written by
    // translatedControls would still be there for the tests after it, which expect the built-in
    // English texts.
    void init() {
        QFile::remove(QStringLiteral("Language.xml"));
        translations_ = std::make_unique<TranslationTable>();
    }

    void layoutAndTexts() {
        auto dlg = MakeDialog();
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Quennet"));
        QCOMPARE(dlg->button(1000)->text(), QStringLiteral("Get File List"));
        QCOMPARE(dlg->label(1021)->text(), QStringLiteral("Visit: <a href=\"#\">Software Home Page</a>"));
        // Pixel widths in column order, matched one to one with the headers below. They add up to
        // 730, the width the viewport must offer at the smallest window size.
        const int widths[] = {30, 310, 70, 80, 80, 90, 70};
        const char* headers[] = {"", "File Name", "File Type", "Done", "Speed", "Status", "Size"};
        QCOMPARE(dlg->fileList()->columnCount(), 7);
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(dlg->listView()->columnWidth(c), widths[c]);
            QCOMPARE(dlg->fileList()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                     QString::fromLatin1(headers[c]));
        }
        QVERIFY(dlg->listView()->showGrid());
        QCOMPARE(dlg->listView()->selectionBehavior(), QAbstractItemView::SelectRows);
        // The template's size (with the status line under it) and the Size column's room is the
        // smallest; the window may grow. There every column is seen whole, without scrolling.
        QCOMPARE(dlg->size(), dlg->minimumSize());
        // Converts the template's dialog units to pixels with the dialog's own font, so the
        // expected size follows the font in use. The extra width is the Size column's 70 pixels.
        const DialogUnits du(dlg->font());
        QCOMPARE(dlg->minimumSize(), QSize(du.x(CQuennetDlg::kWidthUnits) + widths[kColumnSize],
                                           du.y(CQuennetDlg::kHeightUnits)));
        int allColumns = 0;
        for (int width : widths) allColumns += width;
        dlg->show();
        // The layout gives the viewport its real width only once the window is shown, so the width
        // is measured after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QVERIFY2(dlg->listView()->viewport()->width() >= allColumns,
                 qPrintable(QString::number(dlg->listView()->viewport()->width())));
        dlg->hide();
        QVERIFY(dlg->maximumWidth() > dlg->minimumWidth() && dlg->maximumHeight() > dlg->minimumHeight());
        QCOMPARE(dlg->residEdit()->text(), QString::fromStdString(base_) + QStringLiteral("/redir?resid=TOP!1"));
        QVERIFY(!dlg->folderEdit()->text().isEmpty());
        // Tab order is the template order: Get File List first, then the list (after its filter), then the resid edit.
        auto nextStop = [](QWidget* w) {
            // Steps at least once, then passes over widgets that Tab doesn't stop at, such as
            // plain labels, which are in Qt's focus chain as well.
            do w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            return w;
        };
        QCOMPARE(nextStop(dlg->button(1000)), static_cast<QWidget*>(dlg->filterEdit()));
        QCOMPARE(nextStop(dlg->filterEdit()), static_cast<QWidget*>(dlg->listView()));
    }

    void enterDoesNothingEscapeCloses() {
        auto dlg = MakeDialog();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->residEdit()->setFocus();
        // A QDialog passes Return on to its default button if it has one; the window still being
        // visible shows that the key didn't accept the dialog.
        QTest::keyClick(dlg->residEdit(), Qt::Key_Return);
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->fileList()->RowCount(), 0);  // nor did it press a button
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
    }

    void doubleClickClearsOnlyTheResidEdit() {
        auto dlg = MakeDialog();
        dlg->show();
        QTest::mouseDClick(dlg->residEdit(), Qt::LeftButton);
        QCOMPARE(dlg->residEdit()->text(), QString());
        // Taken before the double click, so the comparison shows that the folder edit, unlike the
        // resid edit, keeps its text.
        const QString folder = dlg->folderEdit()->text();
        QTest::mouseDClick(dlg->folderEdit(), Qt::LeftButton);
        QCOMPARE(dlg->folderEdit()->text(), folder);
    }

    void translatedControls() {
        // Has to come before MakeDialog, because the title and controls are checked straight after
        // construction. The link's entry is keyed by its plain text without the markup, and its
        // translation ends up wholly inside the link.
        WriteLanguageFile({{"Quennet", "Ordner laden"},
                           {"Start", "START"},  // differs only in case: not applied
                           {"Stop", "Anhalten"},
                           {"Visit: Software Home Page", "Zur Homepage"},
                           {"File Name", "Dateiname"},
                           {"HELP_TEXT", "help_text"},
                           {"Close", "Schließen"}});
        auto dlg = MakeDialog();
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Quennet - Ordner laden"));
        QCOMPARE(dlg->button(1008)->text(), QStringLiteral("Start"));
        QCOMPARE(dlg->button(1009)->text(), QStringLiteral("Anhalten"));
        QCOMPARE(dlg->label(1021)->text(), QStringLiteral("<a href=\"#\">Zur Homepage</a>"));
        QCOMPARE(dlg->fileList()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Dateiname"));
        // HELP_TEXT translated to itself in another case: the built-in text; Close translated.
        dlg->OnBnClickedHelp();
        // The help window is found as a child of the dialog, so it is also destroyed with it and
        // needs no cleanup here.
        const auto helps = dlg->findChildren<CHelpDlg*>();
        QCOMPARE(helps.size(), 1);
        QCOMPARE(helps[0]->helpText()->text(), CHelpDlg::BuiltInHelpText());
        QCOMPARE(helps[0]->closeButton()->text(), QStringLiteral("Schließen"));
        QCOMPARE(helps[0]->windowTitle(), QStringLiteral("Quennet - Help"));
    }

    void helpWindows() {
        auto dlg = MakeDialog();
        // Each call opens a further window rather than raising the one already open, hence three
        // children afterwards.
        for (int i = 0; i < 3; ++i) dlg->OnBnClickedHelp();
        const auto helps = dlg->findChildren<CHelpDlg*>();
        QCOMPARE(helps.size(), 3);
        QCOMPARE(CHelpDlg::BuiltInHelpText().size(), 246);
        QVERIFY(CHelpDlg::BuiltInHelpText().startsWith(QStringLiteral("What is `resid`?\n\nWhen")));
        QCOMPARE(helps[0]->helpText()->text(), CHelpDlg::BuiltInHelpText());
        QCOMPARE(helps[0]->closeButton()->text(), QStringLiteral("Close"));
        QVERIFY(!helps[0]->isModal());
        // The pointer is read again right after the click, so the Close button must not delete the
        // window at once; hiding it is enough.
        QTest::mouseClick(helps[0]->closeButton(), Qt::LeftButton);
        QVERIFY(!helps[0]->isVisible());
        // Declared after its parent dialog, so it is destroyed first and the parent doesn't delete
        // an object that lives on the stack.
        CAboutDlg about(dlg.get());
        QCOMPARE(about.contactLine()->text(), QStringLiteral("Email: ") + QStringLiteral(QUENNET_CONTACT_EMAIL));
    }

    void listSelectAndDownload() {
        auto dlg = MakeDialog();
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        dlg->OnNMClickSelectAll();  // an empty list: nothing happens
        QTest::mouseClick(dlg->button(1000), Qt::LeftButton);
        // The click returns while the listing is still running. This keeps the event loop going
        // until it has ended, for 30 seconds at the longest.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isListing(), 30000);
        FileListModel* list = dlg->fileList();
        QCOMPARE(list->RowCount(), 3);
        QCOMPARE(dlg->table().rowCount(), 3);
        QCOMPARE(list->CellText(0, kColumnName), QStringLiteral("a.txt"));
        QCOMPARE(list->CellText(1, kColumnType), QStringLiteral("bin"));
        QVERIFY(!list->IsRowChecked(0));
        // From here the ticks go: all three, inverted to none, inverted back to all three, then
        // row 1 taken out. Rows 0 and 2 remain, so the slow b.bin isn't fetched in this test.
        dlg->OnNMClickSelectAll();
        QVERIFY(list->IsRowChecked(0) && list->IsRowChecked(2));
        dlg->OnNMClickInverseSelection();
        QVERIFY(!list->IsRowChecked(0) && !list->IsRowChecked(1));
        dlg->OnNMClickInverseSelection();
        QVERIFY(list->IsRowChecked(1));
        list->SetRowChecked(1, false);
        // The view's check box goes through the model too.
        QCOMPARE(list->data(list->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));

        QTest::mouseClick(dlg->button(1008), Qt::LeftButton);
        // The two rows may finish in either order, as each wait also passes if its row is already
        // done. Row 1 was not ticked and must keep an empty status.
        QTRY_COMPARE_WITH_TIMEOUT(list->CellText(2, kColumnStatus), QStringLiteral("Completed"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(list->CellText(0, kColumnStatus), QStringLiteral("Completed"), 10000);
        QCOMPARE(list->CellText(1, kColumnStatus), QString());
        QCOMPARE(list->textColor(), QColor(0, 44, 4));
        std::ifstream in((dest.path() + QStringLiteral("/a.txt")).toStdString());
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        QCOMPARE(QString::fromStdString(content), QStringLiteral("content of A!1"));

        // Start again with only completed rows ticked: the message says so.
        BoxAnswerer answer(QMessageBox::Ok);
        QTest::mouseClick(dlg->button(1008), Qt::LeftButton);
        QCOMPARE(answer.text, QStringLiteral("Please Check some files which is not completed."));
        QCOMPARE(answer.caption, QStringLiteral("Quennet"));
    }

    void startNextAtOnceReadsTheFolderAsTypedThen() {
        // With "Start the next file at once" a worker goes on with the next
        // row on its own thread; the folder is still read as the user has
        // typed it when that file starts.
        auto dlg = MakeDialog();
        QTemporaryDir first, second;
        dlg->folderEdit()->setText(first.path());
        dlg->SetHandOutAtOnce(true);
        // With a single file at a time, row 2 can't start until row 1 is finished, which leaves
        // time to change the folder in between.
        dlg->run().SetFilesAtOnce(1);
        QVERIFY(ListAndWait(*dlg));
        dlg->fileList()->SetRowChecked(1, true);  // the slow one
        dlg->fileList()->SetRowChecked(2, true);
        dlg->OnBnClickedStart();
        // The folder may only change once row 1 is under way; changed earlier, b.bin could land in
        // the second directory too.
        QTRY_COMPARE_WITH_TIMEOUT(dlg->fileList()->CellText(1, kColumnStatus), QStringLiteral("Downloading"), 5000);
        dlg->folderEdit()->setText(second.path());
        QTRY_COMPARE_WITH_TIMEOUT(dlg->fileList()->CellText(2, kColumnStatus), QStringLiteral("Completed"), 10000);
        // Needs no wait of its own: row 2 is complete, and it could only begin after row 1 had
        // ended.
        QCOMPARE(dlg->fileList()->CellText(1, kColumnStatus), QStringLiteral("Completed"));
        QVERIFY(QFileInfo(first.path() + QStringLiteral("/b.bin")).size() == 2000000);
        QVERIFY(QFileInfo::exists(second.path() + QStringLiteral("/c.txt")));
        QVERIFY(!QFileInfo::exists(first.path() + QStringLiteral("/c.txt")));
        dlg->SetHandOutAtOnce(false);
    }

    void newListingWhileDownloadingAsksFirst() {
        auto dlg = MakeDialog();
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        QVERIFY(ListAndWait(*dlg));
        dlg->fileList()->SetRowChecked(1, true);  // the slow one
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->fileList()->CellText(1, kColumnStatus), QStringLiteral("Downloading"), 5000);
        {
            // The inner scope ends this answerer before the one that says Yes is made. After No,
            // the running transfer must be untouched, so row 1 is still downloading.
            BoxAnswerer no(QMessageBox::No);
            QVERIFY(ListAndWait(*dlg));
            QCOMPARE(no.caption, QStringLiteral("Are You Sure?"));
            QCOMPARE(dlg->table().State(1), uint8_t(kDownloading));
        }
        {
            // Yes: the transfer is abandoned, its worker ends, then the new list comes.
            BoxAnswerer yes(QMessageBox::Yes);
            QVERIFY(ListAndWait(*dlg));
            QCOMPARE(yes.caption, QStringLiteral("Are You Sure?"));
        }
        QCOMPARE(dlg->run().workerCount(), 0);
        QCOMPARE(dlg->fileList()->RowCount(), 3);
        // The new list has the same three items, so the row count alone proves little. The state
        // back at listed shows that row 1 is a fresh row and not the abandoned one.
        QCOMPARE(dlg->table().State(1), uint8_t(kListed));
        QVERIFY(dlg->run().stopped());
    }

    void closingWhileTransfersRun() {
        auto dlg = MakeDialog();
        QTemporaryDir dest;
        dlg->folderEdit()->setText(dest.path());
        QVERIFY(ListAndWait(*dlg));
        dlg->fileList()->SetRowChecked(1, true);
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->fileList()->CellText(1, kColumnStatus), QStringLiteral("Downloading"), 5000);
        dlg->reject();  // waits for the worker, carrying out its cell changes meanwhile
        // Checked without a retry, because reject itself has to return only after the worker has
        // ended. The interrupted row is left as failed.
        QCOMPARE(dlg->run().workerCount(), 0);
        QCOMPARE(dlg->table().State(1), uint8_t(kFailed));
        // Destroys the dialog while the destination directory still exists; at the end of the
        // scope the directory, declared later, would go first.
        dlg.reset();
    }

    void fullFlowAgainstTheShareServer() {
        // The bundled sample share, served by quennet-share-server.
        QProcess server;
        QString base, folder;
        // Fills base and folder with the values the dialog is built from below, in place of the
        // loopback server's. The test stops here if the server doesn't start.
        QVERIFY(quennet::test::StartShareServer(
            server, QStringLiteral(QUENNET_SHARE_SERVER),
            {QStringLiteral("--root"), QStringLiteral(QUENNET_SOURCE_DIR "/res/sample-share")}, base, folder));
        CQuennetDlg dlg(AppObjects{*translations_, base.toStdU16String(), folder,
                                   QStringLiteral("./Language.xml")});
        QTemporaryDir dest;
        dlg.folderEdit()->setText(dest.path());
        QTest::mouseClick(dlg.button(1000), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.isListing(), 30000);
        FileListModel* list = dlg.fileList();
        // Tied to the contents of the bundled sample share; a file added there or removed changes
        // this number.
        QCOMPARE(list->RowCount(), 10);
        dlg.OnNMClickSelectAll();
        QTest::mouseClick(dlg.button(1008), Qt::LeftButton);
        for (int32_t row = 0; row < list->RowCount(); ++row)
            QTRY_COMPARE_WITH_TIMEOUT(list->CellText(row, kColumnStatus), QStringLiteral("Completed"), 20000);
        // The name cell serves as the relative path on both sides, so each download is compared
        // byte for byte with its source. The path is the failure message, which tells which file
        // differs.
        for (int32_t row = 0; row < list->RowCount(); ++row) {
            const QString path = list->CellText(row, kColumnName);
            QFile got(dest.path() + QLatin1Char('/') + path);
            QFile want(QStringLiteral(QUENNET_SOURCE_DIR "/res/sample-share/") + path);
            QVERIFY2(got.open(QIODevice::ReadOnly) && want.open(QIODevice::ReadOnly), qPrintable(path));
            QVERIFY2(got.readAll() == want.readAll(), qPrintable(path));
        }
        // Reached only if the checks above passed; a failed one returns early and leaves it to
        // QProcess's destructor to kill the server.
        server.terminate();
        server.waitForFinished();
    }

private:
    // Dereferences the table made by init and uses the address set in initTestCase, so it can only
    // be called from within a test. The link to TOP!1 is what the resid edit starts with.
    std::unique_ptr<CQuennetDlg> MakeDialog() {
        return std::make_unique<CQuennetDlg>(AppObjects{*translations_,
                                                        QString::fromStdString(base_).toStdU16String(),
                                                        QString::fromStdString(base_) + QStringLiteral("/redir?resid=TOP!1"),
                                                        QStringLiteral("./Language.xml")});
    }
    // Texts go into the XML unescaped, so entries must not hold characters such as & or <. The
    // stream is closed on return, so the file is complete before a dialog is made.
    void WriteLanguageFile(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::ofstream out("Language.xml", std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><translates>";
        for (const auto& [o, t] : entries)
            out << "<Item><original>" << o << "</original><translate>" << t << "</translate></Item>";
        out << "</translates>";
    }

    test::LoopbackServer server_;
    std::string base_;
    QTemporaryDir cwd_;
    std::unique_ptr<TranslationTable> translations_;
};

QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
