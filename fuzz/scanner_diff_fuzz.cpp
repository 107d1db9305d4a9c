// Differential fuzzing of the markup scanner and the parser: arbitrary bytes
// as UTF-16 text are scanned node by node with ScanNode and with the
// reference copy of the old one-unit-at-a-time scanner, and parsed with
// CXmlDocument and with the reference parser. Any difference in any field
// (kinds, offsets, lengths, flags, cursor, diagnostics, element records,
// result log, return value) aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ReferenceScanner.h"
#include "XmlDocument.h"

using namespace quennet;

namespace {

[[noreturn]] void Differ(const char* what, long long offset, long long got, long long expected) {
    std::fprintf(stderr, "difference in %s at %lld: got %lld, expected %lld\n", what, offset, got, expected);
    std::abort();
}

void Check(const char* what, long long offset, long long got, long long expected) {
    if (got != expected) Differ(what, offset, got, expected);
}

// Scans from `from` to the end of the text with both scanners, node by node.
void CompareScans(const char16_t* text, int32_t from) {
    ScanCursor a(text, from), b(text, from);
    NodeInfo na, nb;
    for (int guard = 0;; ++guard) {
        const int32_t at = a.next;
        const NodeKind ka = ScanNode(a, na);
        const NodeKind kb = reference::ReferenceScanNode(b, nb);
        Check("returned kind", at, ka, kb);
        Check("node.kind", at, na.kind, nb.kind);
        Check("node.start", at, na.start, nb.start);
        Check("node.length", at, na.length, nb.length);
        Check("node.nodeFlags", at, na.nodeFlags, nb.nodeFlags);
        Check("cursor.tokenStart", at, a.tokenStart, b.tokenStart);
        Check("cursor.tokenEnd", at, a.tokenEnd, b.tokenEnd);
        Check("cursor.next", at, a.next, b.next);
        Check("cursor.flags", at, a.flags, b.flags);
        if (na.diagnostics != nb.diagnostics) Differ("node.diagnostics", at, 0, 0);
        if (ka == kEndOfText) break;
        if (guard > 1 << 20) Differ("node count", at, guard, 0);
    }
    // At the end of the text, scanning again changes nothing.
    const NodeKind again = ScanNode(a, na);
    Check("EndOfText again", a.next, again, kEndOfText);
    Check("cursor.next after EndOfText", a.next, a.next, b.next);
}

void CompareRecords(const CXmlDocument& doc, const reference::ParseResult& ref, bool result) {
    Check("parse result", 0, result, ref.result);
    Check("nextFreeSlot", 0, doc.nextFreeSlot(), ref.nextFreeSlot);
    Check("index slotCount", 0, doc.index().slotCount, ref.index.slotCount);
    for (int32_t s = 0; s < ref.nextFreeSlot; ++s) {
        const ElementRecord& x = doc.record(s);
        const ElementRecord& y = ref.index[s];
        Check("record.start", s, x.start, y.start);
        Check("record.length", s, x.length, y.length);
        Check("record.tagLengths", s, x.tagLengths, y.tagLengths);
        Check("record.levelFlags", s, x.levelFlags, y.levelFlags);
        Check("record.parent", s, x.parent, y.parent);
        Check("record.firstChild", s, x.firstChild, y.firstChild);
        Check("record.nextSibling", s, x.nextSibling, y.nextSibling);
        Check("record.prevSibling", s, x.prevSibling, y.prevSibling);
    }
    if (doc.resultText() != ref.log) Differ("result log", 0, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);

    CompareScans(text.c_str(), 0);
    // Navigation scans from the middle of the text too (element starts,
    // the text after a start tag): start somewhere the input chooses.
    if (text.size() > 2) {
        const int32_t from = static_cast<int32_t>((static_cast<uint32_t>(text[0]) * 7919u) % text.size());
        CompareScans(text.c_str(), from);
    }

    CXmlDocument doc;
    const bool result = doc.SetText(text);
    reference::ParseResult ref;
    reference::ReferenceParse(text, ref);
    CompareRecords(doc, ref, result);
    // A second parse of the same text keeps the index and appends to the log.
    const bool again = doc.ParseDocument();
    reference::ReferenceParse(text, ref);
    CompareRecords(doc, ref, again);
    return 0;
}
