// The table of listed files: one entry per list row, holding what the list
// does not (download address, path below the destination, state), and the
// stop flag shared with the download workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CancelToken.h"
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

// How a row that did not complete ended, beside its state.
enum class RowFailure : uint8_t {
    kNone = 0,
    kStopped = 1,   // Stop abandoned it
    kError = 2,     // the transfer failed: the reason says why
    kNoFolder = 3,  // the destination folder is missing and could not be made
};

// Why a running row waits before it tries again: the pause and the
// server's or system's words ("HTTP 503").
struct RetryWait {
    uint32_t pauseMs = 0;
    std::u16string why;
};

// How the files of a listing are fetched: the storage service wants a tick
// count in the query; a protected share wants its credentials (kept in
// memory only, sent to the share's own host only).
struct RowAccess {
    bool tickQuery = true;
    bool authenticate = false;
    bool basicAuthOnly = false;  // the server takes Basic: sent at once
    std::string user;
    std::string password;
    // Sent with every request of the source, listings and downloads ("Name: value").
    std::vector<std::string> headers;
    // The files' server answers PROPFIND: a size can be asked for again
    // before a file that outgrows its listed size is given up.
    bool sizeAskable = false;
    // A private bucket's requests are signed (DownloadOptions::awsSigV4),
    // `user` and `password` then being the access key and its secret.
    std::string awsSigV4;
};

// `options` with the credentials and headers of `access`.
inline DownloadOptions WithAccess(DownloadOptions options, const RowAccess& access) {
    options.authenticate = access.authenticate;
    options.basicAuthOnly = access.basicAuthOnly;
    options.user = access.user;
    options.password = access.password;
    options.awsSigV4 = access.awsSigV4;
    options.headers.insert(options.headers.end(), access.headers.begin(), access.headers.end());
    return options;
}

// What decides a row's status at one moment: its state and how it ended.
struct RowSnapshot {
    int32_t row = -1;
    uint8_t state = kNoEntry;
    bool alreadyThere = false;
    bool transferring = false;
    RowFailure failure = RowFailure::kNone;
    // In the journal only: the row began to wait before it tries again.
    RetryWait wait;
};

// Rows are appended by one thread (the walk) while others (the scheduler,
// the workers, a front end) read the rows appended before: an entry never
// moves once made, and the count is published after the entry is whole.
// Clear() is for the owning thread while nobody else uses the table.
class ItemTable {
public:
    ItemTable() = default;
    ~ItemTable();
    ItemTable(const ItemTable&) = delete;
    ItemTable& operator=(const ItemTable&) = delete;

    int32_t rowCount() const { return count_.load(std::memory_order_acquire); }
    // Empties the table; entries handed out before belong to an older listing.
    void Clear();
    // Appends an entry in state kListed and returns its index. `size` is the
    // file's size in bytes and `time` its last change (seconds since 1970)
    // when the listing gives them.
    int32_t Append(std::u16string_view address, std::u16string_view relativePath, int64_t size = kUnknownSize,
                   int64_t time = kUnknownTime, std::u16string_view type = {});

    // Every access checks its index: out of range reads give kNoEntry or an
    // empty string, and writes do nothing and return false.
    uint8_t State(int32_t i) const;
    bool SetState(int32_t i, ItemState state);
    std::u16string Address(int32_t i) const;
    std::u16string RelativePath(int32_t i) const;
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
    // A progress report's amount: the bytes so far, and whether the answer
    // announced its size. Until the first, the row shows no amount.
    bool SetAmount(int32_t i, uint64_t bytes, bool sizeAnnounced);
    bool AmountShown(int32_t i) const;
    bool SizeAnnounced(int32_t i) const;
    // The row's speed in bytes a second; negative while it shows none.
    double Speed(int32_t i) const;
    bool SetSpeed(int32_t i, double bytesPerSecond);
    // The "File Type" text the listing gave the row.
    std::u16string Type(int32_t i) const;

    // The ticks, the user's choice of rows: written by the front end's own thread.
    bool SetTicked(int32_t i, bool ticked);
    bool Ticked(int32_t i) const;
    // A worker holds the row and its folder is there: the transfer runs.
    bool SetTransferring(int32_t i);
    bool Transferring(int32_t i) const;
    // Ends the row in kFailed, `why` in the server's or system's own words.
    bool Fail(int32_t i, RowFailure failure, std::u16string why = {});
    // Stop came: the row is kCancelled, and ends kFailed as stopped.
    bool Cancel(int32_t i);
    RowFailure Failure(int32_t i) const;
    std::u16string FailureReason(int32_t i) const;
    // Where a numbered copy was saved, below the destination; empty otherwise.
    bool SetSavedPath(int32_t i, std::u16string path);
    std::u16string SavedPath(int32_t i) const;
    // While a running row waits to try again; a pause of 0 clears it.
    bool SetRetryWait(int32_t i, RetryWait wait);
    RetryWait RetryWaitOf(int32_t i) const;
    // Makes the row wait for a transfer: what its last run ended in no longer holds.
    bool Queue(int32_t i);
    // Counts every change to what the row shows: a view redraws a row whose count moved.
    uint32_t Version(int32_t i) const;
    // Counts every change to any row: a view whose count did not move has nothing to redraw.
    uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
    RowSnapshot Snapshot(int32_t i) const;
    // The journal, for a front end that tells every change of a row's state
    // (a line each): once kept, each change is noted as it is made, in the
    // order made, and a retry's wait too. The front end takes them on its tick.
    void KeepJournal(bool keep) { journalKept_.store(keep, std::memory_order_relaxed); }
    std::vector<RowSnapshot> TakeJournal();
    // The colour of the whole list's text (0xRRGGBB) once a file is in;
    // kNoTextColor before. Kept from listing to listing.
    void SetTextColor(uint32_t rgb) { textColor_.store(rgb, std::memory_order_relaxed); }
    uint32_t textColor() const { return textColor_.load(std::memory_order_relaxed); }
    static constexpr uint32_t kNoTextColor = 0xFFFFFFFFu;
    // Every byte the transfers received from servers, over all rows and runs:
    // a run's speed is measured from it, as a continued part's bytes came before.
    void AddBytesArrived(uint64_t bytes) { bytesArrived_.fetch_add(bytes, std::memory_order_relaxed); }
    uint64_t bytesArrived() const { return bytesArrived_.load(std::memory_order_relaxed); }
    // For every row of the current listing; Clear() resets it. The walk may
    // learn it while workers read it.
    void SetAccess(RowAccess access);
    RowAccess access() const;
    // Counts the entries in the given state.
    int32_t CountInState(ItemState state) const;
    // Counts how many times the table has been emptied: a worker compares it
    // with the listing it was started for before it writes.
    uint32_t listing() const { return listing_.load(std::memory_order_acquire); }

private:
    // A text as it is kept: UTF-8, or the UTF-16 units themselves for the
    // rare text that would not come back from UTF-8 unit for unit
    // (unpaired surrogates).
    struct Encoded {
        std::string bytes;
        bool utf16 = false;
    };
    // 56 bytes, and the texts it points to.
    struct Entry {
        std::atomic<uint64_t> bytesDone{0};
        int64_t size = kUnknownSize;
        int64_t time = kUnknownTime;
        const char* text = nullptr;  // the address, then the path
        uint32_t addressBytes = 0;
        uint32_t pathBytes = 0;
        std::atomic<uint8_t> state{kListed};
        uint8_t utf16 = 0;  // kAddressUtf16 | kPathUtf16
        std::atomic<uint8_t> marks{0};
        std::atomic<uint8_t> failure{0};
        std::atomic<float> speed{-1.0f};
        uint16_t type = 0;  // in types_
        std::atomic<uint32_t> version{0};
    };
    static constexpr uint8_t kAddressUtf16 = 1;
    static constexpr uint8_t kPathUtf16 = 2;
    // Entry::marks
    static constexpr uint8_t kTickedMark = 1;
    static constexpr uint8_t kTransferringMark = 2;
    static constexpr uint8_t kAmountMark = 4;
    static constexpr uint8_t kSizeAnnouncedMark = 8;
    // The texts few rows have, kept apart.
    struct Notes {
        std::u16string reason;
        std::u16string savedPath;
        RetryWait wait;
        bool empty() const { return reason.empty() && savedPath.empty() && wait.pauseMs == 0; }
    };
    // Kept in the state's byte beside kCompleted, so that it costs no room.
    static constexpr uint8_t kAlreadyThereFlag = 0x40;
    static constexpr uint8_t kStateBits = 0x3F;
    // Segment s holds kFirstSegment << s entries; 22 of them hold more rows than an int32_t counts.
    static constexpr uint32_t kFirstSegment = 1024;
    static constexpr int kSegments = 22;

    bool Valid(int32_t i) const { return i >= 0 && i < rowCount(); }
    // Called by every writer after its change; notes it in the journal when kept.
    void Changed(int32_t i, bool statusChanged = false, const RetryWait* wait = nullptr);
    bool Mark(int32_t i, uint8_t mark, bool on);
    // Changes the row's notes under notesMutex_, and drops them once empty.
    template <typename Change>
    void ChangeNotes(int32_t i, Change change);
    uint16_t TypeId(std::u16string_view type);
    static int SegmentOf(int32_t i);
    Entry& At(int32_t i) const;
    void FreeEntries();
    static Encoded Encode(std::u16string_view text);
    // `bytes` of room in the text blocks.
    char* Room(size_t bytes);
    static std::u16string Read(const char* bytes, uint32_t size, bool utf16);

    std::atomic<Entry*> segments_[kSegments] = {};
    std::atomic<int32_t> count_{0};
    // The texts, in blocks that never move; only Append and Clear touch the list.
    std::vector<std::unique_ptr<char[]>> textBlocks_;
    char* textNext_ = nullptr;
    size_t textLeft_ = 0;
    mutable std::mutex accessMutex_;
    RowAccess access_;
    std::atomic<uint32_t> listing_{0};
    std::atomic<uint64_t> bytesArrived_{0};
    std::atomic<uint32_t> textColor_{kNoTextColor};
    std::atomic<uint64_t> changes_{0};
    std::atomic<bool> journalKept_{false};
    std::mutex journalMutex_;
    std::vector<RowSnapshot> journal_;
    mutable std::mutex notesMutex_;
    std::unordered_map<int32_t, Notes> notes_;
    // The types rows name: few, each once. Appended by the walk, read by views.
    mutable std::mutex typesMutex_;
    std::vector<std::u16string> types_{std::u16string()};
};

// Raised at start-up: nothing is handed out until Start lowers it. Raising
// it cancels the run's token, which ends every wait of the run's workers.
class StopFlag {
public:
    bool IsRaised() const { return token_.IsCancelled(); }
    void Raise() { token_.Cancel(); }
    void Lower() { token_.Reset(); }
    const CancelToken& token() const { return token_; }
    CancelToken& token() { return token_; }

private:
    CancelToken token_{true};
};

}  // namespace quennet
