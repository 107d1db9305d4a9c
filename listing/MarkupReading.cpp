/*
 * Finds elements, texts and attributes in a parsed document by walking its slot records. Slot 0 is
 * the parent of the top-level elements and also ends every child, sibling and parent chain, so the
 * searches that return one slot use 0 for "not found". Names are compared through HasLocalName,
 * which ignores a namespace prefix. Nothing here changes the document.
 */
#include "MarkupReading.h"

#include "MarkupScanner.h"
#include "References.h"

namespace quennet {

std::u16string LocalName(const CXmlDocument& doc, int32_t slot) {
    // "d:href" gives "href"; a name without a colon is returned whole.
    const std::u16string name = doc.GetElementName(slot);
    const size_t colon = name.rfind(u':');
    return colon == std::u16string::npos ? name : name.substr(colon + 1);
}

bool HasLocalName(const CXmlDocument& doc, int32_t slot, const char16_t* name, bool ignoreCase) {
    const std::u16string local = LocalName(doc, slot);
    const std::u16string wanted(name);
    // CompareUnits is given a single length, so the lengths must agree before it runs.
    if (local.size() != wanted.size()) return false;
    return CompareUnits(local.data(), static_cast<int32_t>(local.size()), wanted.data(), ignoreCase) == 0;
}

std::vector<int32_t> ChildrenNamed(const CXmlDocument& doc, int32_t parent, const char16_t* name) {
    std::vector<int32_t> found;
    if (parent < 0 || parent >= doc.nextFreeSlot()) return found;
    for (int32_t child = doc.record(parent).firstChild; child != 0; child = doc.record(child).nextSibling)
        if (HasLocalName(doc, child, name)) found.push_back(child);
    return found;
}

int32_t FirstDescendantNamed(const CXmlDocument& doc, int32_t parent, const char16_t* name) {
    // Depth first without recursion: a hostile answer may nest very deep.
    std::vector<int32_t> pending;
    // `pending` holds the elements between `parent` and the current one. When a child chain runs
    // out, the last of them is popped and the walk goes on with its sibling: in <a><b/><c/></a>
    // the order is a, b, c. `parent` itself is not tested.
    for (int32_t next = doc.record(parent).firstChild; next != 0 || !pending.empty();) {
        if (next == 0) {
            next = doc.record(pending.back()).nextSibling;
            pending.pop_back();
            continue;
        }
        if (HasLocalName(doc, next, name)) return next;
        pending.push_back(next);
        next = doc.record(next).firstChild;
    }
    return 0;
}

std::vector<int32_t> AllNamed(const CXmlDocument& doc, const char16_t* name, bool ignoreCase) {
    std::vector<int32_t> found;
    // Slots follow document order: each element is indexed as its start tag is read.
    for (int32_t slot = 1; slot < doc.nextFreeSlot(); ++slot)
        if (HasLocalName(doc, slot, name, ignoreCase)) found.push_back(slot);
    return found;
}

std::u16string TrimmedText(const CXmlDocument& doc, int32_t slot) {
    const std::u16string text = doc.GetElementText(slot);
    const size_t begin = text.find_first_not_of(u" \t\r\n");
    // Text that is empty or all white space ends here, so the search from the back always finds a
    // character.
    if (begin == std::u16string::npos) return std::u16string();
    return text.substr(begin, text.find_last_not_of(u" \t\r\n") - begin + 1);
}

bool AttributeValue(const CXmlDocument& doc, int32_t slot, const char16_t* name, std::u16string& value,
                    bool ignoreCase) {
    // From just after the '<': the attribute search reads the tag's name first.
    ScanCursor cursor(doc.docText().c_str(), doc.record(slot).start + 1, ignoreCase ? kIgnoreCase : 0u);
    // On a missing attribute `value` keeps what it held, so a caller reusing the string must look
    // at the result.
    if (!FindAttribute(cursor, name)) return false;
    const std::u16string raw = TokenText(cursor);
    value = DecodeReferences(raw.data(), static_cast<int32_t>(raw.size()));
    return true;
}

}  // namespace quennet

namespace quennet {

int32_t EnclosingNamed(const CXmlDocument& doc, int32_t slot, std::initializer_list<const char16_t*> names,
                       int levels) {
    // Starts at the parent, so the slot itself never matches, and the nearest match wins. With
    // `levels` 3, a link in a td in a tr finds the tr on the second step; nothing above the third
    // ancestor is looked at.
    for (int32_t up = doc.record(slot).parent; up > 0 && levels-- > 0; up = doc.record(up).parent)
        for (const char16_t* name : names)
            if (HasLocalName(doc, up, name, true)) return up;
    return 0;
}

}  // namespace quennet
