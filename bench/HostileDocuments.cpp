/*
 * Builds parser input of a chosen size, either by repeating a tag or character or by drawing units
 * from a seeded generator. The generators start from fixed seeds, so a given size gives the same
 * text in every run. A table pairs each builder with a name and a base size, so that a caller can
 * loop over the cases.
 */
#include "HostileDocuments.h"

namespace quennet {
namespace bench {
namespace {

std::u16string Repeat(const std::u16string& unit, int64_t times) {
    std::u16string out;
    // Reserves the full length at once so that appending does not reallocate. `times` must not be
    // negative, since the cast would turn it into a huge size.
    out.reserve(unit.size() * static_cast<size_t>(times));
    for (int64_t k = 0; k < times; ++k) out += unit;
    return out;
}

uint64_t NextRandom(uint64_t& state) {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

std::u16string NestedUnclosed(int64_t n) { return Repeat(u"<a>", n); }

std::u16string NestedThenLoneEnds(int64_t n) { return Repeat(u"<a>", n) + Repeat(u"</b>", n); }

// The outermost has a name of its own so that the end tag cannot match an inner one.
std::u16string NestedClosedByOutermost(int64_t n) { return u"<r>" + Repeat(u"<a>", n - 1) + u"</r>"; }

std::u16string LessThans(int64_t n) { return std::u16string(static_cast<size_t>(n), u'<'); }

std::u16string RandomUnits(int64_t n) {
    uint64_t state = 42;
    std::u16string out(static_cast<size_t>(n), u' ');
    for (auto& c : out) {
        // Keeps the low 16 bits, so unpaired surrogates occur as well.
        c = static_cast<char16_t>(NextRandom(state));
        if (c == 0) c = u' ';
    }
    return out;
}

std::u16string RandomMarkup(int64_t n) {
    static const char16_t kAlphabet[] = u"<<<>>//aab= \"'!-?[]&;#\n";
    // Leaves out the terminating zero, so no 0 unit is ever drawn. Repeated characters weigh more:
    // '<' fills 3 of the 23 places.
    constexpr uint64_t kSize = sizeof kAlphabet / sizeof *kAlphabet - 1;
    uint64_t state = 7;
    std::u16string out(static_cast<size_t>(n), u' ');
    for (auto& c : out) c = kAlphabet[NextRandom(state) % kSize];
    return out;
}

const HostileCase kHostileCases[6] = {
    {"NestedUnclosed", NestedUnclosed, 500000},
    {"NestedThenLoneEnds", NestedThenLoneEnds, 500000},
    {"NestedClosedByOutermost", NestedClosedByOutermost, 500000},
    {"LessThans", LessThans, 32 << 20},
    {"RandomUnits", RandomUnits, 500000},
    {"RandomMarkup", RandomMarkup, 500000},
};

}  // namespace bench
}  // namespace quennet
