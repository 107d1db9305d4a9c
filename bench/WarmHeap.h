// Keeps freed memory in the process so that repeated iterations reuse pages
// already touched: first touches of fresh pages are slow on the shared
// machines and would swamp a parse. Large blocks would otherwise be mapped
// and unmapped on every iteration.
#pragma once

#include <malloc.h>

namespace quennet {
namespace bench {

inline void KeepHeapWarm() {
    mallopt(M_MMAP_MAX, 0);                // no block of its own for large requests
    mallopt(M_TRIM_THRESHOLD, 0x7FFFFFFF);  // never hand the top of the heap back
    mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace bench
}  // namespace quennet
