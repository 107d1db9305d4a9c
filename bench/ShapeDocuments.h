// Documents of other shapes than the listing, for comparing loads per byte
// on each: files installed on this machine put under one root, an element
// chain 200 deep, attribute-heavy rows, text full of entity references, and
// a multilingual file as it is installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quennet {
namespace bench {

// "listing", "mix", "nested", "attributes", "entities" or "multilingual";
// an empty string for any other name, or when the installed files are missing.
// Every shape but "multilingual" (one file, whatever its size) is generated
// or repeated to a little over `targetBytes`.
std::string MakeShapeDocument(std::string_view shape, size_t targetBytes);

// The installed files "mix" and "multilingual" are made of, in order.
extern const char* const kMixFiles[];
extern const size_t kMixFileCount;
extern const char* const kMultilingualFile;

}  // namespace bench
}  // namespace quennet
