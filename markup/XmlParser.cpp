// ParseDocument: one pass of the scanner over the text, indexing every start
// tag and repairing the nesting. Hostile input must not make it quadratic, so
// two of the repairs are organised differently from a naive walk:
//  - an end tag is matched against the open elements innermost first, and
//    once a search goes deep, through an index of the open names;
//  - an element closed without end tag hands its children to its parent by
//    splicing the sibling list; their parent fields are settled in one pass at
//    the end (nothing reads a closed element's parent during the parse).
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "MarkupScanner.h"
#include "ResultLog.h"
#include "ScanLoops.h"
#include "XmlDocument.h"

namespace quennet {
namespace {

// End tags searched deeper than this switch the open-name index on.
constexpr int32_t kLinearSearchDepth = 16;
constexpr int32_t kReservedDepth = 64;

struct OpenElement {
    int32_t slot;
    int32_t nameStart;   // the tag name, in the document text
    int32_t nameLength;
};

inline bool IsNameStopInName(char16_t c) { return c == u'=' || c == u'[' || c == u']'; }

// Tag names compare exactly; four units at a time while they last, then two
// and one, as this runs once per end tag.
inline bool SameUnits(const char16_t* a, const char16_t* b, int32_t n) {
    int32_t i = 0;
    for (; n - i >= 4; i += 4) {
        uint64_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y) return false;
    }
    if (n - i >= 2) {
        uint32_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y) return false;
        i += 2;
    }
    return i == n || a[i] == b[i];
}

// The stack of open elements, entry 1 the outermost. An end tag's name n
// matches an entry e when e begins with n and e ends there or goes on with a
// name stop ('=', '[' or ']'; a tag name holds no space or slash).
class OpenElements {
public:
    // One allocation per parse for documents of usual depth.
    explicit OpenElements(const char16_t* text)
        : text_(text), entries_(new OpenElement[kReservedDepth]), capacity_(kReservedDepth) {
        entries_[0] = {0, 0, 0};
    }

    int32_t depth() const { return depth_; }
    const OpenElement& at(int32_t depth) const { return entries_[depth]; }

    void Push(int32_t slot, int32_t nameStart, int32_t nameLength) {
        if (depth_ + 1 == capacity_) Grow();
        entries_[++depth_] = {slot, nameStart, nameLength};
        if (indexed_) IndexEntry(depth_);
    }

    void Pop() {
        if (indexed_) {
            const int32_t d = depth();
            while (!links_.empty() && links_.back().depth == d) {
                tops_[links_.back().key] = links_.back().previous;
                links_.pop_back();
            }
        }
        --depth_;
    }

    // Depth of the innermost open element the end tag name matches, 0 for none.
    int32_t FindMatch(const char16_t* name, int32_t length) {
        const int32_t d0 = depth();
        if (!indexed_) {
            const int32_t stop = std::max(1, d0 - kLinearSearchDepth + 1);
            for (int32_t d = d0; d >= stop; --d)
                if (Matches(d, name, length)) return d;
            if (stop == 1) return 0;
            indexed_ = true;
            for (int32_t d = 1; d <= d0; ++d) IndexEntry(d);
        }
        auto top = tops_.find(KeyOf(HashUnits(name, length), length));
        for (int32_t link = top == tops_.end() ? -1 : top->second; link >= 0; link = links_[link].previous) {
            const int32_t d = links_[link].depth;
            if (Matches(d, name, length)) return d;
        }
        return 0;
    }

private:
    void Grow() {
        std::unique_ptr<OpenElement[]> larger(new OpenElement[static_cast<size_t>(capacity_) * 2]);
        std::copy_n(entries_.get(), capacity_, larger.get());
        entries_ = std::move(larger);
        capacity_ *= 2;
    }

    struct Link {
        uint64_t key;
        int32_t depth;
        int32_t previous;  // the next older link with the same key, -1 for none
    };

    static uint64_t HashUnits(const char16_t* units, int32_t length) {
        uint64_t h = 0;
        for (int32_t i = 0; i < length; ++i) h = Step(h, units[i]);
        return h;
    }
    static uint64_t Step(uint64_t h, char16_t c) { return (h ^ c) * 0x100000001B3ULL + 0x9E37; }
    static uint64_t KeyOf(uint64_t hash, int32_t length) {
        return hash ^ (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ULL);
    }

    bool Matches(int32_t d, const char16_t* name, int32_t length) const {
        const OpenElement& e = at(d);
        if (e.nameLength < length) return false;
        const char16_t* entry = text_ + e.nameStart;
        if (!SameUnits(name, entry, length)) return false;
        return e.nameLength == length || IsNameStopInName(entry[length]);
    }

    // Files the entry under every prefix an end tag could match it by.
    void IndexEntry(int32_t d) {
        const OpenElement& e = at(d);
        const char16_t* entry = text_ + e.nameStart;
        uint64_t h = 0;
        for (int32_t p = 0; p <= e.nameLength; ++p) {
            if (p == e.nameLength || IsNameStopInName(entry[p])) {
                const uint64_t key = KeyOf(h, p);
                auto [it, inserted] = tops_.try_emplace(key, -1);
                links_.push_back({key, d, it->second});
                it->second = static_cast<int32_t>(links_.size()) - 1;
            }
            if (p < e.nameLength) h = Step(h, entry[p]);
        }
    }

    const char16_t* text_;
    std::unique_ptr<OpenElement[]> entries_;  // entry 0 stands for the document
    int32_t capacity_;
    int32_t depth_ = 0;
    bool indexed_ = false;
    std::vector<Link> links_;
    std::unordered_map<uint64_t, int32_t> tops_;
};

bool LogFull(const std::u16string& log) { return log.size() >= kResultLogCap; }

}  // namespace

bool CXmlDocument::ParseDocument() {
    parentSlot_ = currentSlot_ = childSlot_ = 0;
    currentKind_ = 0;
    const int32_t n = static_cast<int32_t>(docText_.size());
    nextFreeSlot_ = 1;
    if (index_.slotCount < n / 64 + 8) GrowIndex(index_, n / 64 + 8);
    ElementIndex& index = index_;
    index[0] = ElementRecord{};

    if (n > 0) {
        const char16_t* const text = docText_.c_str();
        ScanCursor cursor(text, 0);
        NodeInfo node;
        size_t diagnosticsCopied = 0;
        OpenElements stack(text);
        int32_t open = 0;
        int32_t root = 0;
        bool movedChildren = false;

        auto markError = [&]() {
            index[0].set(kIllFormed);
            index[open].set(kErrorInside);
        };
        // Closes the open elements above depth m as unended; `offset2` is the
        // end tag's slash, or the text length at the end of the text.
        auto closeUnended = [&](int32_t m, int32_t offset2) {
            if (stack.depth() > m) index[0].set(kIllFormed);
            while (stack.depth() > m) {
                const OpenElement& top = stack.at(stack.depth());
                ElementRecord& u = index[open];
                u.setTagLengths(u.startTagLength(), 0);
                u.set(kUnended);
                u.length = static_cast<int32_t>(u.startTagLength());
                if (u.firstChild != 0) {
                    // The children follow u in its parent's list, in their order.
                    ElementRecord& first = index[u.firstChild];
                    const int32_t last = first.prevSibling;
                    u.nextSibling = u.firstChild;
                    first.prevSibling = open;
                    first.clear(kFirstChild);
                    index[index[u.parent].firstChild].prevSibling = last;
                    u.firstChild = 0;
                    movedChildren = true;
                }
                if (u.has(kErrorInside)) {
                    u.clear(kErrorInside);
                    index[u.parent].set(kErrorInside);
                }
                if (!LogFull(resultText_)) {
                    const std::u16string name(text + top.nameStart, static_cast<size_t>(top.nameLength));
                    RecordResult(resultText_, u"unended_start_tag", name.c_str(), 0, u.start, offset2);
                }
                open = u.parent;
                stack.Pop();
            }
        };

        // The fast path reads start and end tags here and skips the character
        // data between them, which changes nothing in the index, straight to
        // the next '<'. Every other node, and a tag the text ends inside,
        // goes through ScanNode.
        for (bool scanning = true; scanning;) {
            const int32_t at = scan::SkipToMarkup(text, cursor.next, n);
            cursor.next = at;
            NodeKind kind = kEndOfText;
            int32_t start = at, length = 0, nameStart = 0, nameLength = 0;
            bool empty = false, read = false, innermost = false;
            if (text[at] != 0) {
                const char16_t c = text[at + 1];
                if (scan::IsNameStartUnit(c)) {
                    const scan::StartTagScan tag = scan::ReadStartTag(text, at + 1);
                    if (text[tag.end] != 0) {
                        read = true;
                        kind = kStartTag;
                        length = tag.end + 1 - at;
                        nameStart = at + 1;
                        nameLength = tag.nameEnd - nameStart;
                        empty = tag.empty;
                    }
                } else if (c == u'/') {
                    // Most end tags close the innermost element and end right after
                    // its name, which holds no unit that would stop an end tag's
                    // name: compared whole, it needs no scan.
                    const OpenElement& top = stack.at(stack.depth());
                    int32_t nameEnd = at + 2 + top.nameLength;
                    if (stack.depth() > 0 && nameEnd <= n && text[nameEnd] == u'>' &&
                        SameUnits(text + at + 2, text + top.nameStart, top.nameLength)) {
                        innermost = true;
                    } else {
                        nameEnd = scan::SkipTo(text, at + 2, scan::kStopTagName);
                    }
                    const int32_t end = text[nameEnd] == 0 ? nameEnd : scan::SkipTo(text, nameEnd, scan::kStopGreater);
                    if (text[end] != 0) {
                        read = true;
                        kind = kEndTag;
                        length = end + 1 - at;
                        nameStart = at + 2;
                        nameLength = nameEnd - nameStart;
                    }
                }
                if (!read) {
                    kind = ScanNode(cursor, node);
                    start = node.start;
                    length = node.length;
                    nameStart = cursor.tokenStart;
                    nameLength = cursor.tokenEnd - cursor.tokenStart + 1;
                    empty = (node.nodeFlags & kEmptyElement) != 0;
                } else {
                    cursor.next = at + length;
                }
            }
            switch (kind) {
                case kStartTag: {
                    if (static_cast<uint32_t>(length) > kMaxStartTagLength) {
                        // The start tag's length would not fit its packed field: the tag
                        // is not indexed and counts as a markup error.
                        markError();
                        RecordResult(resultText_, u"tag_too_long", u"start_tag", kRecordValueToType, start);
                        break;
                    }
                    if (nextFreeSlot_ == index.slotCount) GrowIndex(index, index.slotCount + index.slotCount / 2);
                    const int32_t f = nextFreeSlot_++;
                    if (root == 0) root = f;
                    ElementRecord& r = index[f];
                    ElementRecord& parent = index[open];
                    r.parent = open;
                    r.nextSibling = 0;
                    r.firstChild = 0;
                    const uint32_t level = static_cast<uint32_t>(std::min<int32_t>(stack.depth(), kLevelMask));
                    if (parent.firstChild == 0) {
                        parent.firstChild = f;
                        r.prevSibling = f;
                        r.levelFlags = kFirstChild | level;
                    } else {
                        ElementRecord& first = index[parent.firstChild];
                        index[first.prevSibling].nextSibling = f;
                        r.prevSibling = first.prevSibling;
                        first.prevSibling = f;
                        r.levelFlags = level;
                    }
                    r.start = start;
                    r.length = length;
                    r.setTagLengths(static_cast<uint32_t>(length), 0);
                    if (!empty) {
                        stack.Push(f, nameStart, nameLength);
                        open = f;
                    }
                    break;
                }
                case kEndTag: {
                    if (static_cast<uint32_t>(length) > kMaxEndTagLength) {
                        // Too long for the packed end tag length: it closes nothing.
                        markError();
                        RecordResult(resultText_, u"tag_too_long", u"end_tag", kRecordValueToType, start);
                        break;
                    }
                    const int32_t d = innermost ? stack.depth() : stack.FindMatch(text + nameStart, nameLength);
                    if (d == 0) {
                        markError();
                        if (!LogFull(resultText_)) {
                            const std::u16string name(text + nameStart, static_cast<size_t>(nameLength));
                            RecordResult(resultText_, u"lone_end_tag", name.c_str(), 0, start);
                        }
                        break;
                    }
                    ElementRecord& e = index[stack.at(d).slot];
                    e.length = start + length - e.start;
                    e.setTagLengths(e.startTagLength(), static_cast<uint32_t>(length));
                    if (d < stack.depth()) closeUnended(d, start + 1);
                    open = e.parent;
                    stack.Pop();
                    break;
                }
                case kError:
                    markError();
                    if (node.diagnostics.size() > diagnosticsCopied) {
                        resultText_.append(node.diagnostics, diagnosticsCopied);
                        diagnosticsCopied = node.diagnostics.size();
                    }
                    break;
                case kEndOfText:
                    closeUnended(0, n);
                    scanning = false;
                    break;
                default:  // diagnostics inside a document type wait for the next Error node
                    break;
            }
        }
        index[0].length = n;
        if (root == 0) {
            RecordResult(resultText_, u"no_root_element", nullptr, 0, kNoNumber);
        } else {
            index[0].firstChild = root;
            if (index[root].nextSibling != 0) RecordResult(resultText_, u"root_has_sibling", nullptr, 0, kNoNumber);
        }
        if (movedChildren) {
            // Children handed up by an unended element belong to its nearest
            // ancestor that was not itself closed unended. Parents precede
            // their children in slot order, so one forward pass settles all.
            for (int32_t s = 1; s < nextFreeSlot_; ++s) {
                ElementRecord& r = index[s];
                if (r.parent != 0 && index[r.parent].has(kUnended)) r.parent = index[r.parent].parent;
            }
        }
    }
    parentSlot_ = currentSlot_ = childSlot_ = 0;
    currentKind_ = 0;
    return index_.slotCount > 0 && !index[0].has(kIllFormed) && index[0].firstChild != 0 &&
           index[index[0].firstChild].nextSibling == 0;
}

}  // namespace quennet
