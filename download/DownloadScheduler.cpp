#include "DownloadScheduler.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>

#include "FileSystem.h"
#include "UrlDownload.h"
#include "Utf8.h"

namespace quennet {

DownloadScheduler::DownloadScheduler(ItemTable& table, StopFlag& stopFlag, Prompts& prompts, Translator translate,
                                     std::function<std::u16string()> destinationText)
    : table_(table),
      stopFlag_(stopFlag),
      prompts_(prompts),
      translate_(std::move(translate)),
      context_{table_, stopFlag_, &hosts_, &rate_, &checksums_, &multiplexed_},
      destinationText_(std::move(destinationText)) {}

DownloadScheduler::~DownloadScheduler() {
    stopFlag_.Raise();
    MoreRowsComing(false);
    WaitForWorkers();
}

DownloadScheduler::Queued DownloadScheduler::OnBnClickedStart() {
    BeginRun();
    const int32_t rows = table_.rowCount();
    const Queued queued = QueueRows(0, rows);
    const std::u16string message = NothingQueuedMessage(rows, queued);
    if (!message.empty()) prompts_.ShowMessage(message);
    return queued;
}

void DownloadScheduler::BeginRun() {
    stopFlag_.Lower();
    std::lock_guard<std::mutex> lock(mutex_);
    nextWaiting_ = 0;
    hosts_.Clear();  // a server given up on gets its chance again
    std::lock_guard<std::mutex> driveLock(driveMutex_);
    driveKnown_ = false;  // the drive may have been changed since the last run
}

void DownloadScheduler::FindExistingFiles(std::optional<LocalFileFinder>& finder) {
    if (Policy() == ExistingFiles::kNumberedCopy) return;
    const std::u16string destination = Destination();
    finder.emplace(destination, DriveFor(destination));
}

DownloadScheduler::Queued DownloadScheduler::QueueRows(int32_t from, int32_t to) {
    Queued counts;
    // Files already there are found before anything is queued: a look at
    // the disk per row, no transfer.
    std::optional<LocalFileFinder> finder;
    FindExistingFiles(finder);
    // A worker that goes on must not take a row before it says "Waiting".
    std::unique_lock<std::mutex> lock(mutex_);
    nextWaiting_ = std::min(nextWaiting_, from);
    for (int32_t i = from; i < to; ++i) QueueRow(i, finder ? &*finder : nullptr, counts);
    lock.unlock();
    if (counts.queued > 0) rowsQueued_.notify_all();
    return counts;
}

DownloadScheduler::Queued DownloadScheduler::QueueRows(const std::vector<int32_t>& rows) {
    Queued counts;
    std::optional<LocalFileFinder> finder;
    FindExistingFiles(finder);
    std::unique_lock<std::mutex> lock(mutex_);
    for (int32_t row : rows) {
        if (row < 0 || row >= table_.rowCount()) continue;
        nextWaiting_ = std::min(nextWaiting_, row);
        QueueRow(row, finder ? &*finder : nullptr, counts);
    }
    lock.unlock();
    if (counts.queued > 0) rowsQueued_.notify_all();
    return counts;
}

void DownloadScheduler::QueueRow(int32_t i, LocalFileFinder* finder, Queued& counts) {
    const uint8_t state = table_.State(i);
    // An entry in state 2 or 3 is held by a worker and is left alone.
    const bool held = state == kDownloading || state == kCancelled;
    if (!table_.Ticked(i) || state == kCompleted || held || state == kNoEntry) return;
    if (finder) {
        const LocalFile local = finder->Find(table_.RelativePath(i));
        const ServerFile server{table_.Size(i), table_.Time(i)};
        // A file whose checksum may be known is hashed by its worker before it counts as there.
        const VerifyFiles verify = verify_.load();
        if (JudgeExisting(Policy(), local, server, false) == ExistingVerdict::kAlreadyThere &&
            (verify == VerifyFiles::kOff || (table_.Checksums(i).empty() && !checksums_.MayName(i)))) {
            MarkAlreadyThere(context_, i, local.size);
            ++counts.alreadyThere;
            return;
        }
        if (local.exists && FoundNumberedCopy(*finder, i, server)) {
            ++counts.alreadyThere;
            return;
        }
    }
    table_.Queue(i);  // why it failed last time no longer holds
    ++counts.queued;
}

void DownloadScheduler::PutFirst(const std::vector<int32_t>& rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstListing_ != table_.listing()) first_.clear();
    firstListing_ = table_.listing();
    // A set, not a search of the queue: a selection may hold every row of a large listing.
    std::unordered_set<int32_t> taken;
    std::deque<int32_t> first;
    for (int32_t row : rows)
        if (table_.State(row) == kWaiting && taken.insert(row).second) first.push_back(row);
    // Those put first before keep their order behind these.
    for (int32_t row : first_)
        if (taken.insert(row).second) first.push_back(row);
    first_ = std::move(first);
}

bool DownloadScheduler::TakeFirst(int32_t& row) {
    if (firstListing_ != table_.listing()) first_.clear();
    while (!first_.empty()) {
        const int32_t next = first_.front();
        first_.pop_front();
        if (table_.State(next) == kWaiting) {
            row = next;
            return true;
        }
    }
    return false;
}

void DownloadScheduler::StopRows(const std::vector<int32_t>& rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int32_t row : rows) {
        const uint8_t state = table_.State(row);
        if (state == kWaiting) {
            table_.SetState(row, kListed);
            table_.SetTicked(row, false);
        } else if (state == kDownloading) {
            // Claimed rows change hands under mutex_ only: the worker that holds it is the one that says so.
            for (const auto& w : workers_)
                if (!w->done.load(std::memory_order_acquire) && w->row.load() == row) w->abandon.store(row);
        }
    }
}

void DownloadScheduler::MoreRowsComing(bool coming) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        moreRowsComing_ = coming;
    }
    rowsQueued_.notify_all();
}

std::u16string DownloadScheduler::NothingQueuedMessage(int32_t rows, Queued queued) const {
    if (rows == 0) return translate_(u"Please input a resid and then Click `Get File List` first.");
    if (queued.queued == 0 && queued.alreadyThere == 0)
        return translate_(u"Please Check some files which is not completed.");
    return {};
}

void DownloadScheduler::OnBnClickedStop() {
    stopFlag_.Raise();
    rowsQueued_.notify_all();
}

void DownloadScheduler::OnTimer(uint32_t timerId) {
    if (timerId != kSchedulerTimerId) return;
    HandOut();
}

void DownloadScheduler::SetMaxRunning(int32_t count) {
    maxRunning_ = std::clamp<int32_t>(count, 1, kMaxParallelTransfers);
}

bool DownloadScheduler::ClaimNextRow(int32_t& row, const Worker* self) {
    if (stopFlag_.IsRaised()) return false;
    // Every entry in state 2 is held by one of our workers; a worker that
    // goes on runs between its files too, and no pass may start another
    // in its place meanwhile.
    int32_t running = 0;
    for (const auto& w : workers_)
        running += w.get() != self && !w->done.load(std::memory_order_acquire) &&
                   (w->goesOn || table_.State(w->row) == kDownloading);
    // Over HTTP/1.1 each transfer needs a connection: no more than browsers would open.
    const int32_t most = multiplexed_.load() ? maxRunning_.load() : std::min(maxRunning_.load(), kMaxTransfersOverHttp1);
    if (running >= most) return false;
    if (!TakeFirst(row)) {
        if (!FindWaiting()) return false;
        row = nextWaiting_++;
    }
    // Held from the hand-out on, so that no later tick or Start hands it out again.
    table_.SetState(row, kDownloading);
    return true;
}

std::u16string DownloadScheduler::Destination() const {
    std::u16string folder = destinationText_ ? destinationText_() : std::u16string();
    return folder.size() < 3 ? std::u16string(kDefaultDestination) : folder;
}

DriveKind DownloadScheduler::DriveFor(const std::u16string& destination) {
    std::lock_guard<std::mutex> lock(driveMutex_);
    if (!driveKnown_ || driveDestination_ != destination) {
        drive_ = DriveKindOf(Utf16ToUtf8(destination));
        driveDestination_ = destination;
        driveKnown_ = true;
    }
    return drive_;
}

DownloadTask DownloadScheduler::TaskFor(int32_t row, const Worker* worker) {
    const std::u16string destination = Destination();
    return DownloadTask{row,
                        table_.Address(row),
                        destination,
                        table_.RelativePath(row),
                        table_.Size(row),
                        table_.Time(row),
                        table_.access(),
                        Policy(),
                        rate_.limit(),
                        &worker->abandon,
                        DriveFor(destination),
                        verify_.load()};
}

bool DownloadScheduler::FoundNumberedCopy(LocalFileFinder& finder, int32_t row, const ServerFile& server) {
    // Only a run taken back that makes numbered copies may have saved one just before it was last kept.
    if (!continuing_.load() || existing_.load() != ExistingFiles::kNumberedCopy) return false;
    std::vector<std::u16string> parts = PlaceParts(table_.RelativePath(row));
    const std::u16string name = parts.back();
    parts.pop_back();
    std::u16string folder;
    for (const std::u16string& part : parts) folder += part + u'/';
    // The copies are numbered from 1 on, each in the first free place.
    for (int number = 1; number <= kMaxNumberedName; ++number) {
        const std::u16string copy = folder + NumberedName(name, number);
        const LocalFile local = finder.Find(copy);
        if (!local.exists) return false;
        if (JudgeExisting(ExistingFiles::kSkip, local, server, false) != ExistingVerdict::kAlreadyThere) continue;
        MarkAlreadyThere(context_, row, local.size);
        table_.SetSavedPath(row, copy);
        return true;
    }
    return false;
}

ExistingFiles DownloadScheduler::Policy() const {
    const ExistingFiles policy = existing_.load();
    return continuing_.load() && policy == ExistingFiles::kNumberedCopy ? ExistingFiles::kSkip : policy;
}

void DownloadScheduler::SetWorkerEndedCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    workerEnded_ = std::move(callback);
}

void DownloadScheduler::RunWorker(Worker* w, DownloadTask task) {
    for (;;) {
        DownloadWorker(context_, task);
        if (!workersGoOn_.load()) break;
        int32_t next = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            bool claimed = false;
            while (!(claimed = ClaimNextRow(next, w))) {
                // Nothing waits yet, but the walk is still at work: wait for its next rows. (The
                // time limit covers a stop flag raised by another hand than Stop.)
                const bool dry = !stopFlag_.IsRaised() && !FindWaiting();
                if (!dry || !moreRowsComing_) break;
                rowsQueued_.wait_for(lock, std::chrono::milliseconds(kSchedulerPeriodMs));
            }
            if (!claimed) break;
            w->row.store(next);
            w->abandon.store(-1);
        }
        task = TaskFor(next, w);
    }
    std::function<void()> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended = workerEnded_;
    }
    w->done.store(true, std::memory_order_release);
    if (ended) ended();
}

void DownloadScheduler::HandOut() {
    ReapFinished();
    std::lock_guard<std::mutex> lock(mutex_);
    for (int32_t row = 0; ClaimNextRow(row);) {
        // The rows of a server the run gave up on end here, with no thread each.
        if (FailIfHostGaveUp(context_, row, table_.Address(row))) continue;
        auto worker = std::make_unique<Worker>();
        Worker* w = worker.get();
        w->row.store(row);
        w->goesOn = workersGoOn_.load();
        w->thread = std::thread([this, w, task = TaskFor(row, w)]() mutable { RunWorker(w, std::move(task)); });
        workers_.push_back(std::move(worker));
    }
}

bool DownloadScheduler::Busy() {
    ReapFinished();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!workers_.empty()) return true;
    return !stopFlag_.IsRaised() && FindWaiting();
}

bool DownloadScheduler::FindWaiting() {
    const int32_t rows = table_.rowCount();
    while (nextWaiting_ < rows && table_.State(nextWaiting_) != kWaiting) ++nextWaiting_;
    return nextWaiting_ < rows;
}

void DownloadScheduler::ReapFinished() {
    std::list<std::unique_ptr<Worker>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if ((*it)->done.load(std::memory_order_acquire)) ended.splice(ended.end(), workers_, it);
            it = next;
        }
    }
    for (auto& w : ended) w->thread.join();
}

void DownloadScheduler::WaitForWorkers() {
    for (;;) {
        ReapFinished();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (workers_.empty()) return;
        }
        SleepMilliseconds(1);
    }
}

int32_t DownloadScheduler::WorkerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(workers_.size());
}

}  // namespace quennet
