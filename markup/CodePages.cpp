/*
 * Resolves encoding names through a packed hash table and converts 8-bit text to UTF-16. The
 * converter keeps each call's result as the capacity for the next, which is why measuring has to
 * come first.
 */
#include "CodePages.h"

#include "TextConversion.h"

namespace quennet {
namespace {

// The largest length two digits can express, and the size of the buffer for the lowered name.
constexpr size_t kMaxNameLength = 99;

int32_t ReadDigits(const char16_t* p, int count) {
    int32_t value = 0;
    for (int i = 0; i < count; ++i) value = value * 10 + (p[i] - u'0');
    return value;
}

}  // namespace

int32_t CodePageOf(std::u16string_view name) {
    if (name.empty()) return kAnsiCodePage;
    // Tested before lowering and before the length limit: "utf-32" in lower case goes to the table
    // instead.
    if (name.substr(0, 6) == u"UTF-32") return kUtf32Marker;
    if (name.size() > kMaxNameLength) return kUnknownCodePage;
    char16_t lowered[kMaxNameLength];
    uint32_t sum = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        lowered[i] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        sum += lowered[i];
    }
    const std::u16string_view key(lowered, name.size());
    // "UTF-8" lowers to units summing to 436, so bucket 436 % 155 = 126 is searched. An entry
    // "0565001utf-8" reads as length 5, page 65001, name at offset 7, next entry at 12; a zero
    // unit ends the bucket.
    for (const char16_t* entry = kCodePageTable[sum % kCodePageBuckets]; *entry != 0;) {
        const size_t length = static_cast<size_t>(ReadDigits(entry, 2));
        const char16_t* entryName = entry + 7;
        if (std::u16string_view(entryName, length) == key) return ReadDigits(entry + 2, 5);
        entry = entryName + length;
    }
    return kUnknownCodePage;
}

CCharsetConverter::CCharsetConverter(std::u16string_view fromName, const void* source, int32_t sourceCount)
    : fromName_(fromName), source_(source), sourceCount_(sourceCount) {}

int32_t CCharsetConverter::Convert(char16_t* destination, const char16_t* toName) {
    if (toName != nullptr) toName_ = toName;
    int32_t toPage = CodePageOf(toName_);
    int32_t fromPage = CodePageOf(fromName_);
    // Unknown names fall back to the ANSI page, so -1 is never passed on as a code page.
    if (toPage == kUnknownCodePage) toPage = kAnsiCodePage;
    if (fromPage == kUnknownCodePage) fromPage = kAnsiCodePage;
    int32_t result = 0;
    // Only conversions into UTF-16 are ever asked for. A 16-bit source needs
    // none, and a UTF-32 one has lost its zero bytes by now: both give 0.
    if (toPage == kUtf16CodePage && fromPage != kUtf16CodePage && fromPage != kUtf32Marker) {
        result = MultiByteToUtf16(fromPage, static_cast<const char*>(source_), sourceCount_, destination,
                                  capacity_);
    }
    // Stored even when it is 0: a failed measurement leaves no capacity for the call after it.
    capacity_ = result;
    return result;
}

}  // namespace quennet
