// The markup scanner's ScanNode as it was before its hot paths got their own
// loops: the one-unit-at-a-time walk, kept as the reference the differential
// fuzzer compares the current scanner with. Test code only.
#include "ReferenceScanner.h"

#include "ResultLog.h"

namespace quennet {
namespace reference {
namespace {

// Class bits for the code units 0x09-0x5D; every other unit is in none of these.
enum : uint8_t {
    kClassWhite = 0x01,
    kClassTagNameEnd = 0x02,
    kClassEmptyTagLead = 0x04,
    kClassNameStop = 0x08,  // plus the end of the string
    kClassDelimiter = 0x10,
    kClassAttrNameEnd = 0x20,
    kClassUnquotedEnd = 0x40,
};

struct ClassTable {
    // One slot for each unit from 0 to 0x5D, so 0x5E in all; a larger unit must not be used as an
    // index.
    uint8_t bits[0x5E] = {};
    constexpr ClassTable() {
        // White space gets every class but kClassNameStop, which the space alone receives further
        // down. The bits are added with |= because some units, such as the space and '?', are set
        // in more than one step.
        for (char16_t c : {u'\t', u'\n', u'\r', u' '})
            bits[c] |= kClassWhite | kClassTagNameEnd | kClassEmptyTagLead | kClassDelimiter |
                       kClassAttrNameEnd | kClassUnquotedEnd;
        bits[u'/'] |= kClassTagNameEnd | kClassNameStop | kClassDelimiter | kClassAttrNameEnd;
        bits[u'>'] |= kClassTagNameEnd | kClassDelimiter | kClassAttrNameEnd | kClassUnquotedEnd;
        bits[u'"'] |= kClassEmptyTagLead | kClassDelimiter;
        bits[u'\''] |= kClassEmptyTagLead | kClassDelimiter;
        bits[u' '] |= kClassNameStop;
        bits[u'='] |= kClassNameStop | kClassDelimiter | kClassAttrNameEnd;
        bits[u'['] |= kClassNameStop;
        bits[u']'] |= kClassNameStop;
        for (char16_t c : {u'!', u';', u'<', u'?', u'\\'}) bits[c] |= kClassDelimiter;
        bits[u'?'] |= kClassAttrNameEnd;
    }
};
constexpr ClassTable kClasses;

// The range test comes first because it keeps larger units from reading past the table.
inline bool HasClass(char16_t c, uint8_t cls) {
    return c >= 0x09 && c <= 0x5D && (kClasses.bits[c] & cls) != 0;
}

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
    // While any of these bits is set the node has begun, though its marker may not be known yet.
    // The quote and value bits are left out because they matter only after a marker is set.
    kNodeStartBits = kOpen | kBang | kBangDash | kBangBracket | kBlank | kDocType,
};

// The default also serves kError, the kind a node still has when the text ends right after its
// '<'.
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

// The first letters of ATTLIST, of ELEMENT and ENTITY, and of NOTATION; the rest of the word is
// not checked.
inline bool IsDeclarationLetter(char16_t c) { return c == u'A' || c == u'E' || c == u'N'; }

// The class tests as the scanner had them, so that the reference stays fixed.
bool IsWhitespace(char16_t c) { return HasClass(c, kClassWhite); }
// Everything from 'a' upwards counts, so all units beyond ASCII can start a name, and so can '{'.
bool IsNameStart(char16_t c) { return c == u':' || (c >= u'A' && c <= u'Z') || c == u'_' || c >= u'a'; }
bool IsTagNameEnd(char16_t c) { return HasClass(c, kClassTagNameEnd); }

}  // namespace


// Reads one node from cursor.next in a single loop with two phases. Until a marker is set, the
// state bits work out the kind from the first units; after that, the loop looks for the marker's
// end. The text must end in a zero unit, the only bound the loop has. On return cursor.next is
// where the next call starts.
NodeKind ReferenceScanNode(ScanCursor& cursor, NodeInfo& node) {
    const char16_t* const text = cursor.text;
    uint32_t state = 0;
    int32_t kind = kError;
    const char16_t* marker = nullptr;
    int32_t markerLength = 0;
    int32_t nameStart = -1;
    char16_t prev1 = 0, prev2 = 0;

    node.start = cursor.next;
    node.nodeFlags = 0;

    auto syntaxError = [&](const char16_t* entry) {
        // cursor.next is still the node's start here, unless an earlier '>' inside a document type
        // has moved it. The node then goes on as an error up to its end, so scanning can resume
        // after it.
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

    for (int32_t i = cursor.next;; ++i) {
        const char16_t c = text[i];
        if (c == 0) {
            // Nothing was read, so the cursor stays put and another call gives the same answer.
            if (i == node.start) {
                node.kind = kEndOfText;
                node.length = 0;
                return kEndOfText;
            }
            // Text and white space may end with the input; any other kind is cut off. A comment
            // cut off inside a document type is reported as the document type, since kDocType is
            // still set.
            if (kind != kText && kind != kWhitespace) {
                const bool inDocType = (state & kDocType) != 0 || kind == kDocumentType;
                RecordResult(node.diagnostics, u"unterminated_tag_syntax",
                             inDocType ? u"document_type" : KindWord(kind), kRecordValueToType, node.start);
                kind = kError;
            }
            cursor.next = i;
            break;
        }
        // A name's units skip all other handling. The unit that ends it falls through, as it may
        // be the closing '>' or the '/' of an empty element. tokenEnd is the name's last unit, so
        // an empty name has tokenEnd one below tokenStart.
        if (nameStart >= 0) {
            if (!IsTagNameEnd(c)) continue;
            cursor.tokenStart = nameStart;
            cursor.tokenEnd = i - 1;
            // From here a prev2 of 0 means that the '/' came directly after the name.
            prev1 = prev2 = 0;
            nameStart = -1;
        }
        if (marker != nullptr) {
            if (c == u'>' && (state & (kInDoubleQuote | kInSingleQuote)) == 0) {
                cursor.next = i + 1;
                bool met;
                if (markerLength == 1) {
                    met = true;
                    // A '/' before the '>' makes the element empty unless it belongs to an
                    // unquoted value. With b=c/ the value is still open and prev2 is 'c', so the
                    // flag stays off; with a space or a quoted value before the '/', it is set.
                    if (kind == kStartTag && prev1 == u'/' &&
                        (prev2 == 0 || (state & kInUnquotedValue) == 0 || HasClass(prev2, kClassEmptyTagLead)))
                        node.nodeFlags |= kEmptyElement;
                } else {
                    // The '>' is matched already, so only the marker's earlier units are compared,
                    // backwards from i. For a comment at index 0 holding just one letter, i is 7
                    // and units 5 and 6 must both be '-'. The test on i keeps the index from going
                    // below 0.
                    met = i > markerLength;
                    for (int32_t k = 0; met && k < markerLength - 1; ++k)
                        met = text[i - (markerLength - 1) + k] == marker[k];
                }
                state &= ~kInUnquotedValue;
                if (!met) continue;
                if ((state & kDocType) == 0) break;
                marker = nullptr;  // the document type goes on after an inner declaration
                continue;
            }
            // The '<' is left for the next node, so an error node does not swallow the markup
            // after it.
            if (c == u'<' && (kind == kText || kind == kError)) {
                cursor.next = i;
                break;
            }
            // Follows attribute values so that a '>' inside quotes does not end the tag. Quotes
            // count as such only right after '=' and optional white space; within an unquoted
            // value they are ordinary units.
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
                // A quote toggles its own bit only while the other kind is closed, so an
                // apostrophe inside double quotes changes nothing.
                if (c == u'"' && (state & kInSingleQuote) == 0) state ^= kInDoubleQuote;
                else if (c == u'\'' && (state & kInDoubleQuote) == 0) state ^= kInSingleQuote;
            }
            continue;
        }
        // kDocType is among these bits, so after an inner declaration the scan does not take the
        // next unit for the start of a new node.
        if ((state & kNodeStartBits) == 0) {
            if (c == u'<') {
                state |= kOpen;
            } else if (IsWhitespace(c)) {
                kind = kWhitespace;
                state |= kBlank;
            } else {
                setMarker(kText, u"<", 1);
            }
            continue;
        }
        if (state & kBlank) {
            if (c == u'<') {
                kind = kWhitespace;
                cursor.next = i;
                break;
            }
            // White space followed by other text becomes part of that text: two spaces and a
            // letter make one text node of length 3.
            if (!IsWhitespace(c)) {
                state &= ~kBlank;
                setMarker(kText, u"<", 1);
            }
        } else if (state & kOpen) {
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
            if (c == u'-') {
                state |= kBangDash;
            } else if (state & kDocType) {
                if (IsDeclarationLetter(c)) setMarker(kDocumentType, u">", 1);
                else syntaxError(u"doctype_tag_syntax");
            } else if (c == u'[') {
                state |= kBangBracket;
            } else if (c == u'D') {
                // One 'D' is enough to choose the document type. No marker is set, so the units
                // that follow reach the last branch, which looks for inner declarations and the
                // closing '>'.
                state |= kDocType;
            } else {
                syntaxError(u"exclamation_tag_syntax");
            }
        } else if (state & kBangDash) {
            state &= ~kBangDash;
            if (c == u'-') setMarker(kComment, u"-->", 3);
            else syntaxError(u"comment_tag_syntax");
        } else if (state & kBangBracket) {
            state &= ~kBangBracket;
            if (c == u'C') setMarker(kCData, u"]]>", 3);
            else syntaxError(u"cdata_section_syntax");
        } else {  // kDocType: between the declarations of a document type
            if (c == u'<') {
                state |= kOpen;
            } else if (c == u'>') {
                // Set again because kind may still hold that of the last inner declaration, such
                // as a comment.
                kind = kDocumentType;
                cursor.next = i + 1;
                break;
            }
        }
    }
    // Each break above has set cursor.next first, so it marks the node's end in every case.
    node.length = cursor.next - node.start;
    node.kind = kind;
    return static_cast<NodeKind>(kind);
}

}  // namespace reference
}  // namespace quennet
