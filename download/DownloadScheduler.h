// Start, Stop and the 100 ms tick that hands queued entries to workers, at
// most two at a time. All of it runs on the thread that owns the run; each
// transfer runs on its own thread, unless a front end lets a worker go on
// with the next waiting row (SetWorkersGoOn). Workers write only numbers
// into their rows of the item table: they never wait for a front end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DownloadWorker.h"
#include "FolderChecksums.h"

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
    // The same for the given rows alone.
    Queued QueueRows(const std::vector<int32_t>& rows);
    void MoreRowsComing(bool coming);
    // Empty when the run queued something.
    std::u16string NothingQueuedMessage(int32_t rows, Queued queued) const;
    // The 100 ms tick: reaps ended workers and runs HandOut().
    void OnTimer(uint32_t timerId);
    // Hands the lowest waiting rows to new workers while fewer than the
    // limit run. Nothing while the stop flag is raised.
    void HandOut();

    // "Download First": those of `rows` that wait are handed out before every
    // other waiting row, in the order given, ahead of any put first before.
    void PutFirst(const std::vector<int32_t>& rows);
    // "Stop Selected": a running row among `rows` is abandoned at its
    // transfer's next report as Stop abandons it (its part kept); a waiting
    // one is listed again, unticked. The other rows go on.
    void StopRows(const std::vector<int32_t>& rows);

    // What Start does with files already at the rows' places; from the next Start on.
    void SetExistingFiles(ExistingFiles policy) { existing_.store(policy); }
    ExistingFiles existingFiles() const { return existing_.load(); }
    // A run taken back after the window closed: a file at a row's place that
    // is the server's counts as one the run finished before (it may have
    // been renamed into place just after the run was last kept) instead of
    // being fetched again as a numbered copy. Until the next listing.
    void SetContinuing(bool continuing) { continuing_.store(continuing); }
    // Whether files are checked against the checksums their servers publish; from the next file on.
    void SetVerifyFiles(VerifyFiles mode) { verify_.store(mode); }
    VerifyFiles verifyFiles() const { return verify_.load(); }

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

    // The destination folder files start into now: the one typed, or the default.
    std::u16string Destination() const;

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
        // The row the user stopped alone while this worker held it; -1: none.
        std::atomic<int32_t> abandon{-1};
    };
    // The pass: claims the lowest waiting row when fewer than the limit run
    // (`self`, the worker that asks, not counted); false when none may start
    // now. Called with mutex_ held.
    bool ClaimNextRow(int32_t& row, const Worker* self = nullptr);
    // Moves nextWaiting_ to the first waiting row; false when none waits.
    // Called with mutex_ held.
    bool FindWaiting();
    // Takes the first of the rows put first that still waits. Called with mutex_ held.
    bool TakeFirst(int32_t& row);
    // Start's rule for one row; `finder` looks for its file where the policy asks.
    // Called with mutex_ held.
    void QueueRow(int32_t row, LocalFileFinder* finder, Queued& counts);
    DownloadTask TaskFor(int32_t row, const Worker* worker);
    // A finder of the files already there, where the policy looks for them.
    void FindExistingFiles(std::optional<LocalFileFinder>& finder);
    // The kind of drive `destination` is on, looked at once a run for each destination typed.
    DriveKind DriveFor(const std::u16string& destination);
    void RunWorker(Worker* worker, DownloadTask task);
    void ReapFinished();

    ItemTable& table_;
    StopFlag& stopFlag_;
    Prompts& prompts_;
    Translator translate_;
    HostVerdicts hosts_;
    SharedRate rate_;
    FolderChecksums checksums_{table_};
    TransferContext context_;
    std::function<std::u16string()> destinationText_;
    std::function<void()> workerEnded_;
    std::atomic<bool> workersGoOn_{false};
    std::atomic<ExistingFiles> existing_{ExistingFiles::kNumberedCopy};
    std::atomic<bool> continuing_{false};
    ExistingFiles Policy() const;  // existing_, as continuing_ has it
    // For a run taken back: completes `row` when a numbered copy of its file
    // that is the server's is there already. Called with mutex_ held.
    bool FoundNumberedCopy(LocalFileFinder& finder, int32_t row, const ServerFile& server);
    std::atomic<VerifyFiles> verify_{VerifyFiles::kAuto};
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
    // The rows put first, in their order, and the listing they belong to.
    std::deque<int32_t> first_;
    uint32_t firstListing_ = 0;
    // Guards the destination whose drive was looked at this run, and its kind.
    std::mutex driveMutex_;
    bool driveKnown_ = false;
    std::u16string driveDestination_;
    DriveKind drive_ = DriveKind::kOrdinary;
};

}  // namespace quennet
