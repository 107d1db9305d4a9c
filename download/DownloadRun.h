// Everything one run of the program needs, driven by the user's commands:
// list an input, start the ticked rows, stop, retry the failed ones, and
// the 100 ms tick. It owns the item table, the listing walk (on a thread of
// its own), the scheduler with its workers, one cancel token and the run's
// settings, and publishes numbers only: the table's rows, how far the
// listing got, its report, and the run's counts and totals. The window and
// quennet-cli are views over it that make every text themselves. It reaches
// a person only through the prompts, which its walk uses from its own
// thread: a front end's prompts must carry such a question to the person
// and wait for the answer on the run's token (cancelToken()).
//
// Every operation is for the thread that owns the run (the window's UI
// thread, quennet-cli's main loop); the token, news() and the table's
// reads may be used from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DownloadScheduler.h"
#include "FolderListing.h"
#include "FreeSpace.h"
#include "RunCounts.h"
#include "TransferProgress.h"

namespace quennet {

struct RunSettings {
    int32_t filesAtOnce = kMaxRunningTransfers;
    // A worker whose file is done takes the next waiting row itself, and the
    // run hands out at once when one ends: not only on the tick.
    bool handOutAtOnce = false;
    ExistingFiles existing = ExistingFiles::kNumberedCopy;
    uint64_t rateLimit = 0;  // bytes a second for the whole run; 0: none
    VerifyFiles verify = VerifyFiles::kAuto;
};

// For a run that downloads while it lists (quennet-cli's `get`): which of
// the rows the walk finds are ticked, and whether a listing cut short at a
// limit is downloaded all the same.
struct StartWhileListing {
    std::function<bool(const std::u16string& path)> pick;  // empty: every row
    bool keepGoing = false;
    // Asked before the rows [from, to), ticked already, are queued; false
    // stops the run instead (as Stop does), and nothing more is queued.
    std::function<bool(int32_t from, int32_t to)> mayQueue;
};

class RunKeeper;
struct KeptRunHead;

class DownloadRun {
public:
    // `listingFile` is the private file the walk saves each answer into.
    DownloadRun(Prompts& prompts, Translator translate, ListingOptions options, std::u16string listingFile);
    // Stops everything and waits for the walk and the workers.
    ~DownloadRun();
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    // "Get File List": asks first when transfers are running, stops them and
    // empties the table, then walks what `input` names on a thread of its
    // own, appending the rows as it finds them. False when the user answered
    // No or a walk is under way.
    bool List(const std::u16string& input);
    // The same, and each row is ticked and queued as soon as the walk has it.
    bool ListAndStart(const std::u16string& input, StartWhileListing start);
    // Like List, but every row goes to `row` as its place in the order is
    // settled and the table stays empty: a listing of any size in the memory
    // of a few folders.
    bool ListStreaming(const std::u16string& input, std::function<void(const StreamedRow& row)> row);
    // "Start": the ticked rows that are not done wait for a transfer (or
    // complete at once when their file is there already); says so through the
    // prompts when there is nothing to start.
    void Start();
    // "Stop": the walk and every wait of the run end; transfers at their next report.
    void Stop();
    // Ticks the rows that ended in Error, and only those, and starts them.
    void RetryFailed();
    // The selection's commands, each on the given rows alone. "Download
    // First": those that wait go before every other, in the order given.
    void PutFirst(const std::vector<int32_t>& rows) { scheduler_.PutFirst(rows); }
    // "Stop Selected": the running ones are abandoned as Stop abandons them,
    // their parts kept; the waiting ones are listed again, unticked.
    void StopRows(const std::vector<int32_t>& rows) { scheduler_.StopRows(rows); }
    // "Start Selected": those not done are ticked and wait as Start makes
    // them; a run under way takes them in, else one begins with them alone.
    DownloadScheduler::Queued StartRows(const std::vector<int32_t>& rows);
    // The 100 ms tick: takes the walk's end, queues the rows a run that
    // downloads while listing has found since, and hands out.
    void Tick();
    // The tick's hand-out alone, for an owner that hands out as soon as a worker ends.
    void HandOut() { scheduler_.HandOut(); }
    // Stops and waits until the walk and every worker have ended.
    void Close();

    void SetFilesAtOnce(int32_t count);
    void SetHandOutAtOnce(bool atOnce);
    void SetExistingFiles(ExistingFiles policy);
    void SetRateLimit(uint64_t bytesPerSecond);
    // Checksums: used where found, required, or neither asked for nor checked (from the next listing on).
    void SetVerifyFiles(VerifyFiles mode);
    // The destination as the user has typed it; read whenever a file starts.
    void SetDestination(std::u16string folder);
    const RunSettings& settings() const { return settings_; }

    // Keeps the run in `path` across closing the window: its rows with their
    // ticks and states, the input, the destination and the settings (never a
    // password), at most once a second on the tick while they change, and at
    // Close. A run with nothing left to do leaves no file.
    void KeepRunIn(std::string path);
    // Takes back the unfinished run kept there, rows as they were; Start
    // continues it. False when none is kept (`why` empty) or when it cannot
    // be read (`why` says why), the table then as it was.
    bool RestoreKeptRun(std::string& why);
    // The input of the listing the table holds, without a user name or password.
    const std::u16string& input() const { return input_; }
    std::u16string destination();
    // Called on any thread when there is news for the owner's next tick: a
    // worker ended (with handOutAtOnce), the walk listed a folder or ended.
    void SetNewsCallback(std::function<void()> callback);
    // Waits at most `time` for such news, for an owner without a timer.
    void WaitForNews(std::chrono::milliseconds time);

    // What it publishes.
    ItemTable& table() { return table_; }
    const ItemTable& table() const { return table_; }
    CancelToken& cancelToken() { return stopFlag_.token(); }
    bool stopped() const { return stopFlag_.IsRaised(); }
    bool listing() const { return walk_.joinable(); }
    // Counts the walks begun: a question of an earlier one is answered by nobody.
    uint32_t walks() const { return walks_.load(); }
    int32_t foldersListed() const { return foldersListed_.load(std::memory_order_relaxed); }
    int32_t filesFound() const { return table_.rowCount() > 0 ? table_.rowCount() : streamed_.load(); }
    // The last listing's report, once it has ended (the tick after).
    const ListingReport& report() const { return report_; }
    // A run that downloads while listing stopped because its listing did at a limit.
    bool stoppedAtLimit() const { return stoppedAtLimit_; }
    // What the last Start queued: rows waiting, and rows whose file was there.
    DownloadScheduler::Queued queued() const { return queued_; }
    // The rows a run that downloads while listing has reached: ticked or left out, and queued.
    // Rows listed after such a run stopped were never reached: they are not started, not left out.
    int32_t reached() const { return pickWhileListing_ ? reached_ : table_.rowCount(); }
    // True while the walk runs, a worker runs or, unless stopped, a row waits.
    bool Busy();
    int32_t workerCount() { return scheduler_.WorkerCount(); }
    RunCounts Counts() const { return CountRun(table_, reached()); }
    // The run's totals at `seconds` on the owner's clock, its speed from the
    // samples of the last seconds; `firstRunning` gets the lowest running row.
    TransferSummary Totals(double seconds, int32_t* firstRunning = nullptr) {
        return progress_.Sample(seconds, firstRunning);
    }
    // The listed bytes the rows [from, to) still need (BytesStillToFetch)
    // against the free space of the destination files start into now.
    RoomCheck CheckRoom(int32_t from, int32_t to) const;
    // The destination files start into now: the one set, or the default.
    std::u16string destination() const { return scheduler_.Destination(); }
    // The message Start gives for the rows it queued; empty when it queued some.
    std::u16string NothingQueuedMessage() const;

private:
    bool BeginListing(const std::u16string& input, std::function<void(const StreamedRow& row)> stream);
    void Walk(const std::u16string& input);
    void EndWalk();
    void QueueFoundRows();
    void TellNews();
    KeptRunHead KeptHead();
    bool AskForKeptCredentials();

    Prompts& prompts_;
    Translator translate_;
    ListingOptions options_;
    std::u16string listingFile_;
    RunSettings settings_;

    ItemTable table_;
    // The run's cancel token: Stop, a new listing and closing cancel it; every
    // wait of the walk and of the workers ends on it.
    StopFlag stopFlag_;
    DownloadScheduler scheduler_;
    TransferProgress progress_{table_};
    ListingServices services_;
    // After the table: it reads it while it writes.
    std::unique_ptr<RunKeeper> keeper_;
    std::u16string input_;
    bool credentialsWanted_ = false;  // a kept run's password is asked for before it starts

    std::mutex destinationMutex_;
    std::u16string destination_;

    std::thread walk_;
    std::atomic<bool> walkEnded_{false};
    std::atomic<bool> askChecksums_{true};  // read by the walk as it begins
    std::atomic<int32_t> foldersListed_{0};
    std::atomic<int32_t> streamed_{0};
    std::atomic<int32_t> settled_{0};  // rows of the folders listed whole
    ListingReport walkReport_;  // the walk's, until EndWalk takes it
    ListingReport report_;

    bool whileListing_ = false;
    bool pickWhileListing_ = false;  // this listing's rows are ticked and queued as folders settle
    StartWhileListing start_;
    int32_t reached_ = 0;
    bool begun_ = false;
    bool stoppedAtLimit_ = false;
    DownloadScheduler::Queued queued_;
    std::atomic<uint32_t> walks_{0};

    std::mutex newsMutex_;
    std::condition_variable newsCame_;
    bool news_ = false;
    std::function<void()> newsCallback_;
};

}  // namespace quennet
