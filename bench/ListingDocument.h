// Builds listing-like XML documents for the benchmarks: what a folder listing
// from the storage service looks like, scaled to any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quennet {
namespace bench {

// A UTF-8 document: a root, an Items element and as many Document, Photo and
// Folder items (about a dozen small children each, a few attributes, entity
// and character references, some non-ASCII text) as reach `targetBytes`. The
// result is a little over `targetBytes` and depends only on the arguments.
std::string MakeListingDocument(size_t targetBytes, uint32_t seed = 1);

constexpr size_t kMiB = size_t{1} << 20;

}  // namespace bench
}  // namespace quennet
