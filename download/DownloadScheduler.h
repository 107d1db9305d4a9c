// Start, Stop and the 100 ms tick that hands queued entries to workers, at
// most two at a time. All of it runs on the thread that owns the run; each
// transfer runs on its own thread, unless a front end lets a worker go on
// with the next waiting row (SetWorkersGoOn). Workers write only numbers
// into their rows of the item table: they never wait for a front end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DownloadWorker.h"

namespace quennet {

constexpr uint32_t kSchedulerTimerId = 12345;
constexpr uint32_t kSchedulerPeriodMs = 100;
constexpr int32_t kMaxRunningTransfers = 2;
// The most a front end may ask for; over HTTP/1.1, where each transfer
// needs a connection of its own, at most kMaxTransfersOverHttp1 run.
constexpr int32_t kMaxParallelTransfers = 64;
constexpr int32_t kMaxTransfersOverHttp1 = 16;
constexpr char16_t kDefaultDestination[] = u"./_Downloads";

class DownloadScheduler {
public:
    // `destinationText` reads the destination folder as the user has typed it.
    DownloadScheduler(ItemTable& table, StopFlag& stopFlag, Prompts& prompts, Translator translate,
                      std::function<std::u16string()> destinationText);
    // Raises the stop flag and waits for the workers: they end at their next
    // progress report, before the table they write to is gone.
    ~DownloadScheduler();
    DownloadScheduler(const DownloadScheduler&) = delete;
    DownloadScheduler& operator=(const DownloadScheduler&) = delete;

    void OnBnClickedStop();

    // Start in parts, for a front end that downloads while it lists:
    // BeginRun() once, then QueueRows() for each stretch of rows as the
    // walk settles them, with MoreRowsComing(true) meanwhile, so that a
    // worker that goes on and finds nothing waits for the next rows instead
    // of ending. NothingQueuedMessage() gives what Start says of a run
    // that queued nothing.
    struct Queued {
        int32_t queued = 0;
        int32_t alreadyThere = 0;
    };
    // Start: the ticked rows wait (or are there already), and the prompts
    // say so when none does. What it queued.
    Queued OnBnClickedStart();
    void BeginRun();
    // What Start does for the rows in [from, to): each ticked row that is
    // neither completed nor held by a worker waits, or completes at once
    // when its file is there already.
    Queued QueueRows(int32_t from, int32_t to);
    void MoreRowsComing(bool coming);
    // Empty when the run queued something.
    std::u16string NothingQueuedMessage(int32_t rows, Queued queued) const;
    // The 100 ms tick: reaps ended workers and runs HandOut().
    void OnTimer(uint32_t timerId);
    // Hands the lowest waiting rows to new workers while fewer than the
    // limit run. Nothing while the stop flag is raised.
    void HandOut();

    // What Start does with files already at the rows' places; from the next Start on.
    void SetExistingFiles(ExistingFiles policy) { existing_.store(policy); }
    ExistingFiles existingFiles() const { return existing_.load(); }

    // Caps the run's download speed (bytes a second, 0: none), shared
    // evenly among the transfers that are running: a lone one gets all of
    // it. From the next transfer on.
    void SetRateLimit(uint64_t bytesPerSecond) { rate_.SetLimit(bytesPerSecond); }
    // The limit and how it is shared now.
    const SharedRate& rate() const { return rate_; }

    // At most this many transfers at once (1 to kMaxParallelTransfers).
    void SetMaxRunning(int32_t count);
    int32_t maxRunning() const { return maxRunning_.load(); }
    // Called on a worker's own thread as it ends. A front end that wants
    // the next file to start at once brings HandOut() to the owning thread
    // from here; the tick goes on as before either way.
    void SetWorkerEndedCallback(std::function<void()> callback);
    // A worker whose transfer ends takes the next waiting row itself, by the
    // same pass, order and limit as HandOut(), instead of ending and leaving
    // the row to a new thread: many small files then cost no thread each.
    // Only for a front end whose `destinationText` may be called on any thread.
    void SetWorkersGoOn(bool goOn) { workersGoOn_.store(goOn); }

    // True while a worker runs or, with the stop flag down, a row waits.
    bool Busy();
    // Returns once every worker has ended.
    void WaitForWorkers();
    int32_t WorkerCount();

private:
    struct Worker {
        std::atomic<int32_t> row{0};
        std::thread thread;
        std::atomic<bool> done{false};
        bool goesOn = false;  // goes on from file to file: it runs between its files too
    };
    // The pass: claims the lowest waiting row when fewer than the limit run
    // (`self`, the worker that asks, not counted); false when none may start
    // now. Called with mutex_ held.
    bool ClaimNextRow(int32_t& row, const Worker* self = nullptr);
    // Moves nextWaiting_ to the first waiting row; false when none waits.
    // Called with mutex_ held.
    bool FindWaiting();
    DownloadTask TaskFor(int32_t row);
    std::u16string Destination() const;
    void RunWorker(Worker* worker, DownloadTask task);
    void ReapFinished();

    ItemTable& table_;
    StopFlag& stopFlag_;
    Prompts& prompts_;
    Translator translate_;
    HostVerdicts hosts_;
    SharedRate rate_;
    TransferContext context_;
    std::function<std::u16string()> destinationText_;
    std::function<void()> workerEnded_;
    std::atomic<bool> workersGoOn_{false};
    std::atomic<ExistingFiles> existing_{ExistingFiles::kNumberedCopy};
    // Guards workers_ (added and removed by the owning thread, read by workers
    // that go on), nextWaiting_, so that one row is never claimed twice, and
    // workerEnded_, which a front end may change while workers run.
    std::mutex mutex_;
    std::list<std::unique_ptr<Worker>> workers_;
    // Workers that go on wait here for rows that are still being listed.
    std::condition_variable rowsQueued_;
    bool moreRowsComing_ = false;
    std::atomic<int32_t> maxRunning_{kMaxRunningTransfers};
    std::atomic<bool> multiplexed_{false};  // a file's answer came over HTTP/2
    // Rows below it are not waiting: only Start makes rows wait, and it
    // starts the search over. Keeps a pass over a big folder from walking
    // every row that is done.
    int32_t nextWaiting_ = 0;
};

}  // namespace quennet
