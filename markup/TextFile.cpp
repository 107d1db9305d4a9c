// The file reader behind CXmlDocument::LoadFile.
#include "TextFile.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "CodePages.h"
#include "FileStream.h"
#include "ResultLog.h"
#include "TextConversion.h"
#include "XmlDocument.h"

namespace quennet {
namespace {

const struct {
    unsigned char bytes[3];
    int32_t length;
    const char16_t* name;
    uint32_t bit;
} kByteOrderMarks[] = {
    {{0xEF, 0xBB, 0xBF}, 3, u"UTF-8", kUtf8Mark},
    {{0xFF, 0xFE, 0}, 2, u"UTF-16LE", kUtf16LeMark},
    {{0xFE, 0xFF, 0}, 2, u"UTF-16BE", kUtf16BeMark},
};

// Drops the zero units of the first `count`, keeping the order of the rest;
// returns how many were dropped. Most files have none, so find the first
// one fast before moving anything.
int32_t RemoveZeroBytes(unsigned char* units, int32_t count) {
    const void* zero = std::memchr(units, 0, static_cast<size_t>(count));
    if (zero == nullptr) return 0;
    int32_t kept = static_cast<int32_t>(static_cast<const unsigned char*>(zero) - units);
    for (int32_t i = kept; i < count; ++i)
        if (units[i] != 0) units[kept++] = units[i];
    return count - kept;
}

int32_t RemoveZeroUnits(char16_t* units, int32_t count) {
    int32_t i = 0;
    // Four units at a time while none of them is zero.
    for (; count - i >= 4; i += 4) {
        uint64_t word;
        std::memcpy(&word, units + i, 8);
        if (((word - 0x0001000100010001ULL) & ~word & 0x8000800080008000ULL) != 0) break;
    }
    while (i < count && units[i] != 0) ++i;
    int32_t kept = i;
    for (; i < count; ++i)
        if (units[i] != 0) units[kept++] = units[i];
    return count - kept;
}

inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Where UTF-8 bytes may be cut near `at` with no sequence, valid or not,
// spanning the cut: before a byte that cannot continue a sequence, found at
// most three bytes back, or at `at` itself after four continuation bytes in
// a row, which no sequence spans. Needs bytes[at - 3] to exist.
int32_t Utf8CutAt(const unsigned char* bytes, int32_t at) {
    int32_t cut = at;
    for (int k = 0; k < 3 && IsContinuation(bytes[cut]); ++k) --cut;
    return IsContinuation(bytes[cut]) ? at : cut;
}

// Appends the decoding of `count` bytes to `text` through a small buffer,
// a thousand units at a time, each piece cut where no sequence is split.
void AppendUtf8(const unsigned char* bytes, int32_t count, std::u16string& text) {
    constexpr int32_t kPiece = 1024;
    char16_t units[kPiece];
    for (int32_t i = 0; i < count;) {
        const int32_t end = count - i > kPiece ? Utf8CutAt(bytes, i + kPiece) : count;
        const int32_t n = MultiByteToUtf16(kUtf8CodePage, reinterpret_cast<const char*>(bytes + i), end - i, units, kPiece);
        text.append(units, static_cast<size_t>(n));
        i = end;
    }
}

// Text mostly of multi-byte sequences gives back the room it did not use.
void GiveBackRoom(std::u16string& text, int32_t bytes) {
    if (text.size() < static_cast<size_t>(bytes - bytes / 4)) text.shrink_to_fit();
}

}  // namespace

int32_t DecodeUtf8Text(const unsigned char* bytes, int32_t count, std::u16string& text) {
    text.clear();
    if (count <= 0) return 0;
    // One pass into room for the most units UTF-8 can give (one a byte): no
    // measuring pass, and no zero-filling of a text the size of the file.
    text.reserve(static_cast<size_t>(count));
    AppendUtf8(bytes, count, text);
    GiveBackRoom(text, count);
    return static_cast<int32_t>(text.size());
}

bool CTextFile::RecordFileError() {
    const int code = LastSystemError();
    const std::u16string message = SystemErrorMessage(code);
    RecordResult(log, u"file_error", message.c_str(), kRecordValueToMsg | kRecordNumberToN, code);
    return false;
}

bool CTextFile::Close() {
    if (file == nullptr) return true;
    const int rc = std::fclose(file);
    file = nullptr;
    return rc == 0 || RecordFileError();
}

bool CTextFile::Open(std::u16string_view path) {
    log.clear();
    file = OpenFileForReading(path);
    if (file == nullptr) return RecordFileError();
    charWidth = 1;
    if (fseeko(file, 0, SEEK_END) != 0) return RecordFileError();
    const off_t size = ftello(file);
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) return RecordFileError();
    // Offsets into the text are 32-bit: larger files are refused unread.
    if (static_cast<uint64_t>(size) > CXmlDocument::kMaxTextLength) {
        errno = EFBIG;
        return RecordFileError();
    }
    fileSize = static_cast<int32_t>(size);
    // All three encoding bits are the previous load's: a stale 0x80 would make
    // the next file of the same document read as byte-swapped 16-bit text.
    flags &= ~(kUtf16LeMark | kUtf8Mark | kUtf16BeMark);

    const int32_t n = fileSize < kFirstBlockBytes ? fileSize : kFirstBlockBytes;
    if (n == 0) {
        position = 0;
        return true;
    }
    unsigned char block[kFirstBlockBytes];
    if (std::fread(block, 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) {
        if (!std::ferror(file)) errno = EIO;  // the file shrank under us
        RecordFileError();
        Close();
        return false;
    }
    int32_t m = 0;
    for (const auto& mark : kByteOrderMarks) {
        if (n >= mark.length && std::memcmp(block, mark.bytes, static_cast<size_t>(mark.length)) == 0) {
            flags |= mark.bit;
            if (mark.length == 2) charWidth = 2;
            encodingName = mark.name;
            m = mark.length;
            break;
        }
    }
    if (n > m && fseeko(file, m, SEEK_SET) != 0) return RecordFileError();
    if (m == 0) {
        CCharsetConverter converter(u"UTF-8", block, n);
        std::u16string text(static_cast<size_t>(converter.Convert(nullptr, u"UTF-16")), u'\0');
        text.resize(static_cast<size_t>(converter.Convert(text.data(), nullptr)));
        encodingName = SniffDeclaredEncoding(text);
    }
    if (encodingName.empty() && block[0] == '<') encodingName = u"UTF-8";
    position = m;
    if (m != 0) RecordResult(log, u"bom", nullptr, 0, kNoNumber);
    return true;
}

bool CTextFile::ReadRaw(void* buffer) {
    charCount = blockBytes / charWidth;  // an odd last byte of 16-bit text is dropped
    if (std::fread(buffer, 1, static_cast<size_t>(blockBytes), file) != static_cast<size_t>(blockBytes)) {
        if (!std::ferror(file)) errno = EIO;  // the file shrank under us
        return RecordFileError();
    }
    position += blockBytes;
    RecordResult(log, u"read", encodingName.c_str(), kRecordValueToEncoding | kRecordNumberToLength, charCount);
    const int32_t removed = charWidth == 2 ? RemoveZeroUnits(static_cast<char16_t*>(buffer), charCount)
                                           : RemoveZeroBytes(static_cast<unsigned char*>(buffer), charCount);
    if (removed > 0) {
        RecordResult(log, u"nulls_removed", nullptr, kRecordNumberToCount, removed);
        charCount -= removed;
    }
    if (charWidth == 2 && (flags & kUtf16BeMark)) {
        auto* units = static_cast<char16_t*>(buffer);
        for (int32_t i = 0; i < charCount; ++i)
            units[i] = static_cast<char16_t>((units[i] >> 8) | (units[i] << 8));
        RecordResult(log, u"endian_swap", nullptr, 0, kNoNumber);
    }
    return true;
}

bool CTextFile::ReadUtf8(std::u16string& text) {
    constexpr int32_t kReadPiece = 1 << 16;
    constexpr int32_t kCarry = 8;  // a cut leaves at most seven bytes for the next piece
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kReadPiece + kCarry]);
    text.clear();
    text.reserve(static_cast<size_t>(blockBytes));
    int32_t carried = 0;
    int32_t removed = 0;
    for (int32_t left = blockBytes; left > 0;) {
        const int32_t k = left < kReadPiece ? left : kReadPiece;
        if (std::fread(piece.get() + carried, 1, static_cast<size_t>(k), file) != static_cast<size_t>(k)) {
            if (!std::ferror(file)) errno = EIO;  // the file shrank under us
            text.clear();
            return RecordFileError();
        }
        left -= k;
        const int32_t zeros = RemoveZeroBytes(piece.get() + carried, k);
        removed += zeros;
        const int32_t held = carried + k - zeros;
        // The last bytes wait for the next piece unless no sequence can
        // reach past them.
        const int32_t taken = left == 0 ? held : held < kCarry ? 0 : Utf8CutAt(piece.get(), held - 3);
        AppendUtf8(piece.get(), taken, text);
        carried = held - taken;
        std::memmove(piece.get(), piece.get() + taken, static_cast<size_t>(carried));
    }
    position += blockBytes;
    charCount = blockBytes;
    RecordResult(log, u"read", encodingName.c_str(), kRecordValueToEncoding | kRecordNumberToLength, charCount);
    if (removed > 0) {
        RecordResult(log, u"nulls_removed", nullptr, kRecordNumberToCount, removed);
        charCount -= removed;
    }
    GiveBackRoom(text, charCount);
    const auto n = static_cast<int32_t>(text.size());
    RecordResult(log, u"converted_to", u"UTF-16", kRecordValueToEncoding | kRecordNumberToLength, n);
    return true;
}

bool CTextFile::ReadAll(std::u16string& text) {
    log.clear();
    if (blockBytes == 0) {
        RecordResult(log, u"read", encodingName.c_str(), kRecordValueToEncoding | kRecordNumberToLength, 0);
        return true;
    }
    const auto bytes = static_cast<size_t>(blockBytes);
    if (charWidth == 2) {
        // Room for an odd last byte too: it is read, then dropped.
        text.reserve(bytes / 2 + bytes / 2 / 100 + 1);
        text.resize((bytes + 1) / 2);
        if (!ReadRaw(text.data())) {
            text.clear();
            return false;
        }
        text.resize(static_cast<size_t>(charCount));
        return true;
    }
    // UTF-8 declared or marked, nearly every file: read and decoded a piece
    // at a time, so that the file's bytes are never held whole beside its
    // text. The log is the same as reading it whole.
    if (CodePageOf(encodingName) == kUtf8CodePage) return ReadUtf8(text);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]);
    if (!ReadRaw(buffer.get())) return false;
    if (encodingName.empty()) {
        if (LooksLikeUtf8(buffer.get(), charCount)) {
            encodingName = u"UTF-8";
            RecordResult(log, u"read", u"UTF-8", kRecordUpdate | kRecordValueToEncoding, kNoNumber);
        }
        RecordResult(log, u"utf8_detection", nullptr, 0, kNoNumber);
    }
    // A UTF-32 file without mark has lost its zero bytes by now: no text.
    if (CodePageOf(encodingName) == kUtf32Marker) return true;
    int32_t n;
    if (CodePageOf(encodingName) == kUtf8CodePage) {
        n = DecodeUtf8Text(buffer.get(), charCount, text);
    } else {
        CCharsetConverter converter(encodingName, buffer.get(), charCount);
        n = converter.Convert(nullptr, u"UTF-16");
        const auto units = static_cast<size_t>(n);
        text.reserve(units + units / 100);
        text.resize(units);
        text.resize(static_cast<size_t>(converter.Convert(text.data(), nullptr)));
    }
    RecordResult(log, u"converted_to", u"UTF-16", kRecordValueToEncoding | kRecordNumberToLength, n);
    return true;
}

bool CXmlDocument::LoadFile(std::u16string_view path) {
    CTextFile reader(flags_ | kOpenedForReading);
    const bool opened = reader.Open(path);
    resultText_ = reader.log;
    docText_.clear();
    if (!opened) {
        reader.Close();
        return ClearText();
    }
    reader.blockBytes = reader.fileSize - reader.position;
    const bool read = reader.ReadAll(docText_);
    reader.Close();
    resultText_ += reader.log;
    // The document keeps the encoding bits; 0x10 to 0x40 are the reader's own.
    flags_ = reader.flags & ~(kOpenedForReading | 0x20u | 0x40u);
    if (!read) return ClearText();
    return ParseDocument();
}

bool CXmlDocument::ClearText() {
    docText_.clear();
    ParseDocument();  // an empty text: no elements, nothing recorded
    return false;
}

}  // namespace quennet
