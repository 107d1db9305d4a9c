// Writes the run into its kept file while the run changes: at most once a
// second, on a thread of its own so that a large table costs the owner's
// thread nothing but a look at its change count, and once more at the end.
// A run with nothing left to do leaves no file behind.
//
// The writer reads the table while workers write it (the table allows
// that); only the owner may empty it, and it waits for the writer first
// (Wait).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "KeptRun.h"

namespace quennet {

class RunKeeper {
public:
    static constexpr std::chrono::milliseconds kLeastPause{1000};
    // A large table takes a while to make into text: the pause is this many
    // times as long, so that keeping it takes a tenth of one core at most.
    static constexpr int kPausePerWrite = 10;

    explicit RunKeeper(const ItemTable& table) : table_(table) {}
    // Waits for a write under way.
    ~RunKeeper();
    RunKeeper(const RunKeeper&) = delete;
    RunKeeper& operator=(const RunKeeper&) = delete;

    // Where the run is kept; empty: nowhere. What the table holds now counts as kept.
    void SetPath(std::string path);
    const std::string& path() const { return path_; }
    bool enabled() const { return !path_.empty(); }
    // The owner's tick: when the table or the head changed since the last
    // write and the pause has passed, writes on the writer's thread.
    void KeepIfChanged(const KeptRunHead& head, std::chrono::steady_clock::time_point now);
    // Writes now, when anything changed, and waits for it. Empty, or the system's words.
    std::string KeepNow(const KeptRunHead& head);
    // Returns once no write is under way.
    void Wait();
    // A new listing begins: the kept run is gone, and nothing is kept until the owner asks again.
    void Forget();
    // The table and head as they are now count as kept.
    void MarkKept(const KeptRunHead& head);
    // The system's words for the last write that failed; empty when it went well.
    std::string lastError();

private:
    // What a write kept: a change to any of it calls for the next.
    struct Mark {
        uint32_t listing = 0;
        int32_t rows = -1;
        uint64_t changes = 0;
        std::string head;
        bool operator==(const Mark& other) const {
            return listing == other.listing && rows == other.rows && changes == other.changes && head == other.head;
        }
    };
    Mark MarkNow(const KeptRunHead& head) const;
    // `costMs` gets how long making the text took: the part that grows with the table.
    static std::string Write(const std::string& path, const KeptRunHead& head, const ItemTable& table,
                             std::atomic<int64_t>& costMs);

    const ItemTable& table_;
    std::string path_;
    Mark kept_;
    std::chrono::steady_clock::time_point lastWrite_{};
    std::thread writer_;
    std::atomic<bool> writing_{false};
    std::atomic<int64_t> lastCostMs_{0};  // how long the last text took to make
    std::string error_;  // the writer's until writing_ drops
};

}  // namespace quennet
