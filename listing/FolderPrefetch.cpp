/*
 * Lists folders on a pool of threads ahead of a depth-first walk, which still takes the answers in
 * its own order. Found queues the sub-folders of a folder the walk listed itself; Run lists queued
 * folders and queues what lies below them; Take hands the walk its answer, waiting if need be.
 * Queues, counters and answers are shared under mutex_, which is let go while the source lists,
 * and changed_ signals both new work and new answers.
 */
#include "FolderPrefetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "Utf8.h"

namespace quennet {

FolderPrefetch::FolderPrefetch(FolderSource& source, const std::u16string& listingFile, const ListingLimits& limits,
                               const CancelToken* cancel)
    : source_(source), limits_(limits), listingFile_(listingFile) {
    if (cancel != nullptr) cancel_.Follow(*cancel);
    // Held while the threads start, as NextJob reads threads_ while it may still be growing.
    std::lock_guard<std::mutex> lock(mutex_);
    AddThreads(limits_.foldersAtOnce);
    firstThreads_ = static_cast<int>(threads_.size());
}

// Brings the pool up to count threads in total; the caller holds mutex_. A file that cannot be
// made ends the growth without an error, so the pool may stay smaller than asked, or empty.
void FolderPrefetch::AddThreads(int count) {
    // Each thread's answers go to a file of its own beside the walk's, made
    // new here: nothing that was there before is ever written to.
    while (static_cast<int>(files_.size()) < count && files_.size() == threads_.size()) {
        const std::u16string file = listingFile_ + u"." + Utf8ToUtf16(std::to_string(files_.size() + 1));
        const int fd = ::open(Utf16ToUtf8(file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::close(fd);
        files_.push_back(file);
        threads_.emplace_back(&FolderPrefetch::Run, this, file);
    }
}

// The flag is set under the lock so that a thread about to wait cannot miss it. The files go last,
// once no thread can still write to them.
FolderPrefetch::~FolderPrefetch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cancel_.Cancel();
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    for (const std::u16string& file : files_) ::unlink(Utf16ToUtf8(file).c_str());
}

// A 401 stamped with an older round makes the walk list the folder again instead of asking the
// user a second time.
void FolderPrefetch::NewCredentialRound() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++credentialRound_;
}

bool FolderPrefetch::NextJob(std::unique_lock<std::mutex>& lock, Job& job) {
    for (;;) {
        if (stop_) return false;
        // Urgent jobs pass the limit on answers ahead: with the limit reached, the walk would
        // otherwise wait for a job that no thread may start.
        if (urgent_) {
            job = std::move(*urgent_);
            urgent_.reset();
            ++ahead_;
            ++running_;
            return true;
        }
        if (wholeTree_) {
            job = std::move(*wholeTree_);
            wholeTree_.reset();
            return true;
        }
        if (!waiting_.empty() && ahead_ < kAheadAThread * threads_.size()) {
            // Positions compare number by number, so {0}, {0, 3}, {1} come out in the order the
            // walk reaches them.
            auto first = waiting_.begin();
            job = std::move(first->second);
            // Take reads a key that is in asked_ but has no place as a job already started.
            placeOf_.erase(job.key);
            waiting_.erase(first);
            ++ahead_;
            ++running_;
            return true;
        }
        changed_.wait(lock);
    }
}

void FolderPrefetch::Run(std::u16string file) {
    ListingFetcher fetcher(std::move(file), limits_, &cancel_);
    std::unique_lock<std::mutex> lock(mutex_);
    Job job;
    while (NextJob(lock, job)) {
        if (job.wholeTree) {
            // No answer for the walk to take: from now on the source lists from the tree where it can.
            lock.unlock();
            source_.FetchWholeTree(job.folder, fetcher);
            lock.lock();
            continue;
        }
        FolderAnswer answer;
        // Read before the transfer: if the credentials change meanwhile, the older number costs at
        // most another request.
        answer.credentialRound = credentialRound_;
        fetcher.SetEntryRoom(entryRoom_);
        lock.unlock();
        answer.listed = source_.List(job.folder, fetcher, answer.entries, answer.failure);
        answer.notes = fetcher.TakeNotes();
        answer.itemsSkipped = fetcher.TakeSkippedItems();
        lock.lock();
        --running_;
        // One connection carries the requests of them all: more folders at once cost no more connections.
        if (fetcher.multiplexed() && !multiplexed_ && limits_.foldersAtOnce > 1 && !stop_) {
            // stop_ was checked under this lock, so threads_ cannot grow while the destructor
            // joins it.
            multiplexed_ = true;
            AddThreads(std::max(limits_.foldersAtOnce, kFoldersAtOnceOverHttp2));
        }
        // The walk drops a folder that repeats its parent, so nothing below it is fetched ahead. A
        // chance match of the prints only loses the head start, as Take still asks for those
        // folders.
        const bool sameAsParent = job.parentKnown && !answer.entries.empty() &&
                                  EntriesPrint(answer.entries) == job.parentPrint;
        if (answer.listed && !sameAsParent) Discover(job.position, job.depth, answer);
        // Failed answers are stored too, or Take would wait for ever.
        answers_[job.key] = std::move(answer);
        changed_.notify_all();
    }
}

void FolderPrefetch::AskForWholeTree(const std::u16string& folder) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wholeTree_ = std::make_unique<Job>();
        wholeTree_->wholeTree = true;
        wholeTree_->folder = folder;
    }
    changed_.notify_all();
}

void FolderPrefetch::Discover(const std::vector<uint32_t>& parent, int depth, const FolderAnswer& answer) {
    if (depth + 1 >= limits_.maxDepth) return;  // the walk goes no deeper
    bool queued = false;
    const uint64_t print = EntriesPrint(answer.entries);
    for (uint32_t i = 0; i < answer.entries.size(); ++i) {
        const FolderEntry& entry = answer.entries[i];
        if (entry.kind != EntryKind::kFolder) continue;
        // The walk stops at the first key beyond maxFolders: with 5, a sixth may be queued here, a
        // seventh not.
        if (asked_.size() > static_cast<size_t>(std::max(0, limits_.maxFolders))) break;
        std::u16string key = source_.FolderKey(entry.address);
        if (!asked_.insert(key).second) continue;
        std::vector<uint32_t> position = parent;
        position.push_back(i);
        placeOf_[key] = position;
        waiting_[position] = Job{std::move(key), entry.address, position, depth + 1, true, print};
        queued = true;
    }
    if (queued) changed_.notify_all();
}

void FolderPrefetch::Found(const std::vector<uint32_t>& position, int depth, const FolderAnswer& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    Discover(position, depth, answer);
}

// To be called once for each key: a second call would wait for an answer that never comes. False
// leaves the listing to the caller.
bool FolderPrefetch::Take(const std::u16string& key, const std::u16string& folder,
                          const std::vector<uint32_t>& position, int depth, size_t entryRoom, FolderAnswer& answer) {
    std::unique_lock<std::mutex> lock(mutex_);
    entryRoom_ = entryRoom;
    auto found = answers_.find(key);
    if (found == answers_.end()) {
        auto place = placeOf_.find(key);
        const bool asked = asked_.count(key) != 0;
        const bool started = asked && place == placeOf_.end();
        if (!started && running_ == 0 && waiting_.empty()) {
            // Marked so that a link back to this folder is not queued later.
            asked_.insert(key);
            return false;  // nothing else to do: the walk's own thread lists it
        }
        if (!started) {
            // Ahead of everything else: the walk waits for nothing but this. A job that waited
            // keeps what it knows of the folder above, so that a folder listing the same is not
            // gone into ahead of the walk either.
            urgent_ = std::make_unique<Job>(Job{key, folder, position, depth});
            if (place != placeOf_.end()) {
                const auto queued = waiting_.find(place->second);
                if (queued != waiting_.end()) *urgent_ = std::move(queued->second), waiting_.erase(queued);
                placeOf_.erase(place);
            }
            asked_.insert(key);
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return answers_.count(key) != 0; });
        found = answers_.find(key);
    }
    answer = std::move(found->second);
    answers_.erase(found);
    // Counts off what NextJob added, for urgent jobs too.
    --ahead_;
    changed_.notify_all();  // room for one more ahead
    return true;
}

}  // namespace quennet
