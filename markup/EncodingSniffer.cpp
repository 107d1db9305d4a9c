// Finding what a file says about its own encoding.
#include <cstring>

#include "MarkupScanner.h"
#include "TextFile.h"

namespace quennet {
namespace {

// Inside a "meta" start tag at `start`: the charset of its content value
// when it is an http-equiv of Content-Type. `ended` tells whether the walk
// is over (a content-type meta without usable charset ends it too).
std::u16string MetaCharset(ScanCursor& cursor, int32_t start, bool& ended) {
    ended = false;
    cursor.next = start + 1;
    if (!FindAttribute(cursor, u"http-equiv") || !TokenEquals(cursor, u"Content-Type")) return {};
    ended = true;
    cursor.next = start + 1;
    if (!FindAttribute(cursor, u"content")) return {};
    const int32_t end = cursor.next;
    cursor.next = cursor.tokenStart;
    while (cursor.next < end) {
        if (!NextNameToken(cursor)) return {};
        if (TokenEquals(cursor, u"charset") && NextNameToken(cursor) && TokenEquals(cursor, u"=")) {
            NextNameToken(cursor);
            return TokenText(cursor);
        }
    }
    return {};
}

}  // namespace

std::u16string SniffDeclaredEncoding(const std::u16string& text) {
    ScanCursor cursor(text.c_str(), 0, kIgnoreCase);
    NodeInfo node;  // its diagnostics are dropped
    bool sawHtml = false;
    for (;;) {
        const NodeKind kind = ScanNode(cursor, node);
        if (kind < 0) return {};
        const int32_t after = cursor.next;
        if (kind == kProcessingInstruction && node.start == 0) {
            cursor.next = 2;
            if (NextNameToken(cursor) && TokenEquals(cursor, u"xml")) {
                cursor.next = 2;
                return FindAttribute(cursor, u"encoding") ? TokenText(cursor) : std::u16string();
            }
        } else if (kind == kEndTag) {
            cursor.next = node.start + 2;
            if (NextNameToken(cursor) && TokenEquals(cursor, u"head")) return {};
        } else if (kind == kStartTag) {
            cursor.next = node.start + 1;
            const bool named = NextNameToken(cursor);
            if (!sawHtml) {
                if (!named || !TokenEquals(cursor, u"html")) return {};
                sawHtml = true;
            } else if (named && TokenEquals(cursor, u"meta")) {
                bool ended;
                std::u16string charset = MetaCharset(cursor, node.start, ended);
                if (ended) return charset;
            }
        }
        cursor.next = after;
        node.diagnostics.clear();
    }
}

bool LooksLikeUtf8(const unsigned char* bytes, int32_t count) {
    const auto n = static_cast<size_t>(count > 0 ? count : 0);
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII without a zero byte, eight at a time.
        while (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            const bool highBit = (word & 0x8080808080808080ULL) != 0;
            const bool zeroByte = ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
            if (highBit || zeroByte) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char lead = bytes[i++];
        if (lead == 0) return true;
        if (lead < 0x80) continue;
        const int follow = (lead & 0x20) == 0 ? 1 : (lead & 0x10) == 0 ? 2 : (lead & 0x08) == 0 ? 3 : -1;
        if (follow < 0 || n - i < static_cast<size_t>(follow)) return false;
        for (int k = 0; k < follow; ++k)
            if ((bytes[i++] & 0x80) == 0) return false;
    }
    return true;
}

}  // namespace quennet
