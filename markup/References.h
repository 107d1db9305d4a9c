// Character and entity references: decoding character data read from a
// document, and escaping text about to be written into one.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {

// The `length` code units at `text` with every recognised reference replaced.
// Named references cover the whole HTML 4 entity set plus "apos".
std::u16string DecodeReferences(const char16_t* text, int32_t length);

// The 0-terminated `text` with '<', '&' and '>' escaped, and in attribute
// mode the double quote and the apostrophe as well.
std::u16string EscapeMarkup(const char16_t* text, bool attributeMode);

// The named entity table, exposed for tests: 130 buckets, each a packed
// string of entries "<length digit><4-digit code point><name>".
constexpr int kEntityBuckets = 130;
extern const char16_t* const kEntityTable[kEntityBuckets];
int EntityBucketOf(const char16_t* name, int32_t length);

}  // namespace quennet
