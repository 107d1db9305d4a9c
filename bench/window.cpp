// The window's side (Qt, offscreen platform): the main dialog with its
// FileListModel and QTableView, driven as a user would, against
// quennet-share-server on 127.0.0.1.
//  1. listing 20,000 rows into the view (the run object alone, without a
//     window, is the peer), and painting the view afterwards;
//  2. the window's tick over 20,000 rows (target: under 1 ms): idle after
//     the listing, and during a run with every row queued and two running;
//  3. what a row's change costs: a worker's numbers into the item table,
//     and the model's Refresh on the UI thread over 20,000 rows with N of
//     them changed, then the view's repaint;
//  4. the UI thread's event latency (a 10 ms timer's lateness) while two
//     transfers of 1 GiB run at full speed, against the same window idle
//     (target: under 50 ms);
//  5. 2,000 files of 4 KiB in 20 folders with "Start the next file at
//     once": the window's time against quennet-cli's on the same share
//     (target: within 2x), and the UI thread's event latency meanwhile.
//  6. with BENCH_DISTANT_FOLDER naming a web folder (bench/run_latency.sh
//     serves one over a delayed loopback): the window from Get File List to
//     the last file against quennet-cli get on the same folder, with the
//     window's defaults (against `get --paced`), with "Start the next file
//     at once" (against `get`), and with that and "Files at Once" 8
//     (against `get --parallel 8`); rounds interleaved (target: within 1.1x).
//   window [--reps N] [--only list|tick|cells|latency|listing-gaps|small|big|distant]...
#include <malloc.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CQuennetDlg.h"
#include "EngineHarness.h"
#include "FileListModel.h"
#include "FileSystem.h"
#include "Progress.h"
#include "ScriptedPrompts.h"
#include "Utf8.h"

using namespace quennet;
using namespace quennet::bench;
namespace fs = std::filesystem;

// The icon lives in quennet_app's resources; a static library's must be registered by hand.
static void InitResources() { Q_INIT_RESOURCE(quennet); }

namespace {

constexpr int kRows = 20000;
constexpr uint64_t kGiB = 1ull << 30;

// One main window, as CQuennetApp makes it; the run and its table are the window's.
struct Window {
    TranslationTable translations;
    std::unique_ptr<CQuennetDlg> dialog;

    Window(const std::string& base, const std::string& resid, const std::string& dest) {
        dialog = std::make_unique<CQuennetDlg>(AppObjects{translations, Utf8ToUtf16(base), QString::fromStdString(resid),
                                                          QStringLiteral("./no-such-Language.xml")});
        dialog->folderEdit()->setText(QString::fromStdString(dest));
        dialog->show();
        QCoreApplication::processEvents();
    }
    ItemTable& table() { return dialog->table(); }
    // Get File List, then events until the walk has ended and its rows are
    // in. The window takes the walk's end on its tick: besides its own 100
    // ms timer, one comes every millisecond here, so that what is timed is
    // the listing and the model, not where the timer stood.
    void List() {
        dialog->OnBnClickedGetFileList();
        while (dialog->isListing()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            dialog->OnTimer(static_cast<int>(kSchedulerTimerId));
        }
    }
};

void PrintStats(const char* name, const std::vector<double>& v, const char* unit, double scale = 1) {
    std::printf("%-52s %9.3f %9.3f %9.3f %9.3f %s\n", name, Median(v) * scale, Percentile(v, 99) * scale,
                Percentile(v, 0) * scale, Percentile(v, 100) * scale, unit);
}

void Verdict(const char* what, double value, double target) {
    std::printf("%s: %.3f (target < %.3f): %s\n", what, value, target, value < target ? "met" : "MISSED");
}

void Listing(const std::string& base, const std::string& resid, const std::string& work, int reps) {
    std::vector<double> memory, view, paint;
    for (int r = 0; r < reps; ++r) {
        {
            ScriptedPrompts prompts;
            const Translator translate = [](const std::u16string& text) { return text; };
            ListingOptions options;
            options.serviceBase = Utf8ToUtf16(base);
            DownloadRun run(prompts, translate, options, Utf8ToUtf16(work + "/listing.xml"));
            const double start = NowSeconds();
            run.List(Utf8ToUtf16(resid));
            while (run.listing()) {
                run.WaitForNews(std::chrono::milliseconds(kSchedulerPeriodMs));
                run.Tick();
            }
            memory.push_back(NowSeconds() - start);
        }
        Window w(base, resid, work + "/dest");
        double start = NowSeconds();
        w.List();
        view.push_back(NowSeconds() - start);
        // What the user waits for next: the queued events and the view painted with its rows.
        start = NowSeconds();
        QCoreApplication::processEvents();
        w.dialog->listView()->viewport()->repaint();
        paint.push_back(NowSeconds() - start);
        if (w.table().rowCount() != kRows) std::printf("listed %d rows, not %d\n", w.table().rowCount(), kRows);
    }
    std::printf("\n== listing %d rows (share server, 127.0.0.1), %d repetitions\n", kRows, reps);
    std::printf("%-52s %9s %9s %9s %9s\n", "", "median", "p99", "min", "max");
    PrintStats("the run alone (no window)", memory, "ms", 1e3);
    PrintStats("the window: Get File List (model + view)", view, "ms", 1e3);
    PrintStats("the window: then events and one paint", paint, "ms", 1e3);
}

// `ticks` of the window's tick, back to back: wall and this thread's CPU
// time each, which leaves out the time the neighbours on the shared cores
// take the CPU away mid-tick.
void MeasureTicks(Window& w, int ticks, std::vector<double>& wall, std::vector<double>& cpu) {
    for (int i = 0; i < ticks; ++i) {
        const double cpuStart = ThreadCpuSeconds();
        const double start = NowSeconds();
        w.dialog->OnTimer(static_cast<int>(kSchedulerTimerId));
        wall.push_back(NowSeconds() - start);
        cpu.push_back(ThreadCpuSeconds() - cpuStart);
    }
}

// The window's tick (the run's tick, the model's Refresh, the status line)
// over 20,000 rows: (a) idle after the listing; (b) during a run, every row
// queued and two transfers running, from a server that answers each request
// `slowMs` late, so that the two stay running while the ticks are timed and
// nothing more is handed out.
int Tick(const std::string& base, const std::string& resid, const std::string& rowsDir, const std::string& work) {
    constexpr int kTicks = 2000;
    std::vector<double> idle, idleCpu, busy, busyCpu;
    int32_t rows = 0;
    {
        Window w(base, resid, work + "/dest");
        w.List();
        QCoreApplication::processEvents();
        rows = w.table().rowCount();
        MeasureTicks(w, kTicks, idle, idleCpu);
    }
    constexpr int kSlowMs = 6000;
    ServerProcess slow;
    if (!slow.StartShareServer(QUENNET_SHARE_SERVER, rowsDir, {"--delay", std::to_string(kSlowMs)})) return 1;
    const std::string dest = work + "/dest-tick";
    RemoveTree(dest);
    fs::create_directories(dest);
    int32_t runningBefore = 0, runningAfter = 0, waitingAfter = 0;
    {
        Window w(slow.base(), slow.topResid(), dest);
        w.List();
        w.dialog->OnNMClickSelectAll();
        w.dialog->OnBnClickedStart();
        w.dialog->OnTimer(static_cast<int>(kSchedulerTimerId));  // hands out two
        QCoreApplication::processEvents();
        runningBefore = w.table().CountInState(kDownloading);
        MeasureTicks(w, kTicks, busy, busyCpu);
        runningAfter = w.table().CountInState(kDownloading);
        waitingAfter = w.table().CountInState(kWaiting);
        w.dialog->OnBnClickedStop();
    }
    RemoveTree(dest);
    std::printf("\n== the window's tick over %d rows (%d ticks each)\n", rows, kTicks);
    std::printf("%-52s %9s %9s %9s %9s\n", "", "median", "p99", "min", "max");
    PrintStats("idle after the listing", idle, "ms", 1e3);
    PrintStats("all queued, two running", busy, "ms", 1e3);
    PrintStats("idle: thread CPU time", idleCpu, "ms", 1e3);
    PrintStats("all queued: thread CPU time", busyCpu, "ms", 1e3);
    std::printf("running before and after the ticks: %d, %d; waiting after: %d\n", runningBefore, runningAfter,
                waitingAfter);
    Verdict("median tick (wall), ms", std::max(Median(idle), Median(busy)) * 1e3, 1.0);
    Verdict("p99 tick (wall), ms", std::max(Percentile(idle, 99), Percentile(busy, 99)) * 1e3, 1.0);
    Verdict("worst tick (thread CPU time), ms", std::max(Percentile(idleCpu, 100), Percentile(busyCpu, 100)) * 1e3, 1.0);
    return runningBefore == 2 && runningAfter == 2 && waitingAfter == rows - 2 ? 0 : 1;
}

// What a row's change costs now that workers write numbers and the view
// takes them on its tick: a progress report's numbers into the item table
// from a worker thread, and on the UI thread the model's Refresh over the
// 20,000 rows with N of them changed since the last (the first N, where the
// followed running rows are in view), then the events that repaint the view.
void Cells(const std::string& base, const std::string& resid, const std::string& work) {
    constexpr int kCalls = 200000;
    constexpr int kRounds = 200;
    Window w(base, resid, work + "/dest");
    w.List();
    QCoreApplication::processEvents();
    ItemTable& table = w.table();
    FileListModel& model = *w.dialog->fileList();
    const int32_t rows = table.rowCount();

    double setAmount = 0, report = 0;
    std::thread worker([&] {
        double start = NowSeconds();
        for (int i = 0; i < kCalls; ++i) table.SetAmount(rows - 1, static_cast<uint64_t>(i) * 65536, true);
        setAmount = (NowSeconds() - start) / kCalls;
        StopFlag stopFlag;
        stopFlag.Lower();
        TransferContext context{table, stopFlag};
        CBindCallback callback(context, rows - 2, TickCount());
        start = NowSeconds();
        for (int i = 0; i < kCalls; ++i) callback.OnProgress(static_cast<uint64_t>(i) * 65536, kGiB);
        report = (NowSeconds() - start) / kCalls;
    });
    worker.join();
    model.Refresh();
    QCoreApplication::processEvents();

    std::printf("\n== a row's change (%d rows in the window, view shown)\n", rows);
    std::printf("%-52s %9.3f us\n", "ItemTable::SetAmount, from a worker", setAmount * 1e6);
    std::printf("%-52s %9.3f us\n", "CBindCallback::OnProgress, from a worker", report * 1e6);
    std::printf("%-52s %9s %9s %9s %9s\n", "the model's Refresh, N rows changed", "median", "p99", "min", "max");
    uint64_t amount = 0;
    for (int32_t changed : {0, 1, 2, 8, 100, 2000, rows}) {
        std::vector<double> refresh, repaint;
        for (int r = 0; r < kRounds; ++r) {
            ++amount;
            for (int32_t row = 0; row < changed; ++row) table.SetAmount(row, amount * 1024, true);
            double start = NowSeconds();
            model.Refresh();
            refresh.push_back(NowSeconds() - start);
            start = NowSeconds();
            QCoreApplication::processEvents();
            repaint.push_back(NowSeconds() - start);
        }
        const std::string name = "N = " + std::to_string(changed) + ": Refresh";
        PrintStats(name.c_str(), refresh, "ms", 1e3);
        const std::string events = "N = " + std::to_string(changed) + ": then the events (repaint)";
        PrintStats(events.c_str(), repaint, "ms", 1e3);
    }
}

// The calling thread's time on a CPU and waiting in a run queue for one
// (ns, /proc/thread-self/schedstat): how much of a late timer was the
// neighbours holding both cores rather than work on the UI thread.
struct SchedStat {
    double running = 0;
    double waiting = 0;
};
SchedStat ReadSchedStat() {
    SchedStat s;
    if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long run = 0, wait = 0;
        if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) s = {run / 1e9, wait / 1e9};
        std::fclose(f);
    }
    return s;
}

struct Sample {
    double at;       // seconds since the measurement began
    double late;     // the gap less 10 ms
    double waiting;  // of the gap, time spent runnable but without a CPU
    double running;  // of the gap, time the UI thread ran
};

// Gaps between the firings of a 10 ms timer, until `until` says stop.
std::vector<Sample> Lateness(const std::function<bool()>& until, double limitSeconds) {
    std::vector<Sample> samples;
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    double last = NowSeconds();
    SchedStat lastStat = ReadSchedStat();
    const double start = last;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = NowSeconds();
        const SchedStat stat = ReadSchedStat();
        samples.push_back({now - start, std::max(0.0, now - last - 0.010), stat.waiting - lastStat.waiting,
                           stat.running - lastStat.running});
        last = now;
        lastStat = stat;
        if (until() || now - start > limitSeconds) loop.quit();
    });
    probe.start(10);
    loop.exec();
    return samples;
}

// True once no row of the window waits or runs.
bool AllRowsEnded(const ItemTable& table) {
    for (int32_t r = 0; r < table.rowCount(); ++r)
        if (table.State(r) != kCompleted && table.State(r) != kFailed) return false;
    return true;
}

// The lateness of a 10 ms timer's firings, in ms.
std::vector<double> LateMs(const std::vector<Sample>& v, bool lessWaiting) {
    std::vector<double> out;
    for (const Sample& x : v) out.push_back(std::max(0.0, x.late - (lessWaiting ? x.waiting : 0.0)) * 1e3);
    return out;
}

int Latency(const std::string& work) {
    const std::string data = work + "/big", dest = work + "/dest";
    if (!EnsureTwoBigFiles(data, kGiB)) return 1;
    ServerProcess server;
    if (!server.StartShareServer(QUENNET_SHARE_SERVER, data)) return 1;
    RemoveTree(dest);
    fs::create_directories(dest);
    Window w(server.base(), server.topResid(), dest);
    w.List();
    w.dialog->OnNMClickSelectAll();
    QCoreApplication::processEvents();

    const double idleStart = NowSeconds();
    const std::vector<Sample> idle = Lateness([&] { return NowSeconds() - idleStart > 3; }, 5);
    const double start = NowSeconds();
    w.dialog->OnBnClickedStart();
    const std::vector<Sample> busy = Lateness([&] { return AllRowsEnded(w.table()); }, 120);
    const double wall = NowSeconds() - start;
    const bool ok = w.table().State(0) == kCompleted && w.table().State(1) == kCompleted &&
                    FileSize(dest + "/big1.bin") == kGiB && FileSize(dest + "/big2.bin") == kGiB;
    w.dialog.reset();
    RemoveTree(dest);
    std::printf("\n== the UI thread's event latency: a 10 ms timer's lateness (share server, 127.0.0.1)\n");
    std::printf("%-52s %9s %9s %9s %9s %8s\n", "", "median", "p99", "min", "max", "samples");
    auto row = [](const char* name, const std::vector<double>& v) {
        std::printf("%-52s %9.2f %9.2f %9.2f %9.2f %8zu ms\n", name, Median(v), Percentile(v, 99), Percentile(v, 0),
                    Percentile(v, 100), v.size());
    };
    row("window idle, 3 s", LateMs(idle, false));
    row("two 1 GiB transfers running", LateMs(busy, false));
    row("  the same less run-queue waits", LateMs(busy, true));
    const Sample* worst = &busy.front();
    for (const Sample& x : busy)
        if (x.late > worst->late) worst = &x;
    std::printf("the latest firing while transferring: %.2f ms late, %.2f s after Start; of its gap the UI thread ran "
                "%.2f ms and waited %.2f ms for a CPU\n",
                worst->late * 1e3, worst->at, worst->running * 1e3, worst->waiting * 1e3);
    std::printf("transfers: %.2f s, %.0f MB/s together%s\n", wall, 2.0 * kGiB / wall / 1e6, ok ? "" : " (FAILED)");
    if (!ok) return 1;
    Verdict("lateness while transferring, max ms", Percentile(LateMs(busy, false), 100), 50);
    Verdict("lateness while transferring, p99 ms", Percentile(LateMs(busy, false), 99), 50);
    Verdict("lateness less run-queue waits, max ms", Percentile(LateMs(busy, true), 100), 50);
    return 0;
}

// The UI thread's largest gap while Get File List walks 1,000 folders from a
// share server that answers each request 5 ms late.
int ListingGaps(const std::string& work, int reps) {
    constexpr int kFolders = 1000;
    const std::string data = work + "/folders";
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = data + "/folder" + std::to_string(f);
        fs::create_directories(folder);
        TouchFile(folder + "/a.txt");
        TouchFile(folder + "/b.txt");
    }
    ServerProcess server;
    if (!server.StartShareServer(QUENNET_SHARE_SERVER, data, {"--delay", "5"})) return 1;
    std::vector<double> largest, p99, wall;
    bool ok = true;
    for (int r = 0; r < reps; ++r) {
        Window w(server.base(), server.topResid(), work + "/dest");
        const double start = NowSeconds();
        w.dialog->OnBnClickedGetFileList();
        const std::vector<Sample> gaps = Lateness([&] { return !w.dialog->isListing(); }, 300);
        wall.push_back(NowSeconds() - start);
        std::vector<double> ms;
        for (const Sample& x : gaps) ms.push_back((x.late + 0.010) * 1e3);
        largest.push_back(Percentile(ms, 100));
        const auto worst = std::max_element(gaps.begin(), gaps.end(), [](const Sample& a, const Sample& b) { return a.late < b.late; });
        if (worst != gaps.end() && std::getenv("BENCH_VERBOSE"))
            std::printf("run %d: largest gap %.1f ms at %.2f s of %.2f s; the UI thread ran %.1f ms of it, waited %.1f ms for a CPU\n",
                        r, (worst->late + 0.010) * 1e3, worst->at, wall.back(), worst->running * 1e3, worst->waiting * 1e3);
        p99.push_back(Percentile(ms, 99));
        if (w.table().rowCount() != 2 * kFolders) {
            std::printf("listed %d rows, not %d\n", w.table().rowCount(), 2 * kFolders);
            ok = false;
        }
    }
    std::printf("\n== the UI thread while listing %d folders (share server --delay 5, 127.0.0.1), %d repetitions\n",
                kFolders, reps);
    std::printf("%-52s %9s %9s %9s %9s\n", "", "median", "p99", "min", "max");
    PrintStats("largest gap between 10 ms timer firings", largest, "ms");
    PrintStats("p99 gap between 10 ms timer firings", p99, "ms");
    PrintStats("Get File List, until the listing ended", wall, "s");
    Verdict("largest UI gap while listing, ms (median of runs)", Median(largest), 50);
    return ok ? 0 : 1;
}

int SmallFiles(const std::string& work, int reps) {
    const std::string data = work + "/small", dest = work + "/dest";
    const std::string payload(4096, 'q');
    char name[64];
    for (int f = 0; f < 20; ++f) {
        fs::create_directories(data + "/s" + std::to_string(f));
        for (int i = 0; i < 100; ++i) {
            std::snprintf(name, sizeof name, "/s%d/f%d.bin", f, i);
            if (std::FILE* out = std::fopen((data + name).c_str(), "wb")) {
                std::fwrite(payload.data(), 1, payload.size(), out);
                std::fclose(out);
            }
        }
    }
    ServerProcess server;
    if (!server.StartShareServer(QUENNET_SHARE_SERVER, data)) return 1;
    std::vector<double> windowTimes, cliTimes, lateness, latenessLessWaiting;
    bool ok = true;
    for (int r = 0; r < reps && ok; ++r) {
        RemoveTree(dest);
        fs::create_directories(dest);
        const ChildRun cli = RunChild({QUENNET_CLI, "--service", server.base(), "get", server.topResid(), "--to", dest});
        ok = ok && cli.ok;
        cliTimes.push_back(cli.wall);

        RemoveTree(dest);
        fs::create_directories(dest);
        Window w(server.base(), server.topResid(), dest);
        w.dialog->SetHandOutAtOnce(true);
        w.List();
        w.dialog->OnNMClickSelectAll();
        QCoreApplication::processEvents();
        // Listed and ticked; from Start until every row has ended.
        const double start = NowSeconds();
        w.dialog->OnBnClickedStart();
        const std::vector<Sample> busy = Lateness([&] { return AllRowsEnded(w.table()); }, 300);
        windowTimes.push_back(NowSeconds() - start);
        for (double x : LateMs(busy, false)) lateness.push_back(x);
        for (double x : LateMs(busy, true)) latenessLessWaiting.push_back(x);
        ok = ok && w.table().rowCount() == 2000 && w.table().CountInState(kCompleted) == 2000 &&
             FileSize(dest + "/s19/f99.bin") == payload.size();
        w.dialog.reset();
    }
    RemoveTree(dest);
    std::printf("\n== 2,000 x 4 KiB in 20 folders, \"Start the next file at once\" (share server), %d repetitions\n",
                reps);
    std::printf("%-52s %9s %9s %9s %9s\n", "", "median", "p99", "min", "max");
    PrintStats("quennet-cli get (Start to end, with listing)", cliTimes, "s");
    PrintStats("the window (Start to end)", windowTimes, "s");
    PrintStats("UI thread's lateness (10 ms timer)", lateness, "ms");
    PrintStats("  the same less run-queue waits", latenessLessWaiting, "ms");
    if (!ok) {
        std::printf("FAILED: not every file arrived\n");
        return 1;
    }
    Verdict("the window's time / quennet-cli's", Median(windowTimes) / Median(cliTimes), 2);
    Verdict("lateness while transferring, max ms", Percentile(lateness, 100), 50);
    return 0;
}

// Every file of the distant folder, by the window and by quennet-cli, in turns.
// Runs a real event loop, as the program runs one, until `done` says so: a
// worker's cell update waits for the UI thread, which must not sleep meanwhile.
void RunEventsUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    loop.exec();
}

// Bytes handed out by malloc and not freed, in every arena.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The window's memory for a big listing: the resident set before Get File
// List and once its rows are in, and what that makes a row.
int BigListing(const std::string& work, const std::string& folder) {
    Window w("http://127.0.0.1:1", folder, work + "/dest");
    const long before = ResidentKb();
    const size_t heapBefore = HeapInUse();
    const double start = NowSeconds();
    w.dialog->OnBnClickedGetFileList();
    RunEventsUntil([&] { return !w.dialog->isListing(); });
    const double wall = NowSeconds() - start;
    const long after = ResidentKb();
    const int32_t rows = w.table().rowCount();
    std::printf("\n== the window listing %s: %d rows in %.2f s\n", folder.c_str(), rows, wall);
    std::printf("  resident before %.1f MB, after %.1f MB, peak %.1f MB: %.0f bytes a row\n", before / 1024.0,
                after / 1024.0, SelfMaxRssKb() / 1024.0, rows > 0 ? (after - before) * 1024.0 / rows : 0.0);
    // What the rows hold, without what the allocator keeps free (the listing threads' arenas).
    const size_t heapAfter = HeapInUse();
    std::printf("  heap in use before %.1f MB, after %.1f MB: %.0f bytes a row\n", heapBefore / 1048576.0,
                heapAfter / 1048576.0, rows > 0 ? (double(heapAfter) - double(heapBefore)) / rows : 0.0);
    return rows > 0 && w.dialog->fileList()->RowCount() == rows ? 0 : 1;
}

// One way of running the distant folder: the window's settings, and the
// quennet-cli command that does the same work.
struct DistantCase {
    const char* window;
    bool handOutAtOnce;
    int32_t filesAtOnce;
    const char* cli;
    std::vector<std::string> cliArgs;
};

// The window from Get File List to the last file ended, driven by its own
// timer in a real event loop, the user's clicks coming as soon as the
// listing shows as ended. False unless every row completed.
bool WindowOnDistantFolder(const std::string& folder, const std::string& dest, const DistantCase& c, double& wall,
                           int32_t& rows) {
    Window w("http://127.0.0.1:1", folder, dest);
    w.dialog->SetHandOutAtOnce(c.handOutAtOnce);
    w.dialog->SetFilesAtOnce(c.filesAtOnce);
    const double start = NowSeconds();
    // BENCH_VERBOSE=1: when the last row came, the window showed the listing ended, the first transfer ran.
    double lastRow = start, firstTransfer = 0;
    int32_t seenRows = 0;
    w.dialog->OnBnClickedGetFileList();
    RunEventsUntil([&] {
        if (w.table().rowCount() != seenRows) seenRows = w.table().rowCount(), lastRow = NowSeconds();
        return !w.dialog->isListing();
    });
    const double listed = NowSeconds();
    w.dialog->OnNMClickSelectAll();
    w.dialog->OnBnClickedStart();
    RunEventsUntil([&] {
        if (firstTransfer == 0 && w.table().CountInState(kWaiting) < w.table().rowCount()) firstTransfer = NowSeconds();
        return AllRowsEnded(w.table());
    });
    wall = NowSeconds() - start;
    rows = w.table().rowCount();
    if (std::getenv("BENCH_VERBOSE"))
        std::printf("  %s: last row in at %.3f s, listing shown ended at %.3f s, first transfer at %.3f s, "
                    "all ended at %.3f s\n",
                    c.window, lastRow - start, listed - start, firstTransfer - start, wall);
    return rows > 0 && w.table().CountInState(kCompleted) == rows;
}

int DistantFolder(const std::string& work, const std::string& folder, int reps) {
    const std::string dest = work + "/dest";
    const std::vector<DistantCase> cases = {
        {"the window, its defaults (two at once, on the tick)", false, kMaxRunningTransfers, "quennet-cli get --paced",
         {"--paced"}},
        {"the window, \"Start the next file at once\"", true, kMaxRunningTransfers, "quennet-cli get", {}},
        {"the window, the same and \"Files at Once\" 8", true, 8, "quennet-cli get --parallel 8", {"--parallel", "8"}},
    };
    // BENCH_DISTANT_CASES="3": only some of them (numbers from 1, in this order).
    std::set<size_t> picked;
    if (const char* only = std::getenv("BENCH_DISTANT_CASES"))
        for (const char* c = only; *c; ++c)
            if (*c >= '1' && *c <= '9') picked.insert(static_cast<size_t>(*c - '1'));
    std::vector<std::vector<double>> windowTimes(cases.size()), cliTimes(cases.size());
    bool ok = true;
    int32_t rows = 0;
    // Every round runs every command once, the window and quennet-cli in turns, who goes first alternating.
    for (int r = 0; r < reps && ok; ++r) {
        for (size_t i = 0; i < cases.size() && ok; ++i) {
            if (!picked.empty() && !picked.count(i)) continue;
            for (int k = 0; k < 2 && ok; ++k) {
                RemoveTree(dest);
                fs::create_directories(dest);
                if ((r + k) % 2 == 0) {
                    std::vector<std::string> argv = {QUENNET_CLI, "get", folder, "--to", dest};
                    argv.insert(argv.end(), cases[i].cliArgs.begin(), cases[i].cliArgs.end());
                    const ChildRun cli = RunChild(argv);
                    ok = cli.ok;
                    cliTimes[i].push_back(cli.wall);
                } else {
                    double wall = 0;
                    ok = WindowOnDistantFolder(folder, dest, cases[i], wall, rows);
                    windowTimes[i].push_back(wall);
                }
            }
        }
    }
    RemoveTree(dest);
    std::printf("\n== %s, %d rows, %d interleaved rounds (with the listing)\n", folder.c_str(), rows, reps);
    std::printf("%-52s %9s %9s %9s %9s\n", "", "median", "p99", "min", "max");
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cliTimes[i].empty()) continue;
        PrintStats(cases[i].cli, cliTimes[i], "s");
        PrintStats(cases[i].window, windowTimes[i], "s");
    }
    if (!ok) {
        std::printf("FAILED: not every file arrived\n");
        return 1;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cliTimes[i].empty()) continue;
        const std::string what = std::string(cases[i].window) + " / " + cases[i].cli;
        Verdict(what.c_str(), Median(windowTimes[i]) / Median(cliTimes[i]), 1.1);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    InitResources();
    int reps = 3;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only.insert(argv[++i]);
    }
    auto want = [&](const char* part) { return only.empty() || only.count(part) > 0; };
    const std::string work = MakeTempDir("quennet-bench-window");
    if (work.empty()) return 1;
    // The window saves each listing as <temp>/Quennet_Temp.xml: keep ours away from any other Quennet running here.
    ::setenv("TMPDIR", work.c_str(), 1);
    int status = 0;
    if (want("list") || want("tick") || want("cells")) {
        const std::string rows = work + "/rows";
        fs::create_directories(rows);
        char name[32];
        for (int i = 0; i < kRows; ++i) {
            std::snprintf(name, sizeof name, "/file%05d.txt", i);
            TouchFile(rows + name);
        }
        ServerProcess server;
        if (!server.StartShareServer(QUENNET_SHARE_SERVER, rows)) {
            RemoveTree(work);
            return 1;
        }
        if (want("list")) Listing(server.base(), server.topResid(), work, reps);
        if (want("tick")) status |= Tick(server.base(), server.topResid(), rows, work);
        if (want("cells")) Cells(server.base(), server.topResid(), work);
    }
    if (want("latency")) status |= Latency(work);
    if (want("listing-gaps")) status |= ListingGaps(work, reps);
    if (want("small")) status |= SmallFiles(work, reps);
    if (const char* big = std::getenv("BENCH_BIG_FOLDER"); big != nullptr && want("big"))
        status |= BigListing(work, big);
    if (const char* distant = std::getenv("BENCH_DISTANT_FOLDER"); distant != nullptr && want("distant"))
        status |= DistantFolder(work, distant, reps);
    RemoveTree(work);
    return status;
}
