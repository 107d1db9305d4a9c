// The table of listed files: one entry per list row, holding what the list
// does not (download address, path below the destination, state), and the
// stop flag shared with the download workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "ServerTime.h"
#include "UrlDownload.h"

namespace quennet {

enum ItemState : uint8_t {
    kListed = 0,
    kWaiting = 1,
    kDownloading = 2,
    kCancelled = 3,
    kCompleted = 4,
    kFailed = 5,
};
constexpr uint8_t kNoEntry = 0xFF;  // what State() answers for an index out of range
constexpr int64_t kUnknownSize = -1;

// How the files of a listing are fetched: the storage service wants a tick
// count in the query; a protected share wants its credentials (kept in
// memory only, sent to the share's own host only).
struct RowAccess {
    bool tickQuery = true;
    bool authenticate = false;
    bool basicAuthOnly = false;  // the server takes Basic: sent at once
    std::string user;
    std::string password;
};

// `options` with the credentials of `access`.
inline DownloadOptions WithAccess(DownloadOptions options, const RowAccess& access) {
    options.authenticate = access.authenticate;
    options.basicAuthOnly = access.basicAuthOnly;
    options.user = access.user;
    options.password = access.password;
    return options;
}

class ItemTable {
public:
    int32_t rowCount() const { return static_cast<int32_t>(addresses_.size()); }
    // Empties the table; entries handed out before belong to an older listing.
    void Clear();
    // Appends an entry in state kListed and returns its index. `size` is the
    // file's size in bytes and `time` its last change (seconds since 1970)
    // when the listing gives them.
    int32_t Append(std::u16string address, std::u16string relativePath, int64_t size = kUnknownSize,
                   int64_t time = kUnknownTime);

    // Every access checks its index: out of range reads give kNoEntry or an
    // empty string, and writes do nothing and return false.
    uint8_t State(int32_t i) const;
    bool SetState(int32_t i, ItemState state);
    const std::u16string& Address(int32_t i) const;
    const std::u16string& RelativePath(int32_t i) const;
    int64_t Size(int32_t i) const;  // kUnknownSize when the listing did not say
    int64_t Time(int32_t i) const;  // kUnknownTime when the listing did not say
    // Completes the entry without a transfer: its file was found in the
    // destination already. Any other state change forgets that.
    bool SetAlreadyThere(int32_t i);
    // True for a completed entry whose file was there already.
    bool AlreadyThere(int32_t i) const;
    // The bytes of the file so far, as the transfer's last progress report
    // gave them: written by workers, read by the front ends.
    uint64_t BytesDone(int32_t i) const;
    bool SetBytesDone(int32_t i, uint64_t bytes);
    // For every row of the current listing; Clear() resets it.
    void SetAccess(RowAccess access) { access_ = std::move(access); }
    const RowAccess& access() const { return access_; }
    // Counts the entries in the given state.
    int32_t CountInState(ItemState state) const;
    // Counts how many times the table has been emptied: a worker compares it
    // with the listing it was started for before it writes.
    uint32_t listing() const { return listing_.load(std::memory_order_acquire); }

private:
    bool Valid(int32_t i) const { return i >= 0 && i < rowCount(); }
    // Kept in the state's byte beside kCompleted, so that it costs no room.
    static constexpr uint8_t kAlreadyThereFlag = 0x40;
    static constexpr uint8_t kStateBits = 0x3F;

    // A deque never moves its elements, so atomics can live in it.
    std::deque<std::atomic<uint8_t>> states_;
    std::deque<std::atomic<uint64_t>> bytesDone_;
    std::deque<std::u16string> addresses_;
    std::deque<std::u16string> paths_;
    std::deque<int64_t> sizes_;
    std::deque<int64_t> times_;
    RowAccess access_;
    std::atomic<uint32_t> listing_{0};
};

// Raised at start-up: nothing is handed out until Start lowers it.
class StopFlag {
public:
    bool IsRaised() const { return raised_.load(std::memory_order_acquire); }
    void Raise() { raised_.store(true, std::memory_order_release); }
    void Lower() { raised_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> raised_{true};
};

}  // namespace quennet
