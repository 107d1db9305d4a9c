// The status line under the list: its texts in three languages,
// durations, and a run against a real storage service on 127.0.0.1 with
// the list following the running rows until the user scrolls away.
#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "../support/LoopbackServer.h"
#include "ServiceAnswers.h"
#include "CQuennetApp.h"
#include "CQuennetDlg.h"
#include "WindowDriving.h"
#include "FileListModel.h"
#include "TransferProgress.h"
#include "TransferSummary.h"

using namespace quennet;
using namespace quennet::test;

namespace {

// Many more rows than fit into the window, so that a running row far down has to be scrolled to.
constexpr int kManyFiles = 300;
// Sent 75000 bytes every 50 ms, this makes 20 chunks and so about one second for each slow file.
constexpr size_t kSlowSize = 1500000;

}  // namespace

// Tests the status line at two levels. The data-driven tests call the text functions directly with
// made-up figures, and the others run a whole window against a server and watch the label, the
// table and the scroll position. There is no init() or cleanup(): each window test builds its own
// dialog, folder and translations, and only the HTTP service is shared.
class StatusLineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LoadResources();
        // The handler captures nothing and works from the id alone, so it may run on several
        // server threads at once.
        server_.server().Get(R"(/items/(.*))", [](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            if (id == "MANY!1") {
                // With every file's size, as the run's total and time left need them.
                std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Folder><Items>";
                for (int i = 0; i < kManyFiles; ++i) {
                    const std::string id = "m" + std::to_string(i) + "!1";
                    // The listed size has to match what the file's answer will bring. For row 3
                    // the id is m3!1, so the body "content of m3!1" has 11 + 4 = 15 bytes; rows
                    // 250 and 251 are listed with kSlowSize.
                    const size_t size = i >= 200 ? kSlowSize : std::string("content of ").size() + id.size();
                    xml += "<Document><ResourceID>" + id + "</ResourceID><RelationshipName>m" + std::to_string(i) +
                           ".txt</RelationshipName><Size>" + std::to_string(size) + "</Size></Document>";
                }
                res.set_content(xml + "</Items></Folder>", "text/xml");
            } else if (id.rfind("m2", 0) == 0) {
                // Slow: about a second, long enough to watch it run.
                AnswerSlowly(res, kSlowSize, 's', 75000);
            } else {
                // The body repeats the id, which is what the size in the listing was computed
                // from.
                res.set_content("content of " + id, "application/octet-stream");
            }
        });
        base_ = QString::fromStdString(server_.Start());
    }

    // Each row gives the figures of one moment of a run, with 0 and -1 standing for an unknown
    // total and an unknown time left. That 1 of 4 files is done is fixed in the test function.
    void statusLineTexts_data() {
        QTest::addColumn<int>("active");
        QTest::addColumn<qulonglong>("done");
        QTest::addColumn<qulonglong>("total");  // 0: unknown
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("left");  // seconds; negative: not known
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        // With no active transfer the text is empty, even though 5000 bytes have been done.
        QTest::newRow("idle") << 0 << 5000ull << 0ull << 0.0 << -1.0 << QString() << QString();
        QTest::newRow("total unknown") << 2 << 3145728ull << 0ull << 2097152.0 << -1.0 << QString()
                                       << QStringLiteral("1 of 4 files done    3.0 MB    2.0 MB/s");
        // 3145728 of 7340032 bytes are 42.86 percent, shown as 42. The 1.5 seconds left are shown
        // as 0:02, so the time is not cut down as the percentage is.
        QTest::newRow("total known") << 2 << 3145728ull << 7340032ull << 2097152.0 << 1.5 << QString()
                                     << QStringLiteral("1 of 4 files done    3.0 MB of 7.0 MB    42%    2.0 MB/s    0:02 left");
        // A speed of zero and an unknown time are left out altogether, not shown as zeros, while
        // the percentage appears as soon as the total is known.
        QTest::newRow("no speed yet") << 1 << 0ull << 7340032ull << 0.0 << -1.0 << QString()
                                      << QStringLiteral("1 of 4 files done    0.0 KB of 7.0 MB    0%");
        // Rounded down: 100% only once every byte is there.
        QTest::newRow("one byte short") << 1 << 7340031ull << 7340032ull << 0.0 << -1.0 << QString()
                                        << QStringLiteral("1 of 4 files done    7.0 MB of 7.0 MB    99%");
        // The counterpart of the row before: one more byte turns 99% into 100%, while the rounded
        // sizes read 7.0 MB in both.
        QTest::newRow("all there") << 1 << 7340032ull << 7340032ull << 0.0 << -1.0 << QString()
                                   << QStringLiteral("1 of 4 files done    7.0 MB of 7.0 MB    100%");
        // The translation changes more than words: there is a space before the percent sign, and
        // "noch" stands before the time. The sizes keep their decimal point.
        QTest::newRow("German") << 2 << 3145728ull << 7340032ull << 2097152.0 << 2.0 << QStringLiteral("de")
                                << QStringLiteral("1 von 4 Dateien fertig    3.0 MB von 7.0 MB    42 %    2.0 MB/s    noch 0:02");
        // The Chinese text puts the figures in the middle of the phrase as 1/4, so the translation
        // decides where the numbers go.
        QTest::newRow("Chinese") << 2 << 3145728ull << 0ull << 2097152.0 << -1.0 << QStringLiteral("zh_CN")
                                 << QStringLiteral("已完成 1/4 个文件    3.0 MB    2.0 MB/s");
    }
    void statusLineTexts() {
        QFETCH(int, active);
        QFETCH(qulonglong, done);
        QFETCH(qulonglong, total);
        QFETCH(double, speed);
        QFETCH(double, left);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        TranslationTable table;
        // English needs no file: an empty table hands the source text back, and that is what the
        // English rows expect.
        if (!language.isEmpty())
            table.LoadLanguageFile(
                QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/%1/Language.xml").arg(language).toStdU16String());
        TransferSummary summary;
        summary.filesTicked = 4;
        summary.filesDone = 1;
        summary.active = active;
        summary.bytesDone = done;
        // Only a total above 0 is set. Otherwise bytesTotal stays without a value, which is how
        // the summary says that sizes are missing; secondsLeft is treated the same way for
        // negative numbers.
        if (total > 0) summary.bytesTotal = total;
        summary.bytesPerSecond = speed;
        if (left >= 0) summary.secondsLeft = left;
        const Translator translate = [&](const std::u16string& t) { return table.Translate(t); };
        QCOMPARE(QString::fromStdU16String(StatusLineText(summary, translate)), expected);
    }

    // One row for each language, holding the expected text of four calls. The figures behind them
    // are fixed in the test function.
    void listingAndIdleTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("idle");
        QTest::addColumn<QString>("stopped");  // after a Stop ended the listing
        QTest::addColumn<QString>("stoppedEmpty");  // the same before any file came
        QTest::newRow("English") << QString() << QStringLiteral("Listing: 1,200 folders, 34,000 files")
                                 << QStringLiteral("12 of 2,000 files ticked, 3.0 MB    3 items without an id left out    "
                                                   "2 folders reached twice, listed once    "
                                                   "The list stopped at the folder tree's limit")
                                 << QStringLiteral("0 of 2,000 files ticked    listing stopped: 2,000 files in 1,200 folders so far")
                                 << QStringLiteral("listing stopped: 0 files in 1 folders so far");
        // The counts are grouped the German way, 1.200 instead of 1,200. This comes from the
        // locale of the count function, not from the translation file.
        QTest::newRow("German") << QStringLiteral("de") << QStringLiteral("Liste wird geholt: 1.200 Ordner, 34.000 Dateien")
                                << QStringLiteral("12 von 2.000 Dateien ausgewählt, 3.0 MB    3 Einträge ohne Kennung ausgelassen    "
                                                  "2 Ordner doppelt erreicht, einmal gelistet    "
                                                  "Die Liste endet an der Grenze des Ordnerbaums")
                                << QStringLiteral("0 von 2.000 Dateien ausgewählt    "
                                                  "Liste angehalten: bisher 2.000 Dateien in 1.200 Ordnern")
                                << QStringLiteral("Liste angehalten: bisher 0 Dateien in 1 Ordnern");
    }
    void listingAndIdleTexts() {
        QFETCH(QString, language);
        QFETCH(QString, listing);
        QFETCH(QString, idle);
        QFETCH(QString, stopped);
        QFETCH(QString, stoppedEmpty);
        TranslationTable table;
        if (!language.isEmpty())
            table.LoadLanguageFile(
                QStringLiteral(QUENNET_SOURCE_DIR "/res/lang/%1/Language.xml").arg(language).toStdU16String());
        const Translator translate = [&](const std::u16string& t) { return table.Translate(t); };
        // Only English and German rows exist, so any language given means German here. A row in a
        // third language would need its own locale.
        const QLocale locale(language.isEmpty() ? QLocale::English : QLocale::German);
        // The text functions take their counts already formatted through this function, so digit
        // grouping stays in the caller's hands.
        const CountText count = [&](int64_t n) { return locale.toString(static_cast<qlonglong>(n)).toStdU16String(); };
        QCOMPARE(QString::fromStdU16String(ListingText(1200, 34000, translate, count)), listing);
        // All three remarks are set at once, to check their order and the separator between them
        // as well as their words.
        ListingReport report;
        report.itemsSkipped = 3;
        report.foldersRepeated = 2;
        report.limitReached = true;
        // 3u << 20 is 3 * 1048576 = 3145728 bytes, shown as 3.0 MB. The 1200 folders do not appear
        // in this text, as the listing was not cancelled.
        QCOMPARE(QString::fromStdU16String(TickedText(12, 2000, 3u << 20, report, 1200, translate, count)), idle);
        // Nothing left out, the sizes not all known, no rows.
        QCOMPARE(QString::fromStdU16String(TickedText(1, 5, std::nullopt, ListingReport(), 3, translate, count)),
                 QString::fromStdU16String(translate(u"%1 of %2 files ticked")).arg(1).arg(5));
        // Without rows the text is empty although the report still carries all three remarks. Only
        // a cancelled listing has something to say about an empty list, as the last check shows.
        QCOMPARE(QString::fromStdU16String(TickedText(0, 0, 0, report, 0, translate, count)), QString());
        // Stopped: how far the walk got, with or without rows.
        ListingReport cancelled;
        cancelled.cancelled = true;
        // No size follows the count here: with nothing ticked, the total of 0 bytes is left out.
        QCOMPARE(QString::fromStdU16String(TickedText(0, 2000, 0, cancelled, 1200, translate, count)), stopped);
        QCOMPARE(QString::fromStdU16String(TickedText(0, 0, std::nullopt, cancelled, 1, translate, count)), stoppedEmpty);
    }

    void durations() {
        // Minutes are shown even when there are none, and seconds take two digits.
        QCOMPARE(QString::fromStdU16String(FormatDuration(7)), QStringLiteral("0:07"));
        // 725 = 12 * 60 + 5.
        QCOMPARE(QString::fromStdU16String(FormatDuration(725)), QStringLiteral("12:05"));
        // 3723 = 3600 + 2 * 60 + 3. Hours appear only once there are some, and the minutes then
        // get two digits too.
        QCOMPARE(QString::fromStdU16String(FormatDuration(3723)), QStringLiteral("1:02:03"));
    }

    // Follows one window through a whole run: idle, running, scrolled away by the user, ended, and
    // idle again after a new tick. The steps build on each other and on the slow rows still
    // running while they are checked.
    void statusLineAndFollowingDuringARun() {
        TranslationTable translations;
        QTemporaryDir dest;
        auto dlg = ShownAndListed(translations, base_ + QStringLiteral("/redir?resid=MANY!1"), dest.path());
        QVERIFY(dlg);
        QCOMPARE(dlg->fileList()->RowCount(), kManyFiles);
        // Waited for, since the label may be brought up to date a little after the listing has
        // ended. No size is shown while nothing is ticked.
        QTRY_COMPARE(dlg->statusLine()->text(), QStringLiteral("0 of 300 files ticked"));  // idle: the ticked total
        // Row 3 is small and soon done, 250 and 251 take about a second each. Together they make
        // 15 + 2 * 1500000 = 3000015 bytes, the 2.9 MB looked for below.
        for (int32_t row : {3, 250, 251}) dlg->fileList()->SetRowChecked(row, true);
        dlg->OnBnClickedStart();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().State(250), uint8_t(kDownloading), 5000);
        // The time left needs a measured speed as well as a total, so its appearance shows that
        // both have reached the status line.
        QTRY_VERIFY_WITH_TIMEOUT(dlg->statusLine()->text().contains(QStringLiteral(" left")), 5000);
        QVERIFY2(dlg->statusLine()->text().contains(QStringLiteral(" of 3 files done")), qPrintable(dlg->statusLine()->text()));
        QVERIFY(dlg->statusLine()->text().contains(QStringLiteral(" of 2.9 MB")));
        // The whole run's percentage beside its bytes, from the sizes known.
        QVERIFY2(dlg->statusLine()->text().contains(QRegularExpression(QStringLiteral(" of 2\\.9 MB    \\d{1,3}%    "))),
                 qPrintable(dlg->statusLine()->text()));
        // The running row was scrolled into view.
        const QRect running = dlg->listView()->visualRect(dlg->ViewIndex(250, kColumnName));
        // Row 250 is far below the first screenful, so it can be in sight only if the list
        // followed the run.
        QVERIFY(dlg->listView()->viewport()->rect().intersects(running));
        // The user scrolls away: the list stays where the user put it.
        dlg->listView()->verticalScrollBar()->setValue(0);
        // Leaves time for further updates of the running window, any of which might scroll the
        // list back to the running row.
        QTest::qWait(400);
        QCOMPARE(dlg->listView()->verticalScrollBar()->value(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dlg->table().State(251), uint8_t(kCompleted), 10000);
        // Idle again: how the run ended, until the next action.
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("3 completed"), 2000);
        // Unticking a row is the next action: the result of the run gives way to the ticked total,
        // with two of the three rows left. Only the start is compared, as the size comes after it.
        dlg->fileList()->SetRowChecked(3, false);
        QTRY_VERIFY(dlg->statusLine()->text().startsWith(QStringLiteral("2 of 300 files ticked")));
    }

    // Covers the pause between a 503 answer and the next attempt: the row must explain itself
    // without looking failed, and the explanation must go once the retry succeeds.
    void aRowThatWaitsToRetrySaysSo() {
        // A server of the test's own whose file answers 503 with Retry-After: 2 once.
        QTemporaryDir logs;
        // A separate process, since the service shared by the other tests has no file that refuses
        // once and then succeeds.
        QProcess server;
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(QUENNET_SOURCE_DIR "/tests/support/hostile_files.py"), logs.filePath("requests.txt")});
        QVERIFY(server.waitForStarted());
        QString port;
        // Every whole line it printed, until it says its port (python may start slowly on a busy machine).
        QElapsedTimer waited;
        // Bounds the loop below at about 30 seconds. The loop also ends when the script exits
        // early, and the check after it then prints the script's error output.
        waited.start();
        while (port.isEmpty() && server.state() == QProcess::Running && waited.elapsed() < 30000) {
            // Waits for new output only when no complete line is buffered. Waiting with a line
            // already there could pass the port over for another 100 ms at a time.
            if (!server.canReadLine()) server.waitForReadyRead(100);
            while (server.canReadLine() && port.isEmpty()) {
                const QString line = QString::fromUtf8(server.readLine()).trimmed();
                // "port " has five characters, so what follows them is the number. Lines printed
                // before it are read and dropped.
                if (line.startsWith(QStringLiteral("port "))) port = line.mid(5);
            }
        }
        QVERIFY2(!port.isEmpty(), server.readAllStandardError().constData());
        TranslationTable translations;
        QTemporaryDir dest;
        // The full address of the script's folder is given as input, so this listing comes from
        // the script and not from the shared service behind base_.
        auto dlg = ShownAndListed(translations, QStringLiteral("http://127.0.0.1:%1/busy/").arg(port), dest.path());
        QVERIFY(dlg);
        QCOMPARE(dlg->fileList()->RowCount(), 1);
        dlg->fileList()->SetRowChecked(0, true);
        dlg->OnBnClickedStart();
        // While it waits: the status line and the status cell's tooltip say why, and it bears no mark of a failure.
        const QString note = QStringLiteral("retrying in 2 s: HTTP 503");
        // The note stands last, set off by the same four blanks as the other parts. It is there
        // only during the pause of two seconds, so it is polled for instead of being checked once.
        QTRY_VERIFY2_WITH_TIMEOUT(dlg->statusLine()->text().endsWith(QStringLiteral("    ") + note),
                                  qPrintable(dlg->statusLine()->text()), 10000);
        QVERIFY2(dlg->statusLine()->text().startsWith(QStringLiteral("0 of 1 files done")), qPrintable(dlg->statusLine()->text()));
        // The index is kept and read again after the retry. It holds no data itself, so data()
        // gives the state of the row at that moment.
        const QModelIndex status = dlg->ViewIndex(0, kColumnStatus);
        QCOMPARE(status.data(Qt::ToolTipRole).toString(), note);
        QVERIFY(!status.data(Qt::DecorationRole).isValid());
        // A row that waits still counts as downloading, and StatusReason() stays empty because
        // that text belongs to a failure.
        QCOMPARE(dlg->fileList()->CellText(0, kColumnStatus), QStringLiteral("Downloading"));
        QVERIFY(dlg->fileList()->StatusReason(0).isEmpty());
        // Once it has tried again: done, and the note is gone from both.
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusLine()->text(), QStringLiteral("1 completed"), 10000);
        QVERIFY(!status.data(Qt::ToolTipRole).isValid());
        // The content shows that the second attempt brought the real file and that nothing of the
        // 503 answer was saved in its place.
        QCOMPARE(ReadAll(dest.filePath(QStringLiteral("f.txt"))), QByteArray("done"));
        // Killed and waited for, so that the QProcess is not destroyed while the script still
        // runs.
        server.kill();
        server.waitForFinished();
    }

private:
    // The window on `input`, shown, downloading into `folder`, once its listing has ended; null when it did not.
    std::unique_ptr<CQuennetDlg> ShownAndListed(TranslationTable& translations, const QString& input,
                                                const QString& folder) {
        // The dialog keeps a reference to the caller's translations. The caller must declare them
        // before the dialog, as both tests do, so that they outlive it.
        auto dlg = std::make_unique<CQuennetDlg>(
            AppObjects{translations, base_.toStdU16String(), input, QStringLiteral("./no-Language.xml")});
        dlg->folderEdit()->setText(folder);
        dlg->show();
        // The listing is started only after the window is exposed. If either step fails, the
        // dialog is destroyed on return and the caller's QVERIFY stops the test on the null
        // pointer.
        if (!QTest::qWaitForWindowExposed(dlg.get()) || !ListAndWait(*dlg)) return nullptr;
        return dlg;
    }
    // A file that cannot be opened reads as empty, so a missing download shows up as a difference
    // in the comparison.
    static QByteArray ReadAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Started once in initTestCase() and kept until the test object goes, so every window in
    // between can use the same base_.
    test::LoopbackServer server_;
    QString base_;
};

// Provides main() with a QApplication. The .moc file below belongs to the Q_OBJECT class in this
// .cpp file.
QTEST_MAIN(StatusLineTest)
#include "StatusLineTest.moc"
