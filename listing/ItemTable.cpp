#include "ItemTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "Utf8.h"

namespace quennet {

namespace {

constexpr size_t kTextBlock = 256 * 1024;

// True when `text` comes back from UTF-8 unit for unit: it holds no
// surrogate, or only whole pairs.
bool SurvivesUtf8(std::u16string_view text) {
    // A high half must be followed directly by a low half; D83D DE00 passes and both units are
    // stepped over, while DE00 alone or D83D at the end fails.
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit < 0xD800 || unit > 0xDFFF) continue;
        if (unit > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
        ++i;
    }
    return true;
}

// k > 0.
int FloorLog2(uint32_t k) { return 31 - __builtin_clz(k); }

}  // namespace

ItemTable::~ItemTable() { FreeEntries(); }

void ItemTable::FreeEntries() {
    static_assert(std::is_trivially_destructible_v<Entry>, "entries are let go without their destructors");
    // Each pointer is swapped for null as it is freed, and free(nullptr) does nothing, so segments
    // never allocated and a destructor run after Clear need no special case.
    for (auto& segment : segments_) std::free(segment.exchange(nullptr));
}

// Segment s starts at row 1024 * (2^s - 1). Row 5000 gives 5000 / 1024 + 1 = 5, whose log2 rounds
// down to 2; that segment starts at row 3072, so At takes its slot 1928.
int ItemTable::SegmentOf(int32_t i) { return FloorLog2(static_cast<uint32_t>(i) / kFirstSegment + 1); }

// Does no check of its own: the segment must exist already, which holds for an index that passed
// Valid and for the one Append has just made room for.
ItemTable::Entry& ItemTable::At(int32_t i) const {
    const int s = SegmentOf(i);
    const uint32_t first = kFirstSegment * ((1u << s) - 1);
    return segments_[s].load(std::memory_order_acquire)[static_cast<uint32_t>(i) - first];
}

void ItemTable::Clear() {
    count_.store(0, std::memory_order_release);
    FreeEntries();
    textBlocks_.clear();
    textNext_ = nullptr;
    textLeft_ = 0;
    SetAccess(RowAccess());
    {
        std::lock_guard<std::mutex> lock(notesMutex_);
        notes_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(journalMutex_);
        journal_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(typesMutex_);
        types_.assign(1, std::u16string());
    }
    listing_.fetch_add(1, std::memory_order_acq_rel);
}

uint16_t ItemTable::TypeId(std::u16string_view type) {
    if (type.empty()) return 0;
    std::lock_guard<std::mutex> lock(typesMutex_);
    for (size_t id = 1; id < types_.size(); ++id)
        if (types_[id] == type) return static_cast<uint16_t>(id);
    // Types are a name's last few letters: a listing that somehow has more
    // than fit shows the rest as its first.
    if (types_.size() > UINT16_MAX) return 1;
    types_.emplace_back(type);
    return static_cast<uint16_t>(types_.size() - 1);
}

// When the current block is too short its remainder is given up and a new block begins; older
// blocks stay in the list because entries point into them. A text longer than kTextBlock gets a
// block of exactly its size.
char* ItemTable::Room(size_t bytes) {
    if (bytes > textLeft_) {
        const size_t block = std::max(kTextBlock, bytes);
        textBlocks_.push_back(std::make_unique<char[]>(block));
        textNext_ = textBlocks_.back().get();
        textLeft_ = block;
    }
    char* at = textNext_;
    textNext_ += bytes;
    textLeft_ -= bytes;
    return at;
}

ItemTable::Encoded ItemTable::Encode(std::u16string_view text) {
    if (SurvivesUtf8(text)) return {Utf16ToUtf8(text), false};
    return {std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)), true};
}

std::u16string ItemTable::Read(const char* bytes, uint32_t size, bool utf16) {
    if (!utf16) return Utf8ToUtf16(std::string_view(bytes, size));
    std::u16string text(size / sizeof(char16_t), u'\0');
    // Copied bytewise, since a path kept as UTF-16 may start at an odd address after a UTF-8 one.
    if (size > 0) std::memcpy(text.data(), bytes, size);
    return text;
}

int32_t ItemTable::Append(std::u16string_view address, std::u16string_view relativePath, int64_t size,
                          int64_t time, std::u16string_view type) {
    const int32_t i = count_.load(std::memory_order_relaxed);
    const int s = SegmentOf(i);
    // Zeroed pages, made as the entries are: a segment's room beyond the last row costs no memory.
    if (segments_[s].load(std::memory_order_relaxed) == nullptr) {
        void* room = std::calloc(static_cast<size_t>(kFirstSegment) << s, sizeof(Entry));
        if (room == nullptr) throw std::bad_alloc();
        segments_[s].store(static_cast<Entry*>(room), std::memory_order_release);
    }
    Entry& entry = *new (&At(i)) Entry;
    // The two texts side by side, the path right after the address.
    const Encoded kept[2] = {Encode(address), Encode(relativePath)};
    char* text = Room(kept[0].bytes.size() + kept[1].bytes.size());
    std::memcpy(text, kept[0].bytes.data(), kept[0].bytes.size());
    std::memcpy(text + kept[0].bytes.size(), kept[1].bytes.data(), kept[1].bytes.size());
    entry.text = text;
    entry.addressBytes = static_cast<uint32_t>(kept[0].bytes.size());
    entry.pathBytes = static_cast<uint32_t>(kept[1].bytes.size());
    entry.utf16 = static_cast<uint8_t>((kept[0].utf16 ? kAddressUtf16 : 0) | (kept[1].utf16 ? kPathUtf16 : 0));
    entry.size = size;
    entry.time = time;
    entry.type = TypeId(type);
    count_.store(i + 1, std::memory_order_release);
    return i;
}

uint8_t ItemTable::State(int32_t i) const {
    // The mask hides kAlreadyThereFlag, so a row stored as 0x44 reads as plain kCompleted (4).
    return Valid(i) ? At(i).state.load(std::memory_order_acquire) & kStateBits : kNoEntry;
}

bool ItemTable::SetState(int32_t i, ItemState state) {
    if (!Valid(i)) return false;
    At(i).state.store(state, std::memory_order_release);
    Changed(i, true);
    return true;
}

void ItemTable::Changed(int32_t i, bool statusChanged, const RetryWait* wait) {
    At(i).version.fetch_add(1, std::memory_order_release);
    changes_.fetch_add(1, std::memory_order_release);
    if (!journalKept_.load(std::memory_order_relaxed) || (!statusChanged && wait == nullptr)) return;
    RowSnapshot snapshot = Snapshot(i);
    if (wait != nullptr) snapshot.wait = *wait;
    std::lock_guard<std::mutex> lock(journalMutex_);
    journal_.push_back(std::move(snapshot));
}

RowSnapshot ItemTable::Snapshot(int32_t i) const {
    RowSnapshot snapshot;
    if (!Valid(i)) return snapshot;
    const Entry& entry = At(i);
    const uint8_t state = entry.state.load(std::memory_order_acquire);
    snapshot.row = i;
    snapshot.state = state & kStateBits;
    snapshot.alreadyThere = (state & kAlreadyThereFlag) != 0;
    snapshot.transferring = (entry.marks.load(std::memory_order_relaxed) & kTransferringMark) != 0;
    snapshot.failure = static_cast<RowFailure>(entry.failure.load(std::memory_order_relaxed));
    return snapshot;
}

std::vector<RowSnapshot> ItemTable::TakeJournal() {
    std::lock_guard<std::mutex> lock(journalMutex_);
    return std::exchange(journal_, {});
}

uint64_t ItemTable::BytesDone(int32_t i) const {
    // Relaxed, as the number stands alone and no other data is published through it.
    return Valid(i) ? At(i).bytesDone.load(std::memory_order_relaxed) : 0;
}

bool ItemTable::SetBytesDone(int32_t i, uint64_t bytes) {
    if (!Valid(i)) return false;
    At(i).bytesDone.store(bytes, std::memory_order_relaxed);
    Changed(i);
    return true;
}

bool ItemTable::SetAmount(int32_t i, uint64_t bytes, bool sizeAnnounced) {
    if (!Valid(i)) return false;
    Entry& entry = At(i);
    entry.bytesDone.store(bytes, std::memory_order_relaxed);
    // Only the row's worker writes these marks: the ticks beside them are another thread's.
    entry.marks.fetch_or(kAmountMark, std::memory_order_relaxed);
    if (sizeAnnounced) entry.marks.fetch_or(kSizeAnnouncedMark, std::memory_order_relaxed);
    else entry.marks.fetch_and(static_cast<uint8_t>(~kSizeAnnouncedMark), std::memory_order_relaxed);
    Changed(i);
    return true;
}

bool ItemTable::AmountShown(int32_t i) const {
    return Valid(i) && (At(i).marks.load(std::memory_order_relaxed) & kAmountMark) != 0;
}

bool ItemTable::SizeAnnounced(int32_t i) const {
    return Valid(i) && (At(i).marks.load(std::memory_order_relaxed) & kSizeAnnouncedMark) != 0;
}

bool ItemTable::Mark(int32_t i, uint8_t mark, bool on) {
    if (!Valid(i)) return false;
    if (on) At(i).marks.fetch_or(mark, std::memory_order_relaxed);
    else At(i).marks.fetch_and(static_cast<uint8_t>(~mark), std::memory_order_relaxed);
    Changed(i);
    return true;
}

bool ItemTable::SetTicked(int32_t i, bool ticked) { return Mark(i, kTickedMark, ticked); }

bool ItemTable::Ticked(int32_t i) const {
    return Valid(i) && (At(i).marks.load(std::memory_order_relaxed) & kTickedMark) != 0;
}

bool ItemTable::SetTransferring(int32_t i) {
    if (!Valid(i)) return false;
    At(i).marks.fetch_or(kTransferringMark, std::memory_order_relaxed);
    Changed(i, true);
    return true;
}

bool ItemTable::Transferring(int32_t i) const {
    return Valid(i) && (At(i).marks.load(std::memory_order_relaxed) & kTransferringMark) != 0;
}

std::u16string ItemTable::Type(int32_t i) const {
    if (!Valid(i)) return {};
    const uint16_t id = At(i).type;
    std::lock_guard<std::mutex> lock(typesMutex_);
    return id < types_.size() ? types_[id] : std::u16string();
}

template <typename Change>
void ItemTable::ChangeNotes(int32_t i, Change change) {
    std::lock_guard<std::mutex> lock(notesMutex_);
    auto it = notes_.find(i);
    if (it == notes_.end()) it = notes_.emplace(i, Notes()).first;
    change(it->second);
    if (it->second.empty()) notes_.erase(it);
}

bool ItemTable::Fail(int32_t i, RowFailure failure, std::u16string why) {
    if (!Valid(i)) return false;
    ChangeNotes(i, [&why](Notes& notes) { notes.reason = std::move(why); });
    At(i).failure.store(static_cast<uint8_t>(failure), std::memory_order_relaxed);
    return SetState(i, kFailed);
}

bool ItemTable::Cancel(int32_t i) {
    if (!Valid(i)) return false;
    At(i).failure.store(static_cast<uint8_t>(RowFailure::kStopped), std::memory_order_relaxed);
    return SetState(i, kCancelled);
}

RowFailure ItemTable::Failure(int32_t i) const {
    return Valid(i) ? static_cast<RowFailure>(At(i).failure.load(std::memory_order_relaxed)) : RowFailure::kNone;
}

std::u16string ItemTable::FailureReason(int32_t i) const {
    std::lock_guard<std::mutex> lock(notesMutex_);
    const auto it = notes_.find(i);
    return it == notes_.end() ? std::u16string() : it->second.reason;
}

bool ItemTable::SetSavedPath(int32_t i, std::u16string path) {
    if (!Valid(i)) return false;
    ChangeNotes(i, [&path](Notes& notes) { notes.savedPath = std::move(path); });
    Changed(i);
    return true;
}

std::u16string ItemTable::SavedPath(int32_t i) const {
    std::lock_guard<std::mutex> lock(notesMutex_);
    const auto it = notes_.find(i);
    return it == notes_.end() ? std::u16string() : it->second.savedPath;
}

bool ItemTable::SetRetryWait(int32_t i, RetryWait wait) {
    if (!Valid(i)) return false;
    const bool begins = wait.pauseMs > 0;
    ChangeNotes(i, [&wait](Notes& notes) { notes.wait = wait; });
    Changed(i, false, begins ? &wait : nullptr);
    return true;
}

RetryWait ItemTable::RetryWaitOf(int32_t i) const {
    std::lock_guard<std::mutex> lock(notesMutex_);
    const auto it = notes_.find(i);
    return it == notes_.end() ? RetryWait() : it->second.wait;
}

bool ItemTable::Queue(int32_t i) {
    if (!Valid(i)) return false;
    ChangeNotes(i, [](Notes& notes) { notes = Notes(); });
    At(i).failure.store(0, std::memory_order_relaxed);
    At(i).marks.fetch_and(static_cast<uint8_t>(~kTransferringMark), std::memory_order_relaxed);
    return SetState(i, kWaiting);
}

uint32_t ItemTable::Version(int32_t i) const { return Valid(i) ? At(i).version.load(std::memory_order_acquire) : 0; }

double ItemTable::Speed(int32_t i) const { return Valid(i) ? At(i).speed.load(std::memory_order_relaxed) : -1.0; }

bool ItemTable::SetSpeed(int32_t i, double bytesPerSecond) {
    if (!Valid(i)) return false;
    At(i).speed.store(static_cast<float>(bytesPerSecond), std::memory_order_relaxed);
    Changed(i);
    return true;
}

std::u16string ItemTable::Address(int32_t i) const {
    if (!Valid(i)) return {};
    const Entry& entry = At(i);
    return Read(entry.text, entry.addressBytes, entry.utf16 & kAddressUtf16);
}

std::u16string ItemTable::RelativePath(int32_t i) const {
    if (!Valid(i)) return {};
    const Entry& entry = At(i);
    return Read(entry.text + entry.addressBytes, entry.pathBytes, entry.utf16 & kPathUtf16);
}

int64_t ItemTable::Size(int32_t i) const { return Valid(i) ? At(i).size : kUnknownSize; }

int64_t ItemTable::Time(int32_t i) const { return Valid(i) ? At(i).time : kUnknownTime; }

bool ItemTable::SetAlreadyThere(int32_t i) {
    if (!Valid(i)) return false;
    ChangeNotes(i, [](Notes& notes) { notes = Notes(); });
    At(i).failure.store(0, std::memory_order_relaxed);
    At(i).state.store(kCompleted | kAlreadyThereFlag, std::memory_order_release);
    Changed(i, true);
    return true;
}

bool ItemTable::AlreadyThere(int32_t i) const {
    return Valid(i) && (At(i).state.load(std::memory_order_acquire) & kAlreadyThereFlag) != 0;
}

void ItemTable::SetAccess(RowAccess access) {
    // The strings inside cannot be swapped atomically, hence the lock; access() hands out a copy
    // for the same reason.
    std::lock_guard<std::mutex> lock(accessMutex_);
    access_ = std::move(access);
}

RowAccess ItemTable::access() const {
    std::lock_guard<std::mutex> lock(accessMutex_);
    return access_;
}

int32_t ItemTable::CountInState(ItemState state) const {
    int32_t n = 0;
    // The row count is read once, so rows appended during the scan are left out, and states may
    // change while it runs.
    const int32_t rows = rowCount();
    for (int32_t i = 0; i < rows; ++i) n += (At(i).state.load(std::memory_order_acquire) & kStateBits) == state;
    return n;
}

}  // namespace quennet
