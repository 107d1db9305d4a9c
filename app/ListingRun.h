// "Get File List" on a thread of its own, so the window stays responsive
// while a remote folder tree is walked. The walk fills a private table;
// the UI thread takes the rows found so far in the walk's order (TakeRows)
// and learns how far it got from two counters. Prompts the walk needs are
// shown on the UI thread while the walk waits; Cancel ends the walk and
// any such wait, so a window closing never waits on a box it cannot show.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FolderListing.h"

namespace quennet {

class ListingRun : public QObject {
    Q_OBJECT
public:
    struct Row {
        std::u16string address;
        std::u16string path;
        std::u16string type;
        int64_t size = kUnknownSize;
        int64_t time = kUnknownTime;  // the file's last change as listed: Update compares it
    };
    // What the walk learnt besides the rows: read once it has ended.
    struct Result {
        ListingReport report;
        RowAccess access;
    };

    // `prompts` are the window's, used on the UI thread only; `translate`
    // must be safe to call from the walk's thread.
    ListingRun(Prompts& prompts, Translator translate, ListingOptions options, std::u16string listingFile,
               QObject* parent);
    ~ListingRun() override;  // cancels and waits for the walk

    // Starts walking what `input` names.
    void Start(const std::u16string& input);
    void Cancel();
    bool running() const { return thread_.joinable(); }
    // The walk has returned: Finish() gives what it learnt.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    Result Finish();

    // The rows found since the last call; none while the walk is handing
    // some over (the next call takes them), all once it has ended.
    std::vector<Row> TakeRows();
    int32_t foldersListed() const { return foldersListed_.load(std::memory_order_relaxed); }
    int32_t filesFound() const { return filesFound_.load(std::memory_order_relaxed); }

private:
    class RowSink;
    class QueuedPrompts;
    void Walk(const std::u16string& input);

    Prompts& prompts_;
    Translator translate_;
    ListingOptions options_;
    std::u16string listingFile_;

    std::thread thread_;
    CancelToken cancel_;  // ends the walk's requests, its pauses and a question it waits on
    std::atomic<uint32_t> walk_{0};  // counts the walks started: a question of an earlier one is not shown
    std::atomic<bool> ended_{false};
    std::atomic<int32_t> foldersListed_{0};
    std::atomic<int32_t> filesFound_{0};

    std::mutex mutex_;  // guards the fields below
    std::vector<Row> found_;
    Result result_;
};

}  // namespace quennet
