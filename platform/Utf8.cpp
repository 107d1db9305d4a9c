#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace quennet {
namespace {

// Decodes one sequence at bytes[i] (not ASCII). Returns the code point, or
// -1 for an invalid sequence; `length` receives the bytes consumed, which for
// an invalid one is its maximal valid prefix (at least 1).
long DecodeSequence(const unsigned char* bytes, size_t count, size_t i, size_t& length) {
    const unsigned char lead = bytes[i];
    int need;
    long cp;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        length = 1;
        return -1;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= count || bytes[j] < low || bytes[j] > high) {
            length = j - i;
            return -1;
        }
        cp = (cp << 6) | (bytes[j] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    length = j - i;
    return cp;
}

template <typename Sink>
void Decode(const unsigned char* bytes, size_t count, Sink&& put) {
    size_t i = 0;
    while (i < count) {
        if (bytes[i] < 0x80) {
            put(static_cast<char16_t>(bytes[i++]));
            continue;
        }
        size_t length;
        const long cp = DecodeSequence(bytes, count, i, length);
        i += length;
        if (cp < 0) {
            put(u'\xFFFD');
        } else if (cp < 0x10000) {
            put(static_cast<char16_t>(cp));
        } else {
            put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
}

}  // namespace

size_t Utf8ToUtf16Length(const unsigned char* bytes, size_t count) {
    size_t n = 0;
    Decode(bytes, count, [&n](char16_t) { ++n; });
    return n;
}

size_t Utf8ToUtf16(const unsigned char* bytes, size_t count, char16_t* out) {
    char16_t* p = out;
    size_t i = 0;
    while (i < count) {
        // ASCII runs, eight bytes at a time.
        while (i + 8 <= count) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if (word & 0x8080808080808080ULL) break;
            for (int k = 0; k < 8; ++k) p[k] = bytes[i + k];
            p += 8;
            i += 8;
        }
        const size_t runEnd = i;
        size_t j = runEnd;
        while (j < count && bytes[j] >= 0x80) ++j;  // the non-ASCII stretch, up to the next ASCII byte
        if (j == runEnd) {
            if (i < count) *p++ = bytes[i++];
            continue;
        }
        Decode(bytes + i, j - i, [&p](char16_t u) { *p++ = u; });
        i = j;
    }
    return static_cast<size_t>(p - out);
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::u16string out(Utf8ToUtf16Length(data, bytes.size()), u'\0');
    out.resize(Utf8ToUtf16(data, bytes.size(), out.data()));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace quennet
