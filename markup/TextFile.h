// Reading a text file for a document: byte-order marks, declared encodings,
// the UTF-8 check, zero-unit removal and byte swapping, each step noted in
// the reader's result log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quennet {

enum TextFileFlag : uint32_t {
    kUtf16LeMark = 0x1,
    kUtf8Mark = 0x4,
    kOpenedForReading = 0x10,
    kUtf16BeMark = 0x80,  // its code units are byte-swapped on reading
};

// Only the first block of a file is examined before the whole is read.
constexpr int32_t kFirstBlockBytes = 1024;

// Serves one LoadFile call.
class CTextFile {
public:
    explicit CTextFile(uint32_t initialFlags) : flags(initialFlags) {}
    ~CTextFile() { Close(); }
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // Opens the file and settles what its first block tells.
    bool Open(std::u16string_view path);
    // Reads blockBytes bytes from position into `text`, as UTF-16.
    bool ReadAll(std::u16string& text);
    // One raw read of blockBytes bytes into `buffer`, then zero units
    // removed and UTF-16BE units swapped.
    bool ReadRaw(void* buffer);
    // ReadAll for UTF-8 text: reads and decodes a piece at a time.
    bool ReadUtf8(std::u16string& text);
    // Notes the last system error in the log; always false.
    bool RecordFileError();
    // Closes the file if open; false (and a noted error) when closing fails.
    bool Close();

    std::FILE* file = nullptr;
    uint32_t flags;
    int32_t blockBytes = 0;
    int32_t fileSize = 0;
    int32_t position = 0;
    int32_t charWidth = 0;
    int32_t charCount = 0;
    std::u16string log;
    std::u16string encodingName;
};

// The encoding named by an XML declaration at offset 0 or an HTML meta
// charset; empty when the text declares none.
std::u16string SniffDeclaredEncoding(const std::u16string& text);
// Decodes UTF-8 bytes into `text` as LoadFile does; returns the units.
int32_t DecodeUtf8Text(const unsigned char* bytes, int32_t count, std::u16string& text);
// The loose UTF-8 check: sequence shapes only, stopping at a zero byte.
bool LooksLikeUtf8(const unsigned char* bytes, int32_t count);

}  // namespace quennet
