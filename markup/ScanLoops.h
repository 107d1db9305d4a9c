// The scanner's inner loops, shared by ScanNode and the parser's fast path:
// character classes, the stop sets of each stretch and the walk over a
// tag's attributes. Internal to the markup engine.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quennet {
namespace scan {

// Class bits for the code units 0x09-0x5D; every other unit is in none of these.
enum : uint8_t {
    kClassWhite = 0x01,
    kClassTagNameEnd = 0x02,
    kClassEmptyTagLead = 0x04,
    kClassNameStop = 0x08,  // plus the end of the string
    kClassDelimiter = 0x10,
    kClassAttrNameEnd = 0x20,
    kClassUnquotedEnd = 0x40,
};

struct ClassTable {
    uint8_t bits[0x5E] = {};
    constexpr ClassTable() {
        for (char16_t c : {u'\t', u'\n', u'\r', u' '})
            bits[c] |= kClassWhite | kClassTagNameEnd | kClassEmptyTagLead | kClassDelimiter |
                       kClassAttrNameEnd | kClassUnquotedEnd;
        bits[u'/'] |= kClassTagNameEnd | kClassNameStop | kClassDelimiter | kClassAttrNameEnd;
        bits[u'>'] |= kClassTagNameEnd | kClassDelimiter | kClassAttrNameEnd | kClassUnquotedEnd;
        bits[u'"'] |= kClassEmptyTagLead | kClassDelimiter;
        bits[u'\''] |= kClassEmptyTagLead | kClassDelimiter;
        bits[u' '] |= kClassNameStop;
        bits[u'='] |= kClassNameStop | kClassDelimiter | kClassAttrNameEnd;
        bits[u'['] |= kClassNameStop;
        bits[u']'] |= kClassNameStop;
        for (char16_t c : {u'!', u';', u'<', u'?', u'\\'}) bits[c] |= kClassDelimiter;
        bits[u'?'] |= kClassAttrNameEnd;
    }
};
inline constexpr ClassTable kClasses;

// A unit a tag name may begin with.
inline bool IsNameStartUnit(char16_t c) { return c == u':' || (c >= u'A' && c <= u'Z') || c == u'_' || c >= u'a'; }

inline bool HasClass(char16_t c, uint8_t cls) {
    return c >= 0x09 && c <= 0x5D && (kClasses.bits[c] & cls) != 0;
}

// ScanNode reads a node with one tight loop per stretch (character data, a
// tag name, the space between attributes, a quoted value, a comment's body)
// instead of putting every unit through every rule. Each loop runs to the
// first unit of a stop set; all of them stop at the end of the text (0), and
// every unit that stops any of them is below 0x40, so a unit from 0x40 up
// (letters, most of a name, all non-ASCII) costs one comparison.
enum : uint8_t {
    kStopText = 0x01,          // '<' '>': character data ends
    kStopTagName = 0x02,       // white space '/' '>': a tag name ends
    kStopGreater = 0x04,       // '>': the bodies of end tags, comments, sections, instructions
    kStopAttribute = 0x08,     // '=' '>': between the attributes of a tag
    kStopUnquoted = 0x10,      // white space '>': an unquoted value ends
    kStopDoubleQuote = 0x20,   // '"'
    kStopSingleQuote = 0x40,   // '\''
    kStopLess = 0x80,          // '<': ends an Error node wherever it is met
};

struct StopTable {
    uint8_t bits[0x40] = {};
    constexpr StopTable() {
        bits[0] = 0xFF;
        for (char16_t c : {u'\t', u'\n', u'\r', u' '}) bits[c] |= kStopTagName | kStopUnquoted;
        bits[u'<'] |= kStopText | kStopLess;
        bits[u'>'] |= kStopText | kStopTagName | kStopGreater | kStopAttribute | kStopUnquoted;
        bits[u'/'] |= kStopTagName;
        bits[u'='] |= kStopAttribute;
        bits[u'"'] |= kStopDoubleQuote;
        bits[u'\''] |= kStopSingleQuote;
    }
};
inline constexpr StopTable kStops;

inline bool Stops(char16_t c, uint8_t stops) { return c < 0x40 && (kStops.bits[c] & stops) != 0; }

// Offset of the first unit from i on that is in `stops` (or is the end of the text).
inline int32_t SkipTo(const char16_t* text, int32_t i, uint8_t stops) {
    while (!Stops(text[i], stops)) ++i;
    return i;
}

inline int32_t SkipWhitespaceFrom(const char16_t* text, int32_t i) {
    while (HasClass(text[i], kClassWhite)) ++i;
    return i;
}

// Where the inside of a tag stopped, and whether in an unquoted value.
struct AttributesEnd {
    int32_t at;  // the '>' that ends the tag, the '<' that ends an Error node, or the end of the text
    bool inUnquotedValue;
};

// Walks the attributes of a start tag, or the inside of an Error node (which
// is quoted the same way but also ends at any '<'), from `first`, the first
// unit the attribute rules handle, to the '>' outside quoted values. Those
// rules look at the latest unit they handled; as they handle every unit from
// `first` on, that is simply the unit before (none at `first`).
template <bool kErrorNode>
AttributesEnd SkipAttributes(const char16_t* text, int32_t first) {
    const uint8_t less = kErrorNode ? kStopLess : 0;
    int32_t i = first;
    for (;;) {
        // Between attributes only '=' changes anything, and not after another '='.
        i = SkipTo(text, i, kStopAttribute | less);
        if (text[i] != u'=') return {i, false};
        const bool afterEquals = i == first || text[i - 1] != u'=';
        ++i;
        if (!afterEquals) continue;
        i = SkipWhitespaceFrom(text, i);
        const char16_t c = text[i];
        if (c == u'"' || c == u'\'') {
            i = SkipTo(text, i + 1, (c == u'"' ? kStopDoubleQuote : kStopSingleQuote) | less);
            if (text[i] != c) return {i, false};
            ++i;
            continue;
        }
        if (c == u'>' || c == 0 || (kErrorNode && c == u'<')) return {i, false};
        // Any other unit, '=' and '/' included, begins an unquoted value.
        i = SkipTo(text, i + 1, kStopUnquoted | less);
        if (!HasClass(text[i], kClassWhite)) return {i, true};
        ++i;
    }
}

// Offset of the next '<' from i on, or of the end of the text (its first 0);
// `n` is the text's length, so that whole blocks never read past it.
// Character data between tags is skipped this way by the parser, and the
// blocks pay off on the line break and indentation between elements.
inline int32_t SkipToMarkup(const char16_t* text, int32_t i, int32_t n) {
#if defined(__SSE2__)
    const __m128i less = _mm_set1_epi16(u'<');
    const __m128i zero = _mm_setzero_si128();
    for (; n - i >= 8; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(v, less), _mm_cmpeq_epi16(v, zero));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<int32_t>(__builtin_ctz(mask) / 2);
    }
#else
    (void)n;
#endif
    while (text[i] != u'<' && text[i] != 0) ++i;
    return i;
}

// A start tag read from its name on: `end` is the '>' that closes it, or the
// end of the text (0) when the name or the attributes run into it.
struct StartTagScan {
    int32_t nameEnd;
    int32_t end;
    bool empty;  // "/>"
};

inline StartTagScan ReadStartTag(const char16_t* text, int32_t nameStart) {
    StartTagScan tag{SkipTo(text, nameStart, kStopTagName), 0, false};
    // The end of the text, or a tag without attributes (most of them).
    if (text[tag.nameEnd] == 0 || text[tag.nameEnd] == u'>') {
        tag.end = tag.nameEnd;
        return tag;
    }
    const AttributesEnd end = SkipAttributes<false>(text, tag.nameEnd);
    const int32_t i = tag.end = end.at;
    if (text[i] == 0) return tag;
    // The two latest units the attribute rules handled before the '>'.
    const char16_t prev1 = i - 1 >= tag.nameEnd ? text[i - 1] : 0;
    const char16_t prev2 = i - 2 >= tag.nameEnd ? text[i - 2] : 0;
    tag.empty = prev1 == u'/' && (prev2 == 0 || !end.inUnquotedValue || HasClass(prev2, kClassEmptyTagLead));
    return tag;
}

}  // namespace scan
}  // namespace quennet
