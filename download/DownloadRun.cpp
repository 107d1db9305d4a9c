#include "DownloadRun.h"

#include "RowTexts.h"

namespace quennet {

DownloadRun::DownloadRun(Prompts& prompts, Translator translate, ListingOptions options, std::u16string listingFile)
    : prompts_(prompts),
      translate_(std::move(translate)),
      options_(std::move(options)),
      listingFile_(std::move(listingFile)),
      scheduler_(table_, stopFlag_, prompts_, translate_,
                 // As typed at the moment a file starts; workers that go on read it on their own threads.
                 [this] {
                     std::lock_guard<std::mutex> lock(destinationMutex_);
                     return destination_;
                 }),
      services_(table_, stopFlag_, prompts_, translate_, listingFile_) {
    services_.cancel = &stopFlag_.token();
    services_.waitForWorkers = [this] { scheduler_.WaitForWorkers(); };
    services_.onFolderListed = [this](int32_t folders, int32_t rows) {
        foldersListed_.store(folders, std::memory_order_relaxed);
        streamed_.store(rows, std::memory_order_relaxed);
        settled_.store(table_.rowCount(), std::memory_order_release);
        TellNews();
    };
}

DownloadRun::~DownloadRun() { Close(); }

bool DownloadRun::List(const std::u16string& input) {
    if (listing() || !PrepareNewListing(services_)) return false;
    whileListing_ = false;
    return BeginListing(input, {});
}

bool DownloadRun::ListAndStart(const std::u16string& input, StartWhileListing start) {
    if (listing() || !PrepareNewListing(services_)) return false;
    whileListing_ = true;
    start_ = std::move(start);
    return BeginListing(input, {});
}

bool DownloadRun::ListStreaming(const std::u16string& input, std::function<void(const StreamedRow& row)> row) {
    if (listing() || !PrepareNewListing(services_)) return false;
    whileListing_ = false;
    return BeginListing(input, std::move(row));
}

bool DownloadRun::BeginListing(const std::u16string& input, std::function<void(const StreamedRow& row)> stream) {
    report_ = ListingReport();
    foldersListed_.store(0);
    streamed_.store(0);
    settled_.store(0);
    walkEnded_.store(false);
    reached_ = 0;
    begun_ = false;
    stoppedAtLimit_ = false;
    queued_ = {};
    // The walk's waits end on the run's token: it must not be cancelled from
    // an earlier Stop. Nothing waits to be handed out: the table is empty.
    stopFlag_.Lower();
    services_.onRow = std::move(stream);
    walks_.fetch_add(1);
    walk_ = std::thread([this, input] { Walk(input); });
    return true;
}

void DownloadRun::Walk(const std::u16string& input) {
    ListingReport report;
    ListInput(options_, services_, input, report);
    walkReport_ = std::move(report);
    settled_.store(table_.rowCount(), std::memory_order_release);
    walkEnded_.store(true, std::memory_order_release);
    TellNews();
}

void DownloadRun::EndWalk() {
    walk_.join();
    report_ = std::move(walkReport_);
    walkReport_ = ListingReport();
    // A listing alone starts nothing: nothing is handed out until Start.
    if (!whileListing_) stopFlag_.Raise();
}

void DownloadRun::Start() {
    if (listing()) return;
    progress_.StartRun();
    queued_ = scheduler_.OnBnClickedStart();
    // "At once" from the first file on: the first transfers do not wait for the
    // next tick, and the network thread opens their connections together.
    if (settings_.handOutAtOnce && queued_.queued > 0) scheduler_.HandOut();
}

std::u16string DownloadRun::NothingQueuedMessage() const {
    return scheduler_.NothingQueuedMessage(table_.rowCount(), queued_);
}

void DownloadRun::Stop() { scheduler_.OnBnClickedStop(); }

void DownloadRun::RetryFailed() {
    if (listing()) return;
    for (int32_t row = 0; row < table_.rowCount(); ++row) table_.SetTicked(row, EndedInError(table_, row));
    Start();
}

void DownloadRun::Tick() {
    if (listing() && walkEnded_.load(std::memory_order_acquire)) EndWalk();
    if (whileListing_) QueueFoundRows();
    scheduler_.OnTimer(kSchedulerTimerId);
}

void DownloadRun::QueueFoundRows() {
    const bool ended = !listing();
    // A listing cut at a limit is no whole folder: nothing more of it starts without keepGoing.
    // The walk stops at once at the limit, so what started before had been listed before it.
    if (ended && report_.limitReached && !start_.keepGoing && !stoppedAtLimit_ && !stopped()) {
        stoppedAtLimit_ = true;
        if (begun_) Stop();
    }
    // A folder's rows are started once the whole folder is listed: a folder
    // the walk left at a limit starts nothing.
    const int32_t rows = settled_.load(std::memory_order_acquire);
    if (rows > reached_ && !stopped() && !stoppedAtLimit_) {
        for (int32_t row = reached_; row < rows; ++row)
            table_.SetTicked(row, !start_.pick || start_.pick(table_.RelativePath(row)));
        if (!begun_) {
            progress_.StartRun();
            scheduler_.BeginRun();
            scheduler_.MoreRowsComing(true);
            begun_ = true;
        }
        const DownloadScheduler::Queued queued = scheduler_.QueueRows(reached_, rows);
        queued_.queued += queued.queued;
        queued_.alreadyThere += queued.alreadyThere;
        reached_ = rows;
    }
    // Workers that wait for more rows stop waiting once none can come.
    if (ended && (reached_ == rows || stopped() || stoppedAtLimit_)) {
        scheduler_.MoreRowsComing(false);
        whileListing_ = false;
    }
}

void DownloadRun::Close() {
    Stop();
    if (listing()) EndWalk();
    scheduler_.MoreRowsComing(false);
    whileListing_ = false;
    scheduler_.WaitForWorkers();
}

bool DownloadRun::Busy() { return listing() || whileListing_ || scheduler_.Busy(); }

void DownloadRun::SetFilesAtOnce(int32_t count) {
    scheduler_.SetMaxRunning(count);
    settings_.filesAtOnce = scheduler_.maxRunning();
}

void DownloadRun::SetHandOutAtOnce(bool atOnce) {
    settings_.handOutAtOnce = atOnce;
    // A worker that ends goes on with the next waiting row itself, and one
    // that finds none it may take tells the owner, who hands out at once;
    // the tick goes on as before either way.
    scheduler_.SetWorkersGoOn(atOnce);
    if (atOnce) scheduler_.SetWorkerEndedCallback([this] { TellNews(); });
    else scheduler_.SetWorkerEndedCallback({});
}

void DownloadRun::SetExistingFiles(ExistingFiles policy) {
    settings_.existing = policy;
    scheduler_.SetExistingFiles(policy);
}

void DownloadRun::SetRateLimit(uint64_t bytesPerSecond) {
    settings_.rateLimit = bytesPerSecond;
    scheduler_.SetRateLimit(bytesPerSecond);
}

void DownloadRun::SetDestination(std::u16string folder) {
    std::lock_guard<std::mutex> lock(destinationMutex_);
    destination_ = std::move(folder);
}

void DownloadRun::SetNewsCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(newsMutex_);
    newsCallback_ = std::move(callback);
}

void DownloadRun::TellNews() {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(newsMutex_);
        news_ = true;
        callback = newsCallback_;
    }
    newsCame_.notify_all();
    if (callback) callback();
}

void DownloadRun::WaitForNews(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(newsMutex_);
    newsCame_.wait_for(lock, time, [this] { return news_; });
    news_ = false;
}

}  // namespace quennet
