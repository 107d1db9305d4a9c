// The result log and the element writer it is built with. Every entry
// reparses the log into a temporary document; the cap of 1000 characters
// keeps that cheap.
#include "ResultLog.h"

#include <string>

#include "MarkupScanner.h"
#include "References.h"
#include "XmlDocument.h"

namespace quennet {

// Works on a parsed copy of the log and writes the text back at the end. SetAttribute acts on the
// current element, so the entry has to be inserted or found first.
void RecordResult(std::u16string& log, const char16_t* name, const char16_t* value, uint32_t flags,
                  int32_t number, int32_t number2) {
    // The size is checked before the entry is added, so the log can end up longer than the cap by
    // the last entry.
    if (log.size() >= kResultLogCap) return;
    CXmlDocument entries(log);
    if (flags & kRecordUpdate) {
        entries.FindElement(name);
    } else {
        entries.InsertElement(name);
    }
    if (value != nullptr) {
        // If several value flags are set, the first in this chain wins.
        const char16_t* attribute = (flags & kRecordValueToType)       ? u"type"
                                    : (flags & kRecordValueToEncoding) ? u"encoding"
                                    : (flags & kRecordValueToMsg)      ? u"msg"
                                                                       : u"tagname";
        entries.SetAttribute(attribute, value);
    }
    // With one of these three flags the number is written even when it equals kNoNumber; only the
    // plain offset below treats that value as absent.
    if (flags & kRecordNumberToN) {
        entries.SetAttribute(u"n", number);
    } else if (flags & kRecordNumberToCount) {
        entries.SetAttribute(u"count", number);
    } else if (flags & kRecordNumberToLength) {
        entries.SetAttribute(u"length", number);
    } else if (number != kNoNumber) {
        entries.SetAttribute(u"offset", number);
    }
    if (number2 != kNoNumber) entries.SetAttribute(u"offset2", number2);
    log = entries.docText();
}

// The first sibling's prevSibling points to the last one, which finds the end of the list without
// a walk. Slot 0 is the root, so 0 can mean none.
int32_t CXmlDocument::LastTopLevelSlot() const {
    const int32_t first = index_[0].firstChild;
    return first != 0 ? index_[first].prevSibling : 0;
}

// Appends an empty element as the root's last child and makes it current, ready for SetAttribute.
// The name goes in unescaped, so it must already be a valid one.
bool CXmlDocument::InsertElement(const char16_t* name) {
    // Growing comes before any reference into the index is taken.
    if (nextFreeSlot_ == index_.slotCount) GrowIndex(index_, index_.slotCount + index_.slotCount / 2);
    const int32_t s = nextFreeSlot_++;
    std::u16string element = u"<";
    element += name;
    element += u"/>";
    const int32_t k = static_cast<int32_t>(element.size());
    ElementRecord& root = index_[0];
    // The end of the root's content, computed while root.length still has its old value.
    const int32_t point = root.start + root.length - static_cast<int32_t>(root.endTagLength());
    ReplaceText(point, 0, element);

    ElementRecord& r = index_[s];
    r.start = point;
    r.length = k;
    // The start tag is the whole element: "<bom/>" has a start tag of 6 units and an end tag of 0.
    r.setTagLengths(static_cast<uint32_t>(k), 0);
    r.levelFlags = 0;
    r.parent = 0;
    r.firstChild = 0;
    r.nextSibling = 0;
    const int32_t last = LastTopLevelSlot();
    if (last == 0) {
        root.firstChild = s;
        r.set(kFirstChild);
        // An only child is its own prevSibling, which keeps LastTopLevelSlot right for the next
        // insertion.
        r.prevSibling = s;
    } else {
        index_[last].nextSibling = s;
        r.prevSibling = last;
        index_[root.firstChild].prevSibling = s;
    }
    root.length += k;  // no element lies after the new one
    currentSlot_ = s;
    childSlot_ = 0;
    currentKind_ = 1;
    return true;
}

// Replaces the attribute's value or adds the attribute to the current element, then brings the
// index in line with the text. Returns false when the current slot is the root.
bool CXmlDocument::SetAttribute(const char16_t* name, const char16_t* value) {
    if (currentSlot_ == 0) return false;
    const std::u16string escaped = EscapeMarkup(value, true);
    ElementRecord& e = index_[currentSlot_];
    ScanCursor cursor(docText_.c_str(), e.start + 1, flags_);
    const size_t before = docText_.size();
    if (FindAttribute(cursor, name)) {
        int32_t from = cursor.tokenStart;
        int32_t to = cursor.tokenEnd + 1;
        if (cursor.flags & kQuotedToken) {
            // The token excludes its quotes, so the range is widened to take them in; the closing
            // one is included only if the text has not ended there.
            --from;
            if (docText_[static_cast<size_t>(to)] != 0 && to < static_cast<int32_t>(before)) ++to;
        }
        ReplaceText(from, to - from, u"\"" + escaped + u"\"");
    } else {
        std::u16string attribute = u" ";
        attribute += name;
        attribute += u"=\"" + escaped + u"\"";
        ReplaceText(cursor.next, 0, attribute);
    }
    // Changing length="5" to length="12" swaps 3 units for 4, so d is 1; a shorter value makes it
    // negative.
    const int32_t d = static_cast<int32_t>(docText_.size()) - static_cast<int32_t>(before);
    e.length += d;
    e.setTagLengths(e.startTagLength() + static_cast<uint32_t>(d), e.endTagLength());
    ShiftAfter(currentSlot_, d);
    return true;
}

bool CXmlDocument::SetAttribute(const char16_t* name, int32_t value) {
    const std::string digits = std::to_string(value);
    return SetAttribute(name, std::u16string(digits.begin(), digits.end()).c_str());
}

// The changed element's own start stays put, and its lengths are the caller's job.
void CXmlDocument::ShiftAfter(int32_t slot, int32_t delta) {
    // Elements that start after the changed start tag move; its ancestors grow.
    const int32_t changedStart = index_[slot].start;
    for (int32_t s = 1; s < nextFreeSlot_; ++s)
        if (index_[s].start > changedStart) index_[s].start += delta;
    for (int32_t p = index_[slot].parent;; p = index_[p].parent) {
        index_[p].length += delta;
        // Tested after the update so that the root grows too.
        if (p == 0) break;
    }
}

// Edits the text only; callers must correct the index themselves. The insert must not point into
// docText_, which may be reallocated first.
void CXmlDocument::ReplaceText(int32_t offset, int32_t count, std::u16string_view insert) {
    const size_t newLength = docText_.size() + insert.size() - static_cast<size_t>(count);
    // Leaves spare room so that a run of small edits does not reallocate each time: a new length
    // of 100 reserves 278.
    if (docText_.capacity() < newLength) docText_.reserve(newLength + newLength / 2 + 128);
    docText_.replace(static_cast<size_t>(offset), static_cast<size_t>(count), insert);
}

}  // namespace quennet
