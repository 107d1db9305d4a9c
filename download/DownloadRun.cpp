#include "DownloadRun.h"

#include <algorithm>

#include "AtomicFile.h"
#include "Credentials.h"
#include "DownloadWorker.h"
#include "KeptRun.h"
#include "RowTexts.h"
#include "RunKeeper.h"
#include "Utf8.h"
#include "WebAddress.h"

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
      services_(table_, stopFlag_, prompts_, translate_, listingFile_),
      keeper_(std::make_unique<RunKeeper>(table_)) {
    services_.cancel = &stopFlag_.token();
    // Nobody reads the table any more when it is emptied: the workers have ended, and the keeper's writer.
    services_.waitForWorkers = [this] {
        scheduler_.WaitForWorkers();
        keeper_->Wait();
    };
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
    whileListing_ = pickWhileListing_ = false;
    return BeginListing(input, {});
}

bool DownloadRun::ListAndStart(const std::u16string& input, StartWhileListing start) {
    if (listing() || !PrepareNewListing(services_)) return false;
    whileListing_ = pickWhileListing_ = true;
    start_ = std::move(start);
    return BeginListing(input, {});
}

bool DownloadRun::ListStreaming(const std::u16string& input, std::function<void(const StreamedRow& row)> row) {
    if (listing() || !PrepareNewListing(services_)) return false;
    whileListing_ = pickWhileListing_ = false;
    return BeginListing(input, std::move(row));
}

bool DownloadRun::BeginListing(const std::u16string& input, std::function<void(const StreamedRow& row)> stream) {
    report_ = ListingReport();
    foldersListed_.store(0);
    streamed_.store(0);
    settled_.store(0);
    walkEnded_.store(false);
    // The table holds the new listing from now on: what was kept is gone, and the new one is
    // kept once it has been listed whole.
    keeper_->Forget();
    input_ = WithoutUserInfo(input);
    credentialsWanted_ = false;
    scheduler_.SetContinuing(false);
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
    ListingOptions options = options_;
    options.limits.askChecksums = askChecksums_.load();
    ListInput(options, services_, input, report);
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
    if (credentialsWanted_ && !AskForKeptCredentials()) return;
    progress_.StartRun();
    queued_ = scheduler_.OnBnClickedStart();
    // "At once" from the first file on: the first transfers do not wait for the
    // next tick, and the network thread opens their connections together.
    if (settings_.handOutAtOnce && queued_.queued > 0) scheduler_.HandOut();
}

RoomCheck DownloadRun::CheckRoom(int32_t from, int32_t to) const {
    const std::u16string destination = scheduler_.Destination();
    return quennet::CheckRoom(BytesStillToFetch(table_, from, to, destination, scheduler_.existingFiles()), destination);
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

DownloadScheduler::Queued DownloadRun::StartRows(const std::vector<int32_t>& rows) {
    if (listing()) return {};
    for (int32_t row : rows)
        if (table_.State(row) != kCompleted) table_.SetTicked(row, true);
    const bool underWay = !stopped() && scheduler_.Busy();
    if (!underWay) {
        progress_.StartRun();
        scheduler_.BeginRun();
        queued_ = {};
    }
    const DownloadScheduler::Queued queued = scheduler_.QueueRows(rows);
    queued_.queued += queued.queued;
    queued_.alreadyThere += queued.alreadyThere;
    if (settings_.handOutAtOnce && queued.queued > 0) scheduler_.HandOut();
    return queued;
}

void DownloadRun::Tick() {
    if (listing() && walkEnded_.load(std::memory_order_acquire)) EndWalk();
    if (whileListing_) QueueFoundRows();
    scheduler_.OnTimer(kSchedulerTimerId);
    // A listing is kept once it is whole.
    if (!listing() && keeper_->enabled()) keeper_->KeepIfChanged(KeptHead(), std::chrono::steady_clock::now());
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
        if (start_.mayQueue && !start_.mayQueue(reached_, rows)) {
            Stop();
        } else {
            const DownloadScheduler::Queued queued = scheduler_.QueueRows(reached_, rows);
            queued_.queued += queued.queued;
            queued_.alreadyThere += queued.alreadyThere;
        }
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
    // A listing cut short is no run to continue: nothing is kept of it.
    const bool cutShort = listing();
    if (listing()) EndWalk();
    scheduler_.MoreRowsComing(false);
    whileListing_ = false;
    scheduler_.WaitForWorkers();
    if (!cutShort && keeper_->enabled()) keeper_->KeepNow(KeptHead());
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

void DownloadRun::SetVerifyFiles(VerifyFiles mode) {
    settings_.verify = mode;
    scheduler_.SetVerifyFiles(mode);
    askChecksums_.store(mode != VerifyFiles::kOff);
}

void DownloadRun::SetRateLimit(uint64_t bytesPerSecond) {
    settings_.rateLimit = bytesPerSecond;
    scheduler_.SetRateLimit(bytesPerSecond);
}

std::u16string DownloadRun::destination() {
    std::lock_guard<std::mutex> lock(destinationMutex_);
    return destination_;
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

void DownloadRun::KeepRunIn(std::string path) { keeper_->SetPath(std::move(path)); }

KeptRunHead DownloadRun::KeptHead() {
    KeptRunHead head;
    head.input = input_;
    head.destination = destination();
    head.settings = settings_;
    // A run taken back whose password was not asked for yet still has one.
    head.access = KeepableAccess(table_.access(), head.protectedRun);
    head.protectedRun = head.protectedRun || credentialsWanted_;
    head.folders = foldersListed();
    return head;
}

bool DownloadRun::RestoreKeptRun(std::string& why) {
    why.clear();
    if (!keeper_->enabled() || Busy()) return false;
    std::string text;
    bool missing = false;
    why = ReadWholeFile(keeper_->path(), kLargestKeptRun, text, missing);
    if (missing) why.clear();
    if (!why.empty() || missing) return false;
    KeptRun kept;
    if (!ParseKeptRun(text, kept, why)) return false;
    const bool unfinished = std::any_of(kept.rows.begin(), kept.rows.end(),
                                        [](const KeptRow& row) { return row.ticked && row.state != kCompleted; });
    if (!unfinished) return false;

    scheduler_.WaitForWorkers();
    keeper_->Wait();
    table_.Clear();
    for (const KeptRow& row : kept.rows) {
        const int32_t i = table_.Append(row.address, row.path, row.size, row.time, row.type);
        table_.SetTicked(i, row.ticked);
        if (row.state == kCompleted) {
            table_.SetTextColor(kCompletedTextColor);
            if (row.size >= 0) table_.SetAmount(i, static_cast<uint64_t>(row.size), true);
            if (row.alreadyThere) table_.SetAlreadyThere(i);
            else table_.SetState(i, kCompleted);
            if (!row.savedPath.empty()) table_.SetSavedPath(i, row.savedPath);
        } else if (row.state == kFailed) {
            table_.Fail(i, row.failure, row.reason);
        }
    }
    table_.SetAccess(kept.head.access);
    credentialsWanted_ = kept.head.protectedRun;
    input_ = kept.head.input;
    SetDestination(kept.head.destination);
    SetFilesAtOnce(kept.head.settings.filesAtOnce);
    SetHandOutAtOnce(kept.head.settings.handOutAtOnce);
    SetExistingFiles(kept.head.settings.existing);
    SetRateLimit(kept.head.settings.rateLimit);
    report_ = ListingReport();
    report_.rows = table_.rowCount();
    foldersListed_.store(kept.head.folders);
    streamed_.store(0);
    queued_ = {};
    // A file that ended after the run was last kept is found at its place, not fetched again.
    scheduler_.SetContinuing(true);
    keeper_->MarkKept(KeptHead());
    return true;
}

bool DownloadRun::AskForKeptCredentials() {
    RowAccess access = table_.access();
    WebAddress address;
    const std::string server = table_.rowCount() > 0 && ParseWebAddress(Utf16ToUtf8(table_.Address(0)), address)
                                   ? address.Origin()
                                   : std::string();
    CredentialsQuestion question{translate_(u"This folder is protected. Please enter a user name and password."),
                                 Utf8ToUtf16(server), {}};
    std::u16string user = Utf8ToUtf16(access.user), password;
    if (!prompts_.AskCredentials(question, user, password)) return false;
    access.user = Utf16ToUtf8(user);
    access.password = Utf16ToUtf8(password);
    access.authenticate = access.awsSigV4.empty();
    table_.SetAccess(std::move(access));
    credentialsWanted_ = false;
    return true;
}

}  // namespace quennet
