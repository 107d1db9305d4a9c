#include "ItemTable.h"

namespace quennet {

namespace {
const std::u16string kEmpty;
}

void ItemTable::Clear() {
    states_.clear();
    bytesDone_.clear();
    addresses_.clear();
    paths_.clear();
    sizes_.clear();
    times_.clear();
    access_ = RowAccess();
    listing_.fetch_add(1, std::memory_order_acq_rel);
}

int32_t ItemTable::Append(std::u16string address, std::u16string relativePath, int64_t size, int64_t time) {
    states_.emplace_back(static_cast<uint8_t>(kListed));
    bytesDone_.emplace_back(uint64_t{0});
    addresses_.push_back(std::move(address));
    paths_.push_back(std::move(relativePath));
    sizes_.push_back(size);
    times_.push_back(time);
    return rowCount() - 1;
}

uint8_t ItemTable::State(int32_t i) const {
    return Valid(i) ? states_[static_cast<size_t>(i)].load(std::memory_order_acquire) & kStateBits : kNoEntry;
}

bool ItemTable::SetState(int32_t i, ItemState state) {
    if (!Valid(i)) return false;
    states_[static_cast<size_t>(i)].store(state, std::memory_order_release);
    return true;
}

uint64_t ItemTable::BytesDone(int32_t i) const {
    return Valid(i) ? bytesDone_[static_cast<size_t>(i)].load(std::memory_order_relaxed) : 0;
}

bool ItemTable::SetBytesDone(int32_t i, uint64_t bytes) {
    if (!Valid(i)) return false;
    bytesDone_[static_cast<size_t>(i)].store(bytes, std::memory_order_relaxed);
    return true;
}

const std::u16string& ItemTable::Address(int32_t i) const {
    return Valid(i) ? addresses_[static_cast<size_t>(i)] : kEmpty;
}

const std::u16string& ItemTable::RelativePath(int32_t i) const {
    return Valid(i) ? paths_[static_cast<size_t>(i)] : kEmpty;
}

int64_t ItemTable::Size(int32_t i) const { return Valid(i) ? sizes_[static_cast<size_t>(i)] : kUnknownSize; }

int64_t ItemTable::Time(int32_t i) const { return Valid(i) ? times_[static_cast<size_t>(i)] : kUnknownTime; }

bool ItemTable::SetAlreadyThere(int32_t i) {
    if (!Valid(i)) return false;
    states_[static_cast<size_t>(i)].store(kCompleted | kAlreadyThereFlag, std::memory_order_release);
    return true;
}

bool ItemTable::AlreadyThere(int32_t i) const {
    return Valid(i) && (states_[static_cast<size_t>(i)].load(std::memory_order_acquire) & kAlreadyThereFlag) != 0;
}

int32_t ItemTable::CountInState(ItemState state) const {
    int32_t n = 0;
    for (const auto& s : states_) n += (s.load(std::memory_order_acquire) & kStateBits) == state ? 1 : 0;
    return n;
}

}  // namespace quennet
