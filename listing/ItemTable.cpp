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
    for (auto& segment : segments_) std::free(segment.exchange(nullptr));
}

int ItemTable::SegmentOf(int32_t i) { return FloorLog2(static_cast<uint32_t>(i) / kFirstSegment + 1); }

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
    listing_.fetch_add(1, std::memory_order_acq_rel);
}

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
    if (size > 0) std::memcpy(text.data(), bytes, size);
    return text;
}

int32_t ItemTable::Append(std::u16string_view address, std::u16string_view relativePath, int64_t size,
                          int64_t time) {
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
    count_.store(i + 1, std::memory_order_release);
    return i;
}

uint8_t ItemTable::State(int32_t i) const {
    return Valid(i) ? At(i).state.load(std::memory_order_acquire) & kStateBits : kNoEntry;
}

bool ItemTable::SetState(int32_t i, ItemState state) {
    if (!Valid(i)) return false;
    At(i).state.store(state, std::memory_order_release);
    return true;
}

uint64_t ItemTable::BytesDone(int32_t i) const {
    return Valid(i) ? At(i).bytesDone.load(std::memory_order_relaxed) : 0;
}

bool ItemTable::SetBytesDone(int32_t i, uint64_t bytes) {
    if (!Valid(i)) return false;
    At(i).bytesDone.store(bytes, std::memory_order_relaxed);
    return true;
}

double ItemTable::Speed(int32_t i) const { return Valid(i) ? At(i).speed.load(std::memory_order_relaxed) : -1.0; }

bool ItemTable::SetSpeed(int32_t i, double bytesPerSecond) {
    if (!Valid(i)) return false;
    At(i).speed.store(static_cast<float>(bytesPerSecond), std::memory_order_relaxed);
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
    At(i).state.store(kCompleted | kAlreadyThereFlag, std::memory_order_release);
    return true;
}

bool ItemTable::AlreadyThere(int32_t i) const {
    return Valid(i) && (At(i).state.load(std::memory_order_acquire) & kAlreadyThereFlag) != 0;
}

void ItemTable::SetAccess(RowAccess access) {
    std::lock_guard<std::mutex> lock(accessMutex_);
    access_ = std::move(access);
}

RowAccess ItemTable::access() const {
    std::lock_guard<std::mutex> lock(accessMutex_);
    return access_;
}

int32_t ItemTable::CountInState(ItemState state) const {
    int32_t n = 0;
    const int32_t rows = rowCount();
    for (int32_t i = 0; i < rows; ++i) n += (At(i).state.load(std::memory_order_acquire) & kStateBits) == state;
    return n;
}

}  // namespace quennet
