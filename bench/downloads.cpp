// Transfer speed, CPU and memory: the engine headless (the run object,
// Start, the 100 ms tick on a fixed rhythm as the window's timer, two
// workers) against `curl --parallel --parallel-max 2` on the same files from
// the same server on 127.0.0.1, repetitions interleaved. The server is
// quennet-share-server, and nginx serving the same files when it is
// installed (the share server sends through cpp-httplib content providers,
// nginx with sendfile).
//  1. two files of 1 GiB: wall time and CPU time (ours: getrusage of this
//     process across Start..end; curl's: wait4), progress reports per file;
//  2. 500 files of 1 MiB: files a second;
//  3. peak memory (VmHWM from wait4) of quennet-cli listing the folder and
//     downloading one and two 1 GiB files;
//  4. what a progress report costs a worker: its numbers written into the
//     item table.
//   downloads [--reps N] [--only big|small|memory|cells]... [--no-nginx]
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DownloadRun.h"
#include "EngineHarness.h"
#include "FileSystem.h"
#include "Progress.h"
#include "ScriptedPrompts.h"
#include "UrlDownload.h"
#include "Utf8.h"

using namespace quennet;
using namespace quennet::bench;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kMiB = 1ull << 20;
constexpr int kSmallFiles = 500;
// Seconds after which RunEngine stops an engine run that still has rows open.
constexpr double kRunLimitSeconds = 300;

// One server as both programs see it: the engine is given `base` and `resid` and lists for itself,
// while curl gets one address for each entry of `files`.
struct Share {
    std::string name;  // "share server" or "nginx"
    std::string base;
    std::string resid;
    std::vector<ListedItem> files;
};

struct EngineRun {
    bool ok = false;
    double wall = 0;   // Start to the last row completed
    CpuTimes cpu;      // this process, Start to the workers' end, less the bench's watcher
    std::vector<int> changes;  // by file: changes to what its row shows (the table's Version)
};

// Lists the share, ticks every row and drives the engine from this thread, which takes the place
// of the window's timer. A second thread watches the row states, so the end is timed more finely
// than the tick. An empty listing returns at once with `ok` false.
EngineRun RunEngine(const Share& share, const std::string& dest, const std::string& listingFile) {
    EngineRun run;
    ScriptedPrompts prompts;
    const Translator translate = [](const std::u16string& text) { return text; };
    ListingOptions options;
    options.serviceBase = Utf8ToUtf16(share.base);
    DownloadRun engine(prompts, translate, options, Utf8ToUtf16(listingFile));
    engine.List(Utf8ToUtf16(share.resid));
    // The listing has to end before the rows are counted, as that count decides below when the run
    // is over.
    while (engine.listing()) {
        engine.WaitForNews(std::chrono::milliseconds(kSchedulerPeriodMs));
        engine.Tick();
    }
    ItemTable& table = engine.table();
    const int32_t rows = table.rowCount();
    if (rows == 0) return run;
    for (int32_t r = 0; r < rows; ++r) table.SetTicked(r, true);
    engine.SetDestination(Utf8ToUtf16(dest));

    // Notes the moment the last row completes (workers write states only);
    // its own CPU time is taken out of the run's.
    std::atomic<bool> watching{true};
    std::atomic<int> completed{0};
    // Plain doubles written by the watcher alone; this thread reads them after the join, which
    // makes that well defined.
    double lastCompleted = 0, watcherCpu = 0;
    std::thread watcher([&] {
        while (watching.load()) {
            int32_t done = 0, ended = 0;
            for (int32_t r = 0; r < rows; ++r) {
                const uint8_t state = table.State(r);
                done += state == kCompleted;
                // A failed row has ended without being completed: of three rows with one failed,
                // `done` stops at 2 and `ended` reaches 3, which lets the watcher finish.
                ended += state == kCompleted || state == kFailed;
            }
            // The time is taken only when the count rises, so after the final rise it stays put.
            // With a pause of 500 microseconds between passes it is late by little more than that.
            if (done > completed.load()) lastCompleted = NowSeconds();
            completed.store(done);
            if (ended == rows) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // The clock covers the calling thread only, so the watcher has to read it itself, as its
        // last act.
        watcherCpu = ThreadCpuSeconds();
    });
    // Read after the listing, so the cost of fetching and parsing it is left out.
    const CpuTimes cpu0 = SelfCpu();
    const double start = NowSeconds();
    engine.Start();
    // The window's timer keeps its rhythm whatever a tick costs; the first tick follows Start at once.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        engine.Tick();
        int32_t finished = 0;
        for (int32_t r = 0; r < rows; ++r) finished += table.State(r) == kCompleted || table.State(r) == kFailed;
        if (finished == rows) break;
        // The limit is tested once a tick, after the rows, so a run that finishes in its last
        // moment still counts as finished.
        if (NowSeconds() - start > kRunLimitSeconds) {
            engine.Stop();
            break;
        }
        // Counts from the last due time, not from now: with a period of 100 ms, a tick that took
        // 30 ms is followed by a sleep of 70 ms.
        next += std::chrono::milliseconds(kSchedulerPeriodMs);
        std::this_thread::sleep_until(next);
    }
    engine.Close();
    // Needed after a run stopped by the limit, where some rows may never end and the watcher would
    // go on looking. The join comes before the second CPU reading, so the time subtracted below is
    // all contained in it.
    watching.store(false);
    watcher.join();
    const CpuTimes cpu1 = SelfCpu();
    // The watcher's time is one sum of user and system, taken wholly from the user part. The total
    // is right; the split is slightly off by the watcher's system share.
    run.cpu = {cpu1.user - cpu0.user - watcherCpu, cpu1.system - cpu0.system};
    run.ok = completed.load() == rows;
    for (int32_t r = 0; r < rows && !run.ok; ++r)
        if (table.State(r) != kCompleted)
            std::printf("row %d (%s) ended in state %d: %s\n", r, Utf16ToUtf8(table.RelativePath(r)).c_str(),
                        table.State(r), Utf16ToUtf8(table.FailureReason(r)).c_str());
    // Without a completed row lastCompleted is still 0, so `wall` has a meaning only when `ok` is
    // true.
    run.wall = lastCompleted - start;
    for (int32_t r = 0; r < rows; ++r) run.changes.push_back(static_cast<int>(table.Version(r)));
    return run;
}

// Gives curl the same files and the same limit of two at a time. -f turns an HTTP error into a
// failing exit status, where curl would otherwise save the error page as the file.
ChildRun RunCurl(const Share& share, const std::string& dest, const std::string& config) {
    {
        // The inner block closes the stream, so the whole configuration is on disk before curl
        // opens it.
        std::ofstream out(config);
        for (const ListedItem& f : share.files)
            out << "url = \"" << ItemsUrl(share.base, f.resid) << "\"\noutput = \"" << dest << "/" << f.name << "\"\n";
    }
    return RunChild({"curl", "--parallel", "--parallel-max", "2", "-s", "-f", "-K", config});
}

// Compares sizes, not content. A missing file counts as 0 bytes and so fails for the sizes used
// here.
bool AllThere(const Share& share, const std::string& dest, uint64_t size) {
    for (const ListedItem& f : share.files)
        if (FileSize(dest + "/" + f.name) != size) return false;
    return true;
}

// Emptying the destination before each run keeps a file left by the previous one from passing
// AllThere.
void FreshDir(const std::string& dir) {
    RemoveTree(dir);
    fs::create_directories(dir);
}

// The same files behind nginx: items/<resid> links to each file, and the
// share server's listing saved as items/<top resid>.
bool MirrorForNginx(const Share& share, const std::string& dataDir, const std::string& nginxRoot,
                    const std::string& listingFile) {
    fs::create_directories(nginxRoot + "/items");
    std::error_code ec;
    fs::copy_file(listingFile, nginxRoot + "/items/" + share.resid, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    for (const ListedItem& f : share.files) {
        // A request for items/<resid> then reads the data file itself, without a second copy on
        // disk. `dataDir` has to be absolute, since a relative target would be looked up from the
        // link's own directory. A link that exists already is an error, so the root must be new.
        fs::create_symlink(dataDir + "/" + f.name, nginxRoot + "/items/" + f.resid, ec);
        if (ec) return false;
    }
    return true;
}

// Also false for a share without items, since there would be nothing to measure.
bool LoadShare(Share& share, const std::string& listingFile) {
    if (!DownloadUrlToFile(ItemsUrl(share.base, share.resid), listingFile).ok) return false;
    share.files = ReadListing(listingFile);
    return !share.files.empty();
}

// Percentiles 0 and 100 are the minimum and the maximum. An empty sample prints as nan.
void PrintStats(const char* name, const std::vector<double>& v, const char* unit) {
    std::printf("%-38s %9.2f %9.2f %9.2f %s\n", name, Median(v), Percentile(v, 0), Percentile(v, 100), unit);
}

// `atMost` sets the direction: a ratio of 1.10 against at most 1.15 is met, 17.5 files a second
// against at least 18 is missed. A missed target is only printed; the exit status does not change.
void Verdict(const char* what, double value, double target, bool atMost) {
    const bool met = atMost ? value <= target : value >= target;
    std::printf("%s: %.2f (target %s %.2f): %s\n", what, value, atMost ? "<=" : ">=", target, met ? "met" : "MISSED");
}

// Owns the running servers: destroying it stops them. They are held by pointer because
// ServerProcess cannot be copied or moved, while vector elements must be.
struct Servers {
    std::vector<Share> shares;
    std::vector<std::unique_ptr<ServerProcess>> processes;
};

// The share server over `dataDir`, and nginx over the same files when wanted and available.
bool StartServers(Servers& servers, const std::string& dataDir, const std::string& work, const std::string& tag,
                  bool nginx) {
    // False means that the share server did not start or its listing was empty or unreadable; the
    // local pointer then stops the process on return. A missing nginx is no failure: it is
    // reported, and the share server is measured alone.
    auto share = std::make_unique<ServerProcess>();
    if (!share->StartShareServer(QUENNET_SHARE_SERVER, dataDir)) return false;
    Share s{"share server", share->base(), share->topResid(), {}};
    const std::string listing = work + "/listing-" + tag + ".xml";
    if (!LoadShare(s, listing)) return false;
    servers.shares.push_back(s);
    servers.processes.push_back(std::move(share));
    if (!nginx) return true;
    // The tag keeps the big and the small files' set-ups apart, as both use the same `work`. The
    // nginx work directory is created first because StartNginx writes its configuration there.
    const std::string nginxRoot = work + "/nginx-" + tag, nginxWork = work + "/nginx-work-" + tag;
    fs::create_directories(nginxWork);
    auto server = std::make_unique<ServerProcess>();
    if (!MirrorForNginx(s, dataDir, nginxRoot, listing) || !server->StartNginx(nginxRoot, nginxWork)) {
        std::printf("(nginx not available: measured against the share server only)\n");
        return true;
    }
    // Only the base address differs: nginx hands out the saved copy of the same listing, so the
    // resid and the files hold for both.
    servers.shares.push_back({"nginx", server->base(), s.resid, s.files});
    servers.processes.push_back(std::move(server));
    return true;
}

// Measures the engine and curl against each server in turn. The result is 1 when the set-up or any
// run failed, and 0 otherwise, whatever the verdicts say.
int BigFiles(const std::string& work, int reps, bool nginx) {
    const std::string data = work + "/big", dest = work + "/dest";
    if (!EnsureTwoBigFiles(data, kGiB)) return 1;
    Servers servers;
    if (!StartServers(servers, data, work, "big", nginx)) return 1;
    int status = 0;
    for (const Share& share : servers.shares) {
        // Index 0 is the engine, 1 is curl, here and in the rates below.
        std::vector<double> wall[2], cpu[2];
        std::vector<int> changes;
        bool ok = true;
        // A failure ends the repetitions, but only after both programs have had their turn, so the
        // two samples keep the same length.
        for (int r = 0; r < reps && ok; ++r) {
            for (int k = 0; k < 2; ++k) {
                FreshDir(dest);
                // Swaps the order from one repetition to the next: engine then curl for r = 0,
                // curl then engine for r = 1. With an even count neither gains from running
                // second, when files are already cached.
                if ((r + k) % 2 == 0) {
                    const EngineRun e = RunEngine(share, dest, work + "/listing.xml");
                    if (!e.ok || !AllThere(share, dest, kGiB)) std::printf("the engine's run %d failed\n", r);
                    ok = ok && e.ok && AllThere(share, dest, kGiB);
                    wall[0].push_back(e.wall);
                    cpu[0].push_back(e.cpu.total());
                    // Two entries a run, one for each file, so two repetitions give four samples.
                    changes.insert(changes.end(), e.changes.begin(), e.changes.end());
                } else {
                    const ChildRun c = RunCurl(share, dest, work + "/curl.cfg");
                    if (!c.ok || !AllThere(share, dest, kGiB))
                        std::printf("curl's run %d failed (exit %d)\n", r, c.exitCode);
                    ok = ok && c.ok && AllThere(share, dest, kGiB);
                    wall[1].push_back(c.wall);
                    cpu[1].push_back(c.cpu.total());
                }
            }
        }
        RemoveTree(dest);
        std::printf("\n== two files of 1 GiB, two at a time (%s, 127.0.0.1), %d repetitions\n", share.name.c_str(),
                    reps);
        std::printf("%-38s %9s %9s %9s\n", "", "median", "min", "max");
        PrintStats("engine wall", wall[0], "s");
        PrintStats("curl --parallel-max 2 wall", wall[1], "s");
        PrintStats("engine CPU (user+sys)", cpu[0], "s");
        PrintStats("curl CPU (user+sys)", cpu[1], "s");
        std::vector<double> rate[2];
        for (int i = 0; i < 2; ++i)
            for (double w : wall[i]) rate[i].push_back(2.0 * kGiB / w / 1e6);
        PrintStats("engine rate", rate[0], "MB/s");
        PrintStats("curl rate", rate[1], "MB/s");
        std::vector<double> perFile(changes.begin(), changes.end());
        PrintStats("row changes per 1 GiB file", perFile, "");
        // The figures above are printed for a failed run too, but no verdict is drawn from them,
        // and the next server is still measured.
        if (!ok) {
            std::printf("a run failed\n");
            status = 1;
            continue;
        }
        Verdict("engine / curl wall time", Median(wall[0]) / Median(wall[1]), 1.15, true);
        Verdict("engine / curl CPU time", Median(cpu[0]) / Median(cpu[1]), 1.5, true);
    }
    return status;
}

// Works as BigFiles does, with many files in place of large ones, so the cost of starting each
// transfer weighs more than the bytes. The measure is files a second instead of time.
int SmallFiles(const std::string& work, int reps, bool nginx) {
    const std::string data = work + "/small", dest = work + "/dest";
    fs::create_directories(data);
    char name[32];
    for (int i = 0; i < kSmallFiles; ++i) {
        // The name begins with its slash and is appended to the directory as it is: s000.bin to
        // s499.bin. Files already of the right size are not written again.
        std::snprintf(name, sizeof name, "/s%03d.bin", i);
        if (FileSize(data + name) != kMiB && !WriteFileOfSize(data + name, kMiB)) return 1;
    }
    Servers servers;
    if (!StartServers(servers, data, work, "small", nginx)) return 1;
    int status = 0;
    for (const Share& share : servers.shares) {
        std::vector<double> rate[2];
        bool ok = true;
        for (int r = 0; r < reps && ok; ++r) {
            for (int k = 0; k < 2; ++k) {
                FreshDir(dest);
                if ((r + k) % 2 == 0) {
                    const EngineRun e = RunEngine(share, dest, work + "/listing.xml");
                    ok = ok && e.ok && AllThere(share, dest, kMiB);
                    // 500 files in 25 seconds give 20.
                    rate[0].push_back(kSmallFiles / e.wall);
                } else {
                    const ChildRun c = RunCurl(share, dest, work + "/curl.cfg");
                    ok = ok && c.ok && AllThere(share, dest, kMiB);
                    rate[1].push_back(kSmallFiles / c.wall);
                }
            }
        }
        RemoveTree(dest);
        std::printf("\n== %d files of 1 MiB, two at a time (%s, 127.0.0.1), %d repetitions\n", kSmallFiles,
                    share.name.c_str(), reps);
        std::printf("%-38s %9s %9s %9s\n", "", "median", "min", "max");
        PrintStats("engine", rate[0], "files/s");
        PrintStats("curl --parallel-max 2", rate[1], "files/s");
        if (!ok) {
            std::printf("a run failed\n");
            status = 1;
            continue;
        }
        // An absolute target, not a ratio to curl: the tick bounds how fast the engine can start
        // files, a bound curl does not have. 18 is nine tenths of the 20 named in the label.
        Verdict("engine files a second (the tick allows 20)", Median(rate[0]), 18, false);
    }
    return status;
}

// Uses a new quennet-cli process for each measurement, since a peak never falls within one process
// and an earlier download would hide a later one. The run that only lists is the base the other
// two are compared with.
int Memory(const std::string& work) {
    const std::string data = work + "/big", dest = work + "/dest";
    if (!EnsureTwoBigFiles(data, kGiB)) return 1;
    ServerProcess server;
    if (!server.StartShareServer(QUENNET_SHARE_SERVER, data)) return 1;
    const std::vector<std::string> cli = {QUENNET_CLI, "--service", server.base()};
    // Every call empties the destination first, so what a run left there has to be checked before
    // the next call.
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> all = cli;
        all.insert(all.end(), args.begin(), args.end());
        FreshDir(dest);
        return RunChild(all);
    };
    const ChildRun list = run({"list", server.topResid()});
    const ChildRun one = run({"get", server.topResid(), "--to", dest, "--select", "big1.bin"});
    // Checked now because the following run deletes this file.
    const bool oneOk = FileSize(dest + "/big1.bin") == kGiB;
    const ChildRun two = run({"get", server.topResid(), "--to", dest});
    const bool twoOk = FileSize(dest + "/big1.bin") == kGiB && FileSize(dest + "/big2.bin") == kGiB;
    RemoveTree(dest);
    std::printf("\n== peak memory of quennet-cli (VmHWM from wait4; share server, 127.0.0.1)\n");
    std::printf("%-38s %12s %12s\n", "", "peak kB", "over idle kB");
    std::printf("%-38s %12ld %12s\n", "list (idle: the listing only)", list.maxRssKb, "");
    std::printf("%-38s %12ld %12ld\n", "get one 1 GiB file", one.maxRssKb, one.maxRssKb - list.maxRssKb);
    std::printf("%-38s %12ld %12ld\n", "get two 1 GiB files, two at a time", two.maxRssKb,
                two.maxRssKb - list.maxRssKb);
    if (!list.ok || !one.ok || !two.ok || !oneOk || !twoOk) {
        std::printf("a run failed\n");
        return 1;
    }
    // The peaks are in units of 1024 bytes and the target in decimal megabytes: 10000 kB over the
    // base are 10.24 MB. Only the single file is held to the target.
    Verdict("1 GiB over idle, MB", static_cast<double>(one.maxRssKb - list.maxRssKb) * 1024 / 1e6, 16, true);
    return 0;
}

// What a progress report costs the worker: its numbers written into its row
// of the item table, alone and as the whole report (amount, speed, bytes arrived).
int Cells() {
    constexpr int kCalls = 200000;
    ItemTable table;
    StopFlag stopFlag;
    stopFlag.Lower();
    // Both loops write to row 0, so one row has to exist first.
    table.Append(u"http://127.0.0.1/items/x", u"x");
    TransferContext context{table, stopFlag};
    double setAmount = 0, report = 0;
    // The loops run in a thread of their own, as a worker's reports do. The two results are read
    // after the join.
    std::thread worker([&] {
        double start = NowSeconds();
        // The amount grows by 64 KiB a call, so every call after the first stores a new number
        // instead of repeating the last.
        for (int i = 0; i < kCalls; ++i) table.SetAmount(0, static_cast<uint64_t>(i) * 65536, true);
        setAmount = (NowSeconds() - start) / kCalls;
        CBindCallback callback(context, 0, TickCount());
        // The clock starts again here, which leaves building the callback out of the second
        // figure.
        start = NowSeconds();
        for (int i = 0; i < kCalls; ++i) callback.OnProgress(static_cast<uint64_t>(i) * 65536, kGiB);
        report = (NowSeconds() - start) / kCalls;
    });
    worker.join();
    std::printf("\n== a progress report's numbers into the item table, from a worker thread (%d calls each)\n", kCalls);
    std::printf("%-38s %9.3f us\n", "ItemTable::SetAmount", setAmount * 1e6);
    std::printf("%-38s %9.3f us\n", "CBindCallback::OnProgress", report * 1e6);
    return 0;
}

}  // namespace

// Runs the parts asked for in one temporary directory. Unknown arguments, and an option at the end
// without its value, are ignored. `--only` adds up, so `--only big --only cells` runs both.
int main(int argc, char** argv) {
    int reps = 2;
    bool nginx = true;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        // atoi gives 0 for text that is no number, and the lower bound turns that into one
        // repetition.
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only.insert(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-nginx")) nginx = false;
    }
    // Without any `--only` the set is empty and every part is wanted.
    auto want = [&](const char* part) { return only.empty() || only.count(part) > 0; };
    ::signal(SIGPIPE, SIG_IGN);
    const std::string work = MakeTempDir("quennet-bench-downloads");
    if (work.empty()) return 1;
    // Two source files, and two copies of them at a time.
    if (FreeBytes(work) < 6 * kGiB && (want("big") || want("memory"))) {
        std::fprintf(stderr, "fewer than 6 GiB free in %s\n", work.c_str());
        RemoveTree(work);
        return 1;
    }
    int status = 0;
    // The status is collected with |=, so one failed part makes the exit status 1 while the later
    // parts still run.
    if (want("big")) status |= BigFiles(work, reps, nginx);
    // Half the repetitions, but at least one: 5 gives 2, and 1 gives 0, raised to 1.
    if (want("small")) status |= SmallFiles(work, std::max(1, reps / 2), nginx);
    if (want("memory")) status |= Memory(work);
    if (want("cells")) status |= Cells();
    // Each part's servers are local to it and stopped by the time it returns, so none still runs
    // on this directory.
    RemoveTree(work);
    return status;
}
