#include "ListAndFetch.h"

#include <fnmatch.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Utf8.h"
#include "WarmConnections.h"
#include "WebAddress.h"

namespace quennet {

namespace {

// Wakes the loop early: a worker ended, or the walk settled rows or ended.
class Wake {
public:
    void Poke() {
        std::lock_guard<std::mutex> lock(mutex_);
        poked_ = true;
        condition_.notify_one();
    }
    void WaitAtMost(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait_for(lock, time, [this] { return poked_; });
        poked_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool poked_ = false;
};

bool Picked(const std::vector<std::string>& globs, const std::u16string& path) {
    if (globs.empty()) return true;
    const std::string bytes = Utf16ToUtf8(path);
    for (const std::string& glob : globs)
        if (fnmatch(glob.c_str(), bytes.c_str(), 0) == 0) return true;
    return false;
}

}  // namespace

FetchOutcome ListAndFetch(FetchSetup& setup) {
    FetchOutcome outcome;
    ItemTable& table = setup.listing.table;
    DownloadScheduler& scheduler = setup.scheduler;
    Wake wake;
    // Rows below `settled` are whole in the table and the list: a folder's
    // rows are, once the walk reports the folder listed.
    std::atomic<int32_t> settled{0};
    std::atomic<bool> walkEnded{false};
    setup.listing.onFolderListed = [&](int32_t, int32_t) {
        settled.store(table.rowCount(), std::memory_order_release);
        wake.Poke();
    };
    if (setup.workersGoOn) scheduler.SetWorkerEndedCallback([&wake] { wake.Poke(); });
    scheduler.MoreRowsComing(true);
    // The transfers' connections are opened while the first folders are listed.
    if (WebAddress address; setup.workersGoOn && ParseWebAddress(Utf16ToUtf8(setup.input), address))
        WarmConnections(address.Origin() + "/", scheduler.maxRunning());
    std::thread walk([&] {
        OnBnClickedGetFileList(setup.listingOptions, setup.listing, setup.input, setup.report);
        settled.store(table.rowCount(), std::memory_order_release);
        walkEnded.store(true, std::memory_order_release);
        wake.Poke();
    });

    int32_t queuedUpTo = 0;
    bool begun = false, allQueued = false;
    for (;;) {
        if (!outcome.interrupted && setup.interrupted()) {
            outcome.interrupted = true;
            scheduler.OnBnClickedStop();
        }
        const bool ended = walkEnded.load(std::memory_order_acquire);
        const int32_t rows = settled.load(std::memory_order_acquire);
        // A listing cut at a limit is no whole folder: nothing more of it starts without --keep-going.
        // The walk stops at once at the limit, so what started before had been listed before it.
        if (ended && setup.report.limitReached && !setup.keepGoing && !outcome.stoppedAtLimit &&
            !outcome.interrupted) {
            outcome.stoppedAtLimit = true;
            if (begun) scheduler.OnBnClickedStop();
        }
        if (rows > queuedUpTo && !outcome.interrupted && !outcome.stoppedAtLimit) {
            for (int32_t row = queuedUpTo; row < rows; ++row) {
                const bool pick = Picked(setup.globs, table.RelativePath(row));
                table.SetTicked(row, pick);
                outcome.selected += pick;
            }
            if (!begun) scheduler.BeginRun();
            begun = true;
            const DownloadScheduler::Queued queued = scheduler.QueueRows(queuedUpTo, rows);
            outcome.queued.queued += queued.queued;
            outcome.queued.alreadyThere += queued.alreadyThere;
            queuedUpTo = rows;
        }
        if (ended && !allQueued && (queuedUpTo == rows || outcome.interrupted || outcome.stoppedAtLimit)) {
            allQueued = true;
            scheduler.MoreRowsComing(false);
        }
        scheduler.OnTimer(kSchedulerTimerId);
        setup.view.Refresh();
        if (allQueued && !scheduler.Busy()) break;
        wake.WaitAtMost(std::chrono::milliseconds(kSchedulerPeriodMs));
    }
    walk.join();
    outcome.picked = queuedUpTo;
    scheduler.SetWorkerEndedCallback({});
    scheduler.WaitForWorkers();
    return outcome;
}

}  // namespace quennet
