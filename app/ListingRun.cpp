/*
 * Runs a listing on a thread of its own and hands what it finds to the UI thread. Rows gather in
 * found_ under mutex_ until TakeRows collects them, the counts are atomics, and questions travel
 * as queued calls that the walk waits on. A run goes from Start through repeated TakeRows to
 * Finish, which joins the thread and so makes the next Start possible. Cancel also ends a wait for
 * an answer.
 */
#include "ListingRun.h"

#include <QMetaObject>

namespace quennet {

// The walk's rows go to the UI thread a folder at a time.
class ListingRun::RowSink {
public:
    RowSink(ListingRun& run, const ItemTable& table) : run_(run), table_(table) {}

    // Sends the rows added since the last call: with 40 published and 55 in the table, rows 40 to
    // 54. They are copied before the lock is taken and only moved under it, so the UI thread finds
    // it held as briefly as possible.
    void Publish() {
        const int32_t count = table_.rowCount();
        std::vector<Row> rows;
        rows.reserve(static_cast<size_t>(count - published_));
        for (int32_t row = published_; row < count; ++row)
            rows.push_back({table_.Address(row), table_.RelativePath(row), table_.Type(row), table_.Size(row),
                            table_.Time(row)});
        published_ = count;
        std::lock_guard<std::mutex> lock(run_.mutex_);
        for (Row& row : rows) run_.found_.push_back(std::move(row));
        // The rows are handed over by the mutex and not by this count, so relaxed order is enough.
        run_.filesFound_.store(count, std::memory_order_relaxed);
    }

private:
    ListingRun& run_;
    const ItemTable& table_;
    int32_t published_ = 0;
};

// Prompts of the walk: each is shown by the window's prompts on the UI
// thread while the walk waits for the answer, or for Cancel. The question
// and the answer live in a shared record, so an answer that comes after
// Cancel lands there and nowhere else.
class ListingRun::QueuedPrompts : public Prompts {
public:
    explicit QueuedPrompts(ListingRun& run) : run_(run) {}

    void ShowMessage(const std::u16string& text) override {
        // The text is captured by value because the queued call can outlive this one after a
        // Cancel.
        Ask([text](Prompts& p, Exchange&) {
            p.ShowMessage(text);
            return true;
        });
    }
    bool AskYesNo(const std::u16string& text, const std::u16string& caption) override {
        return Ask([text, caption](Prompts& p, Exchange&) { return p.AskYesNo(text, caption); });
    }
    bool AskPassword(const std::u16string& text, std::u16string& password) override {
        return Ask([text](Prompts& p, Exchange& e) { return p.AskPassword(text, e.password); }, nullptr, &password);
    }
    bool AskCredentials(const CredentialsQuestion& question, std::u16string& user, std::u16string& password) override {
        return Ask([question](Prompts& p, Exchange& e) { return p.AskCredentials(question, e.user, e.password); },
                   &user, &password);
    }

private:
    struct Exchange {
        std::u16string user;
        std::u16string password;
        bool answer = false;
        bool done = false;
    };

    // Queues `show` for the UI thread and blocks until it has answered or the run is cancelled. It
    // must be called on the walk's thread: on the UI thread it would wait for a call that thread
    // could not get to.
    template <typename Show>
    bool Ask(Show show, std::u16string* user = nullptr, std::u16string* password = nullptr) {
        auto exchange = std::make_shared<Exchange>();
        if (user) exchange->user = *user;
        ListingRun& run = run_;
        // Start clears the cancelled state, so a question left over from an earlier walk is known
        // by its number.
        const uint32_t walk = run.walk_.load();
        // Dropped unseen when the run is gone, or its walk cancelled, before the UI thread gets to it.
        QMetaObject::invokeMethod(
            &run,
            [&run, exchange, show, walk] {
                if (run.cancel_.IsCancelled() || run.walk_.load() != walk) return;
                // The prompt fills a copy of its own, so the mutex is free while a dialog stands
                // open; the waiting walk and TakeRows both need it. Only the user name is carried
                // in, and the password starts empty.
                Exchange answer;
                {
                    std::lock_guard<std::mutex> lock(run.mutex_);
                    answer.user = exchange->user;
                }
                answer.answer = show(run.prompts_, answer);
                {
                    std::lock_guard<std::mutex> lock(run.mutex_);
                    exchange->user = std::move(answer.user);
                    exchange->password = std::move(answer.password);
                    exchange->answer = answer.answer;
                    exchange->done = true;
                }
                // Wakes the walk to test `done` again, after the lock is released because that
                // test takes it.
                run.cancel_.Notify();
            },
            Qt::QueuedConnection);
        const bool answered = run.cancel_.WaitUntil([&] {
            std::lock_guard<std::mutex> lock(run.mutex_);
            return exchange->done;
        });
        // After a Cancel the caller's user name and password stay as they were.
        if (!answered) return false;
        std::lock_guard<std::mutex> lock(run.mutex_);
        if (user) *user = std::move(exchange->user);
        if (password) *password = std::move(exchange->password);
        return exchange->answer;
    }

    ListingRun& run_;
};

ListingRun::ListingRun(Prompts& prompts, Translator translate, ListingOptions options, std::u16string listingFile,
                       QObject* parent)
    : QObject(parent),
      prompts_(prompts),
      translate_(std::move(translate)),
      options_(std::move(options)),
      listingFile_(std::move(listingFile)) {}

// Cancel comes before the join: a walk waiting on a prompt would otherwise wait for the UI thread,
// which is held here.
ListingRun::~ListingRun() {
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void ListingRun::Start(const std::u16string& input) {
    // A walk that has ended still counts as joinable, so nothing starts until Finish has been
    // called.
    if (thread_.joinable()) return;
    walk_.fetch_add(1);
    cancel_.Reset();
    ended_.store(false);
    foldersListed_.store(0);
    filesFound_.store(0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        found_.clear();
        result_ = Result();
    }
    // Started last, once the previous walk's state is cleared; the input is copied, as the
    // caller's string may be gone before the walk is.
    thread_ = std::thread([this, input] { Walk(input); });
}

void ListingRun::Cancel() { cancel_.Cancel(); }

// Waits for a walk that is still going, so on the UI thread it belongs after the end or a Cancel.
// The result is moved out and can be had once per walk.
ListingRun::Result ListingRun::Finish() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(result_);
}

std::vector<ListingRun::Row> ListingRun::TakeRows() {
    // The walk may be held off the CPU while it hands rows over: the UI
    // thread never waits for that, it takes them on its next tick.
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    // After the end no further rows will come, so the lock is waited for and the last ones are not
    // missed.
    if (ended()) lock.lock();
    else if (!lock.try_lock()) return {};
    return std::exchange(found_, {});
}

// The table belongs to this thread and goes when the walk returns, so whatever is needed later is
// copied or moved out first.
void ListingRun::Walk(const std::u16string& input) {
    ItemTable table;
    StopFlag stopFlag;
    RowSink rows(*this, table);
    QueuedPrompts prompts(*this);
    ListingServices services(table, stopFlag, prompts, translate_, listingFile_);
    services.cancel = &cancel_;
    services.onFolderListed = [this, &rows](int32_t folders, int32_t) {
        rows.Publish();
        foldersListed_.store(folders, std::memory_order_relaxed);
    };
    ListingReport report;
    ListInput(options_, services, input, report);
    // Picks up rows added after the last folder was reported.
    rows.Publish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result_.report = std::move(report);
        result_.access = table.access();
    }
    // Set last, so that whoever sees the end finds the result and the last rows in place.
    ended_.store(true, std::memory_order_release);
}

}  // namespace quennet
