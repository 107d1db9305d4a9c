/*
 * Compares a mark of the table and head with the last one kept, and writes the run out when they
 * differ. KeepIfChanged hands the write to a thread, while KeepNow does it on the caller's. The
 * owner's thread uses error_ only after joining the writer or seeing writing_ false.
 */
#include "RunKeeper.h"

#include "AtomicFile.h"

#include <algorithm>

namespace quennet {

RunKeeper::~RunKeeper() { Wait(); }

void RunKeeper::SetPath(std::string path) {
    // The writer must be done before path_ and kept_ are replaced.
    Wait();
    path_ = std::move(path);
    kept_ = MarkNow(KeptRunHead());
}

RunKeeper::Mark RunKeeper::MarkNow(const KeptRunHead& head) const {
    Mark mark;
    mark.listing = table_.listing();
    mark.rows = table_.rowCount();
    // An empty table keeps nothing, whatever the head says: the window that
    // opens and closes again without a listing leaves the kept file alone.
    if (mark.rows == 0) return mark;
    mark.changes = table_.changes();
    mark.head = FormatKeptRunHead(head);
    return mark;
}

std::string RunKeeper::Write(const std::string& path, const KeptRunHead& head, const ItemTable& table,
                             std::atomic<int64_t>& costMs) {
    bool unfinished = false;
    const auto start = std::chrono::steady_clock::now();
    const std::string text = FormatKeptRun(head, table, unfinished);
    // Only the formatting is timed; KeepIfChanged derives its next pause from it.
    costMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (!unfinished) return RemoveFileIfThere(path) ? std::string() : std::string("cannot remove ") + path;
    return ReplaceFileAtomically(path, text);
}

void RunKeeper::KeepIfChanged(const KeptRunHead& head, std::chrono::steady_clock::time_point now) {
    if (!enabled() || writing_.load(std::memory_order_acquire)) return;
    // A text that took 250 ms to make gives a pause of 2500 ms; one that took 50 ms gives the
    // least pause, 1000 ms.
    const std::chrono::milliseconds pause =
        std::max(kLeastPause, std::chrono::milliseconds(lastCostMs_.load() * kPausePerWrite));
    if (now - lastWrite_ < pause) return;
    Mark mark = MarkNow(head);
    if (mark == kept_) return;
    // A finished thread is still joinable, and assigning over a joinable std::thread ends the
    // process.
    if (writer_.joinable()) writer_.join();
    // The mark is taken before the write, so a change made while the text is being formatted still
    // differs from it and leads to another write.
    kept_ = std::move(mark);
    lastWrite_ = now;
    writing_.store(true, std::memory_order_release);
    // The head and path are copied, as the caller's head may be gone before the thread ends.
    writer_ = std::thread([this, head, path = path_] {
        error_ = Write(path, head, table_, lastCostMs_);
        // Dropping the flag last, with release, makes error_ visible to whoever reads false with
        // acquire.
        writing_.store(false, std::memory_order_release);
    });
}

std::string RunKeeper::KeepNow(const KeptRunHead& head) {
    if (!enabled()) return {};
    Wait();
    Mark mark = MarkNow(head);
    if (mark == kept_) return error_;
    kept_ = std::move(mark);
    lastWrite_ = std::chrono::steady_clock::now();
    error_ = Write(path_, head, table_, lastCostMs_);
    return error_;
}

void RunKeeper::Wait() {
    if (writer_.joinable()) writer_.join();
}

void RunKeeper::Forget() {
    if (!enabled()) return;
    Wait();
    // Had the writer not been waited for, it could put the file back after this removal.
    RemoveFileIfThere(path_);
    kept_ = MarkNow(KeptRunHead());
}

void RunKeeper::MarkKept(const KeptRunHead& head) {
    Wait();
    kept_ = MarkNow(head);
}

std::string RunKeeper::lastError() {
    if (writing_.load(std::memory_order_acquire)) return {};
    return error_;
}

}  // namespace quennet
