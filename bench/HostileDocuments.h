// Hostile texts for the parser: the shapes that make a naive nesting repair
// or end tag search quadratic, and random input.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {
namespace bench {

struct HostileCase {
    const char* name;
    std::u16string (*make)(int64_t n);
    int64_t n;  // the smaller of the two sizes measured (the other is 2n)
};

// n start tags "<a>" that are never closed.
std::u16string NestedUnclosed(int64_t n);
// The same followed by n end tags "</b>" of a name that is not open.
std::u16string NestedThenLoneEnds(int64_t n);
// n nested start tags closed by one end tag of the outermost.
std::u16string NestedClosedByOutermost(int64_t n);
// n units of '<'.
std::u16string LessThans(int64_t n);
// n random UTF-16 units (random bytes read as UTF-16; a 0 unit, which would
// end the text, becomes a space).
std::u16string RandomUnits(int64_t n);
// n random units from the characters markup is made of: random bytes almost
// never form a tag, these form tags, quotes, comments and sections all the time.
std::u16string RandomMarkup(int64_t n);

extern const HostileCase kHostileCases[6];

}  // namespace bench
}  // namespace quennet
