// Several folders of one listing fetched at once. Over a distance every
// request waits a round trip; a tree of N folders listed one at a time costs
// N of them. Threads of their own ask for the folders the walk will need
// next (the sub-folders of every answer, earliest in the walk's order
// first), while the walk takes the answers in its own order and so keeps
// the rows in exactly the order a one-at-a-time walk gives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "FolderSource.h"

namespace quennet {

// What one folder's listing brought.
struct FolderAnswer {
    bool listed = false;
    std::vector<FolderEntry> entries;
    DownloadResult failure;
    std::vector<std::u16string> notes;
    int32_t itemsSkipped = 0;
    uint64_t credentialRound = 0;  // of the user name and password it was asked with
};

class FolderPrefetch {
public:
    // `limits.foldersAtOnce` threads, which fetch within the listing's `limits`; once an answer
    // came over HTTP/2, kFoldersAtOnceOverHttp2. `listingFile` names the walk's listing file;
    // each thread gets one beside it, `listingFile` and ".1", ".2", ... Their transfers end
    // when `cancel` (if given) is cancelled, or when this goes.
    FolderPrefetch(FolderSource& source, const std::u16string& listingFile, const ListingLimits& limits,
                   const CancelToken* cancel);
    ~FolderPrefetch();
    FolderPrefetch(const FolderPrefetch&) = delete;
    FolderPrefetch& operator=(const FolderPrefetch&) = delete;

    // How many threads could start at first (each needs its own listing file).
    int threads() const { return firstThreads_; }
    // The answer for `folder` (whose key is `key`, at `depth` and
    // `position` in the walk): true once a thread has brought it, which the
    // call waits for; one not yet started goes ahead of everything else.
    // False only while no thread has anything to do (the top folder): the
    // walk then lists it itself, into its own listing file, and hands the
    // answer to Found. `entryRoom` bounds the entries of answers from now on.
    bool Take(const std::u16string& key, const std::u16string& folder, const std::vector<uint32_t>& position,
              int depth, size_t entryRoom, FolderAnswer& answer);
    // The walk listed a folder itself: its sub-folders are fetched ahead.
    // `position` is its place in the walk, the index among its parent's
    // entries of each folder on the way down.
    void Found(const std::vector<uint32_t>& position, int depth, const FolderAnswer& answer);
    // The user name and password changed: later answers carry the new round.
    void NewCredentialRound();
    // Has the whole tree below `folder` fetched (FolderSource::FetchWholeTree)
    // by the next thread free, before any folder that waits.
    void AskForWholeTree(const std::u16string& folder);

private:
    struct Job {
        std::u16string key;
        std::u16string folder;
        std::vector<uint32_t> position;
        int depth = 0;
        // EntriesPrint of the folder above, where known: a folder that lists the same is not gone into.
        bool parentKnown = false;
        uint64_t parentPrint = 0;
        bool wholeTree = false;  // the whole tree below `folder`, not one folder
    };
    void Run(std::u16string file);
    // Starts threads up to `count` (under the lock).
    void AddThreads(int count);
    bool NextJob(std::unique_lock<std::mutex>& lock, Job& job);
    // Queues the sub-folders of an answer, in the walk's order (under the lock).
    void Discover(const std::vector<uint32_t>& position, int depth, const FolderAnswer& answer);

    // Answers fetched ahead of the walk and not yet taken, at most, for each
    // thread: the memory of a wide tree's listing stays bounded.
    static constexpr size_t kAheadAThread = 4;

    FolderSource& source_;
    const ListingLimits limits_;
    CancelToken cancel_;  // of the threads' fetchers: follows the walk's, cancelled when this goes
    const std::u16string listingFile_;
    std::vector<std::u16string> files_;  // one listing file for each thread (under the lock)
    std::vector<std::thread> threads_;   // under the lock
    int firstThreads_ = 0;
    bool multiplexed_ = false;  // an answer came over HTTP/2: the pool has grown

    std::atomic<bool> stop_{false};  // no more jobs: the threads end
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t credentialRound_ = 0;
    size_t entryRoom_ = SIZE_MAX;
    size_t ahead_ = 0;    // jobs running or answered and not yet taken
    size_t running_ = 0;  // jobs running
    std::unique_ptr<Job> urgent_;  // what the walk waits for and no thread has started
    std::unique_ptr<Job> wholeTree_;  // asked for and not yet started
    // Waiting jobs by their place in the walk: the indices of the sub-folders
    // that lead to them. A prefix comes first, so this is the walk's order.
    std::map<std::vector<uint32_t>, Job> waiting_;
    std::unordered_map<std::u16string, std::vector<uint32_t>> placeOf_;  // of waiting jobs, by key
    std::unordered_set<std::u16string> asked_;  // every key queued once
    std::unordered_map<std::u16string, FolderAnswer> answers_;
};

}  // namespace quennet
