// Encoding names to code page numbers, and the conversion job the file
// loader turns 8-bit text into UTF-16 with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quennet {

// The name table: 155 buckets, each a packed string of entries
// "<2-digit length><5-digit code page><name>", names in lower case. A name's
// bucket is the sum of its code units modulo 155.
constexpr int kCodePageBuckets = 155;
extern const char16_t* const kCodePageTable[kCodePageBuckets];

constexpr int32_t kAnsiCodePage = 0;
constexpr int32_t kUtf16CodePage = 1200;
constexpr int32_t kUtf8CodePage = 65001;
// Stands for UTF-32 inside the engine; never handed to the platform.
constexpr int32_t kUtf32Marker = 65005;
constexpr int32_t kUnknownCodePage = -1;

// 0 for the empty name (the ANSI code page), kUtf32Marker for any name that
// begins with "UTF-32" exactly, the listed code page, or kUnknownCodePage.
int32_t CodePageOf(std::u16string_view name);

// One conversion job over a source the caller keeps alive. Measure first
// (Convert without a destination), then convert into a buffer of the
// measured size.
class CCharsetConverter {
public:
    CCharsetConverter(std::u16string_view fromName, const void* source, int32_t sourceCount);

    // Units produced, or without a destination the units needed; 0 when
    // nothing can be converted. `toName` null keeps the current target.
    int32_t Convert(char16_t* destination, const char16_t* toName);

    int32_t capacity() const { return capacity_; }

private:
    std::u16string toName_;
    std::u16string fromName_;
    const void* source_;
    int32_t sourceCount_;
    int32_t capacity_ = 0;
};

}  // namespace quennet
