/*
 * Computes one transfer's part of the limit.
 */
#include "SharedRate.h"

#include <algorithm>

namespace quennet {

uint64_t SharedRate::Share() const {
    const uint64_t limit = limit_.load();
    if (limit == 0) return 0;
    const int32_t running = std::max<int32_t>(running_.load(), 1);
    // At least 1, since 0 would mean no limit: 3 among 5 transfers gives 1.
    return std::max<uint64_t>(1, limit / static_cast<uint64_t>(running));
}

}  // namespace quennet
