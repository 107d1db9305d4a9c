// The markup scanner: cuts a UTF-16 text into nodes one at a time, reads
// names and tokens, and finds attributes. It never stops at a syntax error:
// it records a diagnostic, reports an Error node and carries on.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {

enum ScanFlag : uint32_t {
    kIgnoreCase = 0x8,      // name comparisons ignore the case of ASCII letters
    kQuotedToken = 0x8000,  // the current token came from between quotes
};

enum NodeKind : int32_t {
    kEndTag = 0,
    kStartTag = 1,
    kText = 2,
    kWhitespace = 4,
    kCData = 8,
    kProcessingInstruction = 16,
    kComment = 32,
    kDocumentType = 64,
    kError = -1,
    kEndOfText = -2,
};

constexpr uint32_t kEmptyElement = 0x10000;  // NodeInfo::nodeFlags: the start tag ends with "/>"

// Scanning state over one 0-terminated text (the text ends at its first 0).
struct ScanCursor {
    int32_t tokenStart = 0;
    int32_t tokenEnd = -1;  // tokenStart - 1 for an empty token
    int32_t next = 0;
    const char16_t* text = nullptr;
    uint32_t flags = 0;
    int32_t attrStart = 0;       // set by FindAttribute: white space before the attribute
    int32_t attrLeadLength = 0;  // set by FindAttribute: white space before its name

    ScanCursor() = default;
    ScanCursor(const char16_t* scanned, int32_t from, uint32_t cursorFlags = 0)
        : next(from), text(scanned), flags(cursorFlags) {}
};

struct NodeInfo {
    int32_t kind = kEndOfText;
    int32_t start = 0;
    int32_t length = 0;
    uint32_t nodeFlags = 0;
    std::u16string diagnostics;  // a result log the scanner records into; kept across steps
};

// Character classes.
bool IsWhitespace(char16_t c);
bool IsNameStart(char16_t c);
bool IsTagNameEnd(char16_t c);
bool IsNameStop(char16_t c);
bool IsTokenDelimiter(char16_t c);

NodeKind ScanNode(ScanCursor& cursor, NodeInfo& node);
// Compares exactly n code units (not stopping at 0); 0 when equal.
int32_t CompareUnits(const char16_t* a, int32_t n, const char16_t* b, bool ignoreCase);
bool SkipWhitespace(ScanCursor& cursor);
bool NextNameToken(ScanCursor& cursor);
std::u16string TokenText(const ScanCursor& cursor);
// `name` is 0-terminated; the token equals it when its units match and the
// name continues with a name stop (so "a" equals "a", "a/b" and "a[2]").
bool TokenEquals(const ScanCursor& cursor, const char16_t* name);
bool FindAttribute(ScanCursor& cursor, const char16_t* name);

}  // namespace quennet
