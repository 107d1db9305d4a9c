// UTF-8 <-> UTF-16 conversion of our own: fast on ASCII runs, and every
// invalid sequence becomes U+FFFD (one per maximal invalid subpart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quennet {

// Number of UTF-16 units the bytes decode to.
size_t Utf8ToUtf16Length(const unsigned char* bytes, size_t count);
// Decodes into `out`, which must have room for Utf8ToUtf16Length units;
// returns the number written.
size_t Utf8ToUtf16(const unsigned char* bytes, size_t count, char16_t* out);
// Decodes into `out`, which has room for `capacity` units. Returns the
// number written, or kUtf8NoRoom (having written part of it) when it does
// not fit.
constexpr size_t kUtf8NoRoom = static_cast<size_t>(-1);
size_t Utf8ToUtf16(const unsigned char* bytes, size_t count, char16_t* out, size_t capacity);
std::u16string Utf8ToUtf16(std::string_view bytes);

// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(uint32_t cp, std::string& out);

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

// The same pair for text whose bytes must survive the trip, valid or not:
// each byte of an invalid sequence becomes the lone surrogate U+DC80 + its
// value (the "surrogateescape" of other tools), and back.
std::u16string Utf8ToUtf16Escaped(std::string_view bytes);
std::string Utf16ToUtf8Escaped(std::u16string_view units);

}  // namespace quennet
