/*
 * Converts between UTF-8 and UTF-16 in memory, in a plain form that replaces malformed input with
 * U+FFFD and an escaped form that carries malformed bytes through unchanged. The UTF-8 side is one
 * template, Decode, run over a sink that either counts units or writes them, so a caller can size
 * a buffer with one pass and fill it with a second. The way back goes through Encode, which joins
 * surrogate pairs and hands each code point to AppendUtf8.
 */
#include "Utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUENNET_UTF8_SSE2 1
#else
#define QUENNET_UTF8_SSE2 0
#endif

namespace quennet {
namespace {

// Decodes one sequence at bytes[i] (not ASCII). Returns the code point, or
// -1 for an invalid sequence; `length` receives the bytes consumed, which for
// an invalid one is its maximal valid prefix (at least 1).
long DecodeSequence(const unsigned char* bytes, size_t count, size_t i, size_t& length) {
    const unsigned char lead = bytes[i];
    int need;
    long cp;
    // Bounds for the next continuation byte. The lead may narrow them for the first one only; the
    // loop then widens them to 80..BF again.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        // Below A0 the value would fit in two bytes (overlong); F0 with a second byte below 90 is
        // refused likewise, and F4 above 8F would pass U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, C0 or C1 (always overlong), or F5 and above.
        length = 1;
        return -1;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= count || bytes[j] < low || bytes[j] > high) {
            // The offending byte is not consumed, so decoding resumes at it: E2 82 41 gives length
            // 2, and the 41 is still read as "A".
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

// Where the decoder puts its units: counting only, or writing into a buffer
// of fixed size.
struct CountSink {
    // Room never refuses, so Decode cannot fail with this sink and its result may be ignored.
    size_t n = 0;
    bool Room(size_t) const { return true; }
    void Put(char16_t) { ++n; }
    void PutAscii(const unsigned char*, size_t k) { n += k; }
#if QUENNET_UTF8_SSE2
    void PutAscii16(__m128i) { n += 16; }
#endif
};

struct WriteSink {
    char16_t* out;
    size_t n;
    size_t capacity;
    // The subtraction cannot wrap: Decode asks for room before every Put, which keeps n <=
    // capacity.
    bool Room(size_t k) const { return capacity - n >= k; }
    void Put(char16_t u) { out[n++] = u; }
    void PutAscii(const unsigned char* bytes, size_t k) {
        for (size_t j = 0; j < k; ++j) out[n + j] = bytes[j];
        n += k;
    }
#if QUENNET_UTF8_SSE2
    void PutAscii16(__m128i v) {
        const __m128i zero = _mm_setzero_si128();
        // Interleaving with zero widens each byte to a little-endian unit, 41 becoming 0041. The
        // store is unaligned because n can be any index.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 8), _mm_unpackhi_epi8(v, zero));
        n += 16;
    }
#endif
};

// Hands the ASCII run at bytes[i] to the sink and moves i past it; false
// when the sink is full. Whole blocks of ASCII go over at once, so that
// mostly-ASCII text costs well under one instruction a byte.
template <typename Sink>
bool CopyAsciiRun(const unsigned char* bytes, size_t count, size_t& i, Sink& sink) {
#if QUENNET_UTF8_SSE2
    while (count - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (mask != 0) {
            // The lowest set bit is the index of the first non-ASCII byte. It is 0 when the run
            // ended exactly at a block boundary.
            const size_t k = static_cast<size_t>(__builtin_ctz(mask));
            if (!sink.Room(k)) return false;
            sink.PutAscii(bytes + i, k);
            i += k;
            return true;
        }
        if (!sink.Room(16)) return false;
        sink.PutAscii16(v);
        i += 16;
    }
#else
    while (count - i >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (word & 0x8080808080808080ULL) break;
        if (!sink.Room(8)) return false;
        sink.PutAscii(bytes + i, 8);
        i += 8;
    }
#endif
    // What the blocks left over: a short tail, or the bytes before a non-ASCII one.
    size_t k = 0;
    while (i + k < count && bytes[i + k] < 0x80) ++k;
    if (!sink.Room(k)) return false;
    sink.PutAscii(bytes + i, k);
    i += k;
    return true;
}

// Each turn of the loop consumes at least one byte, so it ends on any input. False means the sink
// ran out of room; what was put before that stays there.
template <typename Sink>
bool Decode(const unsigned char* bytes, size_t count, Sink& sink, bool escapeInvalid = false) {
    size_t i = 0;
    while (i < count) {
        const unsigned lead = bytes[i];
        if (lead < 0x80) {
            // A lone ASCII unit between sequences (a space between words) is
            // not worth a block.
            if (count - i >= 2 && bytes[i + 1] >= 0x80) {
                if (!sink.Room(1)) return false;
                sink.Put(static_cast<char16_t>(lead));
                ++i;
                continue;
            }
            if (!CopyAsciiRun(bytes, count, i, sink)) return false;
            continue;
        }
        // Well-formed two- and three-byte sequences, the bulk of non-ASCII
        // text, take the short way; everything else the careful one.
        if (count - i >= 3 || (count - i == 2 && lead < 0xE0)) {
            const unsigned b1 = bytes[i + 1];
            if (lead >= 0xC2 && lead <= 0xDF && (b1 & 0xC0) == 0x80) {
                if (!sink.Room(1)) return false;
                sink.Put(static_cast<char16_t>(((lead & 0x1F) << 6) | (b1 & 0x3F)));
                i += 2;
                continue;
            }
            if ((lead & 0xF0) == 0xE0 && (b1 & 0xC0) == 0x80 && (bytes[i + 2] & 0xC0) == 0x80) {
                // E2 82 AC gives 2000 | 80 | 2C = 20AC.
                const unsigned cp = ((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
                // Overlong forms and surrogates fall through to DecodeSequence, which settles how
                // many bytes the error covers.
                if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                    if (!sink.Room(1)) return false;
                    sink.Put(static_cast<char16_t>(cp));
                    i += 3;
                    continue;
                }
            }
        }
        size_t length;
        const long cp = DecodeSequence(bytes, count, i, length);
        i += length;
        // Units needed: two for a surrogate pair, one per byte for an escaped error, otherwise
        // one. Checking them together means a pair is never half written.
        if (!sink.Room(cp >= 0x10000 ? 2 : escapeInvalid && cp < 0 ? length : 1)) return false;
        if (cp < 0 && escapeInvalid) {
            // Bytes of an invalid sequence are all 80 or above, so the escapes lie in DC80..DCFF,
            // the range Encode turns back: FF becomes DCFF.
            for (size_t k = i - length; k < i; ++k) sink.Put(static_cast<char16_t>(0xDC00 + bytes[k]));
        } else if (cp < 0) {
            sink.Put(u'\xFFFD');
        } else if (cp < 0x10000) {
            sink.Put(static_cast<char16_t>(cp));
        } else {
            // U+1F600 less 10000 is F600, giving D83D and DE00. The low ten bits need no
            // subtraction, as 10000 has none of them set.
            sink.Put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            sink.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return true;
}

}  // namespace

size_t Utf8ToUtf16Length(const unsigned char* bytes, size_t count) {
    CountSink sink;
    Decode(bytes, count, sink);
    return sink.n;
}

// When the output does not fit, the return is kUtf8NoRoom rather than a partial count, though
// `out` may already hold the leading units.
size_t Utf8ToUtf16(const unsigned char* bytes, size_t count, char16_t* out, size_t capacity) {
    WriteSink sink{out, 0, capacity};
    return Decode(bytes, count, sink) ? sink.n : kUtf8NoRoom;
}

// The caller vouches for the room: `out` must hold at least the units that Utf8ToUtf16Length
// reports for the same bytes.
size_t Utf8ToUtf16(const unsigned char* bytes, size_t count, char16_t* out) {
    return Utf8ToUtf16(bytes, count, out, kUtf8NoRoom);
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::u16string out(Utf8ToUtf16Length(data, bytes.size()), u'\0');
    out.resize(Utf8ToUtf16(data, bytes.size(), out.data()));
    return out;
}

// Does not validate `cp`; Encode replaces unpaired surrogates before calling.
void AppendUtf8(uint32_t cp, std::string& out) {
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

// Both passes must use the same escape setting, since the counts differ: a truncated E2 82 is two
// units escaped but a single U+FFFD otherwise.
std::u16string Utf8ToUtf16Escaped(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    CountSink count;
    Decode(data, bytes.size(), count, true);
    std::u16string out(count.n, u'\0');
    WriteSink sink{out.data(), 0, out.size()};
    Decode(data, bytes.size(), sink, true);
    out.resize(sink.n);
    return out;
}

namespace {

std::string Encode(std::u16string_view units, bool escaped) {
    std::string out;
    // A lower bound: each unit yields at least one byte, and a pair yields four.
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        // Pairs are tested before escapes, so a low half in DC80..DCFF that follows a high
        // surrogate counts as part of a character, not as a raw byte.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (escaped && cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Unpaired surrogates have no UTF-8 form. In escaped mode this still catches high ones
            // and low ones outside the escape range.
            cp = 0xFFFD;
        }
        AppendUtf8(cp, out);
    }
    return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view units) { return Encode(units, false); }
// Restores the exact bytes given to Utf8ToUtf16Escaped, malformed ones included.
std::string Utf16ToUtf8Escaped(std::u16string_view units) { return Encode(units, true); }

}  // namespace quennet
