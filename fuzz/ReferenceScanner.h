// Reference copies of the scanner's ScanNode and of ParseDocument from before
// their hot paths were rewritten. The differential fuzzer checks that the
// current engine gives the same results for every input. Test code only.
#pragma once

#include <cstdint>
#include <string>

#include "ElementIndex.h"
#include "MarkupScanner.h"

namespace quennet {
namespace reference {

NodeKind ReferenceScanNode(ScanCursor& cursor, NodeInfo& node);

// What ParseDocument leaves behind: the index, the slots used, the result log
// and its return value.
struct ParseResult {
    ElementIndex index;
    int32_t nextFreeSlot = 1;
    std::u16string log;
    bool result = false;

    ParseResult() = default;
    ParseResult(const ParseResult&) = delete;
    ParseResult& operator=(const ParseResult&) = delete;
    ~ParseResult() { ReleaseIndex(index); }
};

// ParseDocument over `text` into `out`: like the document, it keeps the index
// it already has and appends to the log (a fresh ParseResult is SetText).
void ReferenceParse(const std::u16string& text, ParseResult& out);

}  // namespace reference
}  // namespace quennet
