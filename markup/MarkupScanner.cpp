#include "MarkupScanner.h"

#include "ResultLog.h"
#include "ScanLoops.h"

namespace quennet {

using namespace scan;

namespace {

// Scanner state bits.
enum : uint32_t {
    kOpen = 0x1,
    kBang = 0x2,
    kBangDash = 0x4,
    kBangBracket = 0x8,
    kBlank = 0x10,
    kDocType = 0x20,
    kAfterEquals = 0x40,
    kInDoubleQuote = 0x80,
    kInSingleQuote = 0x100,
    kInUnquotedValue = 0x200,
    kNodeStartBits = kOpen | kBang | kBangDash | kBangBracket | kBlank | kDocType,
};

const char16_t* KindWord(int32_t kind) {
    switch (kind) {
        case kEndTag: return u"end_tag";
        case kStartTag: return u"start_tag";
        case kCData: return u"cdata_section";
        case kProcessingInstruction: return u"processing_instruction";
        case kComment: return u"comment";
        case kDocumentType: return u"document_type";
        default: return u"tag";
    }
}

inline bool IsDeclarationLetter(char16_t c) { return c == u'A' || c == u'E' || c == u'N'; }

}  // namespace

bool IsWhitespace(char16_t c) { return HasClass(c, kClassWhite); }
bool IsNameStart(char16_t c) { return IsNameStartUnit(c); }
bool IsTagNameEnd(char16_t c) { return HasClass(c, kClassTagNameEnd); }
bool IsNameStop(char16_t c) { return c == 0 || HasClass(c, kClassNameStop); }
bool IsTokenDelimiter(char16_t c) { return HasClass(c, kClassDelimiter); }

namespace {

// Ends the node: `next` is where scanning continues.
NodeKind Finish(ScanCursor& cursor, NodeInfo& node, int32_t kind, int32_t next) {
    cursor.next = next;
    node.length = next - node.start;
    node.kind = kind;
    return static_cast<NodeKind>(kind);
}

// The text ends at i inside a node that is not character data.
NodeKind Unterminated(ScanCursor& cursor, NodeInfo& node, int32_t kind, int32_t i) {
    RecordResult(node.diagnostics, u"unterminated_tag_syntax", KindWord(kind), kRecordValueToType, node.start);
    return Finish(cursor, node, kError, i);
}

// An Error node after a syntax error; its body begins at `body`.
NodeKind ScanErrorNode(ScanCursor& cursor, NodeInfo& node, const char16_t* entry, int32_t body) {
    RecordResult(node.diagnostics, entry, nullptr, 0, cursor.next);
    const int32_t end = SkipAttributes<true>(cursor.text, body).at;
    const char16_t c = cursor.text[end];
    if (c == 0) return Unterminated(cursor, node, kError, end);
    return Finish(cursor, node, kError, c == u'>' ? end + 1 : end);
}

// Reads a tag's name from `nameStart` up to a tag-name end; false when the
// text ends first (the cursor's token is then left as it was).
inline bool ScanTagName(ScanCursor& cursor, int32_t nameStart, int32_t& nameEnd) {
    nameEnd = SkipTo(cursor.text, nameStart, kStopTagName);
    if (cursor.text[nameEnd] == 0) return false;
    cursor.tokenStart = nameStart;
    cursor.tokenEnd = nameEnd - 1;
    return true;
}

NodeKind ScanStartTag(ScanCursor& cursor, NodeInfo& node, int32_t nameStart) {
    const StartTagScan tag = ReadStartTag(cursor.text, nameStart);
    if (cursor.text[tag.nameEnd] == 0) return Unterminated(cursor, node, kStartTag, tag.nameEnd);
    cursor.tokenStart = nameStart;
    cursor.tokenEnd = tag.nameEnd - 1;
    if (cursor.text[tag.end] == 0) return Unterminated(cursor, node, kStartTag, tag.end);
    if (tag.empty) node.nodeFlags |= kEmptyElement;
    return Finish(cursor, node, kStartTag, tag.end + 1);
}

NodeKind ScanEndTag(ScanCursor& cursor, NodeInfo& node, int32_t nameStart) {
    int32_t nameEnd;
    if (!ScanTagName(cursor, nameStart, nameEnd)) return Unterminated(cursor, node, kEndTag, nameEnd);
    const int32_t i = SkipTo(cursor.text, nameEnd, kStopGreater);
    if (cursor.text[i] == 0) return Unterminated(cursor, node, kEndTag, i);
    return Finish(cursor, node, kEndTag, i + 1);
}

// The body of a comment, CDATA section or processing instruction, from i to
// its marker: a '>' at an offset above the marker's length with the rest of
// the marker just before it.
NodeKind ScanToMarker(ScanCursor& cursor, NodeInfo& node, int32_t kind, const char16_t* marker,
                      int32_t markerLength, int32_t i) {
    const char16_t* const text = cursor.text;
    for (;; ++i) {
        i = SkipTo(text, i, kStopGreater);
        if (text[i] == 0) return Unterminated(cursor, node, kind, i);
        if (i <= markerLength) continue;
        bool met = true;
        for (int32_t k = 0; met && k < markerLength - 1; ++k) met = text[i - (markerLength - 1) + k] == marker[k];
        if (met) return Finish(cursor, node, kind, i + 1);
    }
}

NodeKind ScanProcessingInstruction(ScanCursor& cursor, NodeInfo& node, int32_t targetStart) {
    int32_t targetEnd;
    if (!ScanTagName(cursor, targetStart, targetEnd))
        return Unterminated(cursor, node, kProcessingInstruction, targetEnd);
    return ScanToMarker(cursor, node, kProcessingInstruction, u"?>", 2, targetEnd);
}

// A document type: its declarations, comments and instructions nest, and the
// state of one part (quotes, a pending '=', the latest units, even an empty
// tag's flag) carries over to the next, so it goes through the general walk,
// one unit at a time. Documents have one at most, and short. `i` is just
// after "<!D".
NodeKind ScanDocumentType(ScanCursor& cursor, NodeInfo& node, int32_t i) {
    const char16_t* const text = cursor.text;
    uint32_t state = kDocType;
    int32_t kind = kError;
    const char16_t* marker = nullptr;
    int32_t markerLength = 0;
    int32_t nameStart = -1;
    char16_t prev1 = 0, prev2 = 0;

    auto syntaxError = [&](const char16_t* entry) {
        RecordResult(node.diagnostics, entry, nullptr, 0, cursor.next);
        kind = kError;
        marker = u">";
        markerLength = 1;
    };
    auto setMarker = [&](int32_t newKind, const char16_t* newMarker, int32_t length) {
        kind = newKind;
        marker = newMarker;
        markerLength = length;
    };

    for (;; ++i) {
        const char16_t c = text[i];
        if (c == 0) {
            RecordResult(node.diagnostics, u"unterminated_tag_syntax", u"document_type", kRecordValueToType,
                         node.start);
            return Finish(cursor, node, kError, i);
        }
        if (nameStart >= 0) {
            if (!IsTagNameEnd(c)) continue;
            cursor.tokenStart = nameStart;
            cursor.tokenEnd = i - 1;
            prev1 = prev2 = 0;
            nameStart = -1;
        }
        if (marker != nullptr) {
            if (c == u'>' && (state & (kInDoubleQuote | kInSingleQuote)) == 0) {
                cursor.next = i + 1;  // diagnostics further on are recorded at this offset
                bool met;
                if (markerLength == 1) {
                    met = true;
                    if (kind == kStartTag && prev1 == u'/' &&
                        (prev2 == 0 || (state & kInUnquotedValue) == 0 || HasClass(prev2, kClassEmptyTagLead)))
                        node.nodeFlags |= kEmptyElement;
                } else {
                    met = i > markerLength;
                    for (int32_t k = 0; met && k < markerLength - 1; ++k)
                        met = text[i - (markerLength - 1) + k] == marker[k];
                }
                state &= ~kInUnquotedValue;
                if (met) marker = nullptr;  // the document type goes on after an inner declaration
                continue;
            }
            if (c == u'<' && kind == kError) return Finish(cursor, node, kError, i);
            if (kind == kStartTag || kind == kError) {
                if (state & kInDoubleQuote) {
                    if (c == u'"') state &= ~kInDoubleQuote;
                } else if (state & kInSingleQuote) {
                    if (c == u'\'') state &= ~kInSingleQuote;
                } else if (state & kInUnquotedValue) {
                    if (IsWhitespace(c)) state &= ~kInUnquotedValue;
                } else if (state & kAfterEquals) {
                    if (c == u'"') {
                        state = (state & ~kAfterEquals) | kInDoubleQuote;
                    } else if (c == u'\'') {
                        state = (state & ~kAfterEquals) | kInSingleQuote;
                    } else if (!IsWhitespace(c)) {
                        state = (state & ~kAfterEquals) | kInUnquotedValue;
                    }
                } else if (c == u'=' && prev1 != u'=') {
                    state |= kAfterEquals;
                }
                prev2 = prev1;
                prev1 = c;
            } else if (kind == kDocumentType) {
                if (c == u'"' && (state & kInSingleQuote) == 0) state ^= kInDoubleQuote;
                else if (c == u'\'' && (state & kInDoubleQuote) == 0) state ^= kInSingleQuote;
            }
            continue;
        }
        if (state & kOpen) {
            state &= ~kOpen;
            if (IsNameStart(c)) {
                setMarker(kStartTag, u">", 1);
                nameStart = i;
            } else if (c == u'/') {
                setMarker(kEndTag, u">", 1);
                nameStart = i + 1;
            } else if (c == u'!') {
                state |= kBang;
            } else if (c == u'?') {
                setMarker(kProcessingInstruction, u"?>", 2);
                nameStart = i + 1;
            } else {
                syntaxError(u"first_tag_syntax");
            }
        } else if (state & kBang) {
            state &= ~kBang;
            if (c == u'-') state |= kBangDash;
            else if (IsDeclarationLetter(c)) setMarker(kDocumentType, u">", 1);
            else syntaxError(u"doctype_tag_syntax");
        } else if (state & kBangDash) {
            state &= ~kBangDash;
            if (c == u'-') setMarker(kComment, u"-->", 3);
            else syntaxError(u"comment_tag_syntax");
        } else if (c == u'<') {  // between the declarations
            state |= kOpen;
        } else if (c == u'>') {
            return Finish(cursor, node, kDocumentType, i + 1);
        }
    }
}

// After "<!" at i: a comment, a CDATA section or a document type.
NodeKind ScanBang(ScanCursor& cursor, NodeInfo& node, int32_t i) {
    const char16_t* const text = cursor.text;
    const char16_t c = text[i];
    if (c == u'-' || c == u'[') {
        const char16_t d = text[i + 1];
        if (d == 0) return Unterminated(cursor, node, kError, i + 1);
        if (c == u'-') {
            if (d == u'-') return ScanToMarker(cursor, node, kComment, u"-->", 3, i + 2);
            return ScanErrorNode(cursor, node, u"comment_tag_syntax", i + 2);
        }
        // The rest of "CDATA[" is not examined.
        if (d == u'C') return ScanToMarker(cursor, node, kCData, u"]]>", 3, i + 2);
        return ScanErrorNode(cursor, node, u"cdata_section_syntax", i + 2);
    }
    if (c == u'D') return ScanDocumentType(cursor, node, i + 1);
    if (c == 0) return Unterminated(cursor, node, kError, i);
    return ScanErrorNode(cursor, node, u"exclamation_tag_syntax", i + 1);
}

// A node that begins with '<' at `start`.
NodeKind ScanMarkup(ScanCursor& cursor, NodeInfo& node, int32_t start) {
    const char16_t c = cursor.text[start + 1];
    if (IsNameStart(c)) return ScanStartTag(cursor, node, start + 1);
    if (c == u'/') return ScanEndTag(cursor, node, start + 2);
    if (c == u'?') return ScanProcessingInstruction(cursor, node, start + 2);
    if (c == u'!') return ScanBang(cursor, node, start + 2);
    if (c == 0) return Unterminated(cursor, node, kError, start + 1);
    return ScanErrorNode(cursor, node, u"first_tag_syntax", start + 2);
}

// Character data from `start` (not '<', not the end): white space only up to
// the next '<' or the end of the text, or text. A text node takes its first
// non-white unit whatever it is, then ends before a '<' or after a '>'.
NodeKind ScanCharacterData(ScanCursor& cursor, NodeInfo& node, int32_t start) {
    const char16_t* const text = cursor.text;
    const int32_t i = SkipWhitespaceFrom(text, start);
    if (text[i] == u'<' || text[i] == 0) return Finish(cursor, node, kWhitespace, i);
    const int32_t end = SkipTo(text, i + 1, kStopText);
    return Finish(cursor, node, kText, text[end] == u'>' ? end + 1 : end);
}

}  // namespace

NodeKind ScanNode(ScanCursor& cursor, NodeInfo& node) {
    const int32_t start = cursor.next;
    node.start = start;
    node.nodeFlags = 0;
    const char16_t c = cursor.text[start];
    if (c == u'<') return ScanMarkup(cursor, node, start);
    if (c == 0) {
        node.kind = kEndOfText;
        node.length = 0;
        return kEndOfText;
    }
    return ScanCharacterData(cursor, node, start);
}

int32_t CompareUnits(const char16_t* a, int32_t n, const char16_t* b, bool ignoreCase) {
    bool latch = false;
    for (int32_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x == y) {
            if (x > 0x7F) latch = true;
            continue;
        }
        if (!ignoreCase || latch) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
    }
    return 0;
}

bool SkipWhitespace(ScanCursor& cursor) {
    while (IsWhitespace(cursor.text[cursor.next])) ++cursor.next;
    cursor.tokenStart = cursor.next;
    cursor.tokenEnd = cursor.next - 1;
    return cursor.text[cursor.next] != 0;
}

bool NextNameToken(ScanCursor& cursor) {
    if (!SkipWhitespace(cursor)) return false;
    const char16_t* text = cursor.text;
    if (IsTokenDelimiter(text[cursor.next])) {
        ++cursor.next;
    } else {
        while (text[cursor.next] != 0 && !IsTokenDelimiter(text[cursor.next])) ++cursor.next;
    }
    cursor.tokenEnd = cursor.next - 1;
    return true;
}

std::u16string TokenText(const ScanCursor& cursor) {
    if (cursor.tokenEnd < cursor.tokenStart) return std::u16string();
    return std::u16string(cursor.text + cursor.tokenStart,
                          static_cast<size_t>(cursor.tokenEnd - cursor.tokenStart + 1));
}

bool TokenEquals(const ScanCursor& cursor, const char16_t* name) {
    const int32_t k = cursor.tokenEnd - cursor.tokenStart + 1;
    if (CompareUnits(cursor.text + cursor.tokenStart, k, name, (cursor.flags & kIgnoreCase) != 0) != 0)
        return false;
    // The token's units are never 0, so a match means `name` has at least k units.
    return IsNameStop(name[k]);
}

bool FindAttribute(ScanCursor& cursor, const char16_t* name) {
    const char16_t* const text = cursor.text;
    int32_t found = 0;  // offset of the last unit of the matching attribute's name
    int32_t tokenCount = -1;
    bool afterEquals = false;
    for (;;) {
        const int32_t saved = cursor.next;
        if (!SkipWhitespace(cursor)) break;
        const int32_t lead = cursor.next - saved;
        const char16_t first = text[cursor.next];
        if (first == u'"' || first == u'\'') {
            cursor.flags |= kQuotedToken;
            ++cursor.next;
            cursor.tokenStart = cursor.next;
            while (text[cursor.next] != 0 && text[cursor.next] != first) ++cursor.next;
            cursor.tokenEnd = cursor.next - 1;
            if (text[cursor.next] == first) ++cursor.next;
        } else {
            cursor.flags &= ~kQuotedToken;
            const uint8_t end = afterEquals ? kClassUnquotedEnd : kClassAttrNameEnd;
            while (text[cursor.next] != 0 && !HasClass(text[cursor.next], end)) ++cursor.next;
            if (cursor.next == cursor.tokenStart) ++cursor.next;
            cursor.tokenEnd = cursor.next - 1;
        }
        if (afterEquals || (cursor.flags & kQuotedToken)) {
            if (found != 0) {
                if (afterEquals) return true;  // the token is the value
                break;                         // a quoted run with no '=': the attribute has no value
            }
            afterEquals = false;  // a value of another attribute
            continue;
        }
        if (first == u'=') {
            afterEquals = true;
            continue;
        }
        if (first == u'>' || first == u'/' || first == u'?') {
            cursor.next = saved;
            if (found == 0) return false;
            break;
        }
        if (found != 0) break;  // the found attribute has no value
        if (tokenCount == -1) {
            tokenCount = 0;  // the tag's name
            continue;
        }
        if (TokenEquals(cursor, name)) {
            found = cursor.tokenEnd;
            cursor.attrStart = saved;
            cursor.attrLeadLength = lead;
        }
        ++tokenCount;
    }
    // End of the tag or the text.
    if (found == 0) return false;
    if (afterEquals) return true;
    cursor.tokenStart = cursor.attrStart + cursor.attrLeadLength;
    cursor.tokenEnd = found;
    cursor.next = found + 1;
    return true;
}

}  // namespace quennet
