#include "ElementIndex.h"

#include <algorithm>

namespace quennet {

void GrowIndex(ElementIndex& index, int32_t wanted) {
    const int32_t last = index.slotCount > 0 ? (index.slotCount - 1) >> kSegmentShift : 0;
    int32_t newLast = (wanted - 1) >> kSegmentShift;
    if (newLast > last + 1) {
        newLast = last + 1;
        wanted = (last + 2) * kSegmentSlots;
    }
    if (index.segmentCapacity <= newLast) {
        const int32_t capacity = newLast * 2 + 4;
        auto table = std::make_unique<std::unique_ptr<ElementRecord[]>[]>(static_cast<size_t>(capacity));
        const int32_t existing = index.slotCount > 0 ? ((index.slotCount - 1) >> kSegmentShift) + 1 : 0;
        for (int32_t k = 0; k < existing; ++k) table[k] = std::move(index.segments[k]);
        index.segments = std::move(table);
        index.segmentCapacity = capacity;
    }
    const int32_t used = index.slotCount - last * kSegmentSlots;
    const int32_t lastWanted = newLast > last ? kSegmentSlots : wanted - last * kSegmentSlots;
    if (index.lastSegmentRecords < lastWanted) {
        // Sizes from the text's length can be four times short on
        // markup-dense text: room for four times what is wanted at once
        // (pages never written cost nothing), and small documents stay small.
        const int32_t records = std::min(kSegmentSlots, lastWanted * 4);
        std::unique_ptr<ElementRecord[]> segment(new ElementRecord[static_cast<size_t>(records)]);
        if (used > 0) std::copy_n(index.segments[last].get(), used, segment.get());
        index.segments[last] = std::move(segment);
        index.lastSegmentRecords = records;
    }
    // New records are left unwritten: a record is written in full when its slot is handed out.
    if (newLast > last) {
        index.segments[newLast].reset(new ElementRecord[static_cast<size_t>(kSegmentSlots)]);
        index.lastSegmentRecords = kSegmentSlots;
    }
    index.slotCount = wanted;
}

void ReleaseIndex(ElementIndex& index) {
    index.segments.reset();
    index.slotCount = 0;
    index.segmentCapacity = 0;
    index.lastSegmentRecords = 0;
}

}  // namespace quennet
