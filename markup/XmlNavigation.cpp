// Moving the position by element name, and reading elements' names and text.
#include "MarkupScanner.h"
#include "References.h"
#include "XmlDocument.h"

namespace quennet {

// The position fields change only after a match, so a failed search keeps the place; with
// currentSlot_ 0 the search begins at the parent's first child.
bool CXmlDocument::FindElement(const char16_t* name) {
    const int32_t f = FindInLevel(currentSlot_, parentSlot_, ParsePath(name));
    if (f == 0) return false;
    currentSlot_ = f;
    parentSlot_ = index_[f].parent;
    childSlot_ = 0;
    currentKind_ = 1;
    return true;
}

bool CXmlDocument::FindChildElement(const char16_t* name) {
    // Without a current element, the first one of this level becomes current, and it stays so even
    // when the child search then fails.
    if (currentSlot_ == 0) FindElement(nullptr);
    const int32_t f = FindInLevel(childSlot_, currentSlot_, ParsePath(name));
    if (f == 0) return false;
    const int32_t p = index_[f].parent;
    childSlot_ = f;
    currentSlot_ = p;
    parentSlot_ = p != 0 ? index_[p].parent : 0;
    currentKind_ = p != 0 ? 1 : 0;
    return true;
}

// The child position becomes the current one. If it is 0, the next FindElement starts at the
// entered element's first child.
void CXmlDocument::EnterElement() {
    if (currentSlot_ == 0 || currentKind_ != 1) return;
    parentSlot_ = currentSlot_;
    currentSlot_ = childSlot_;
    childSlot_ = 0;
    currentKind_ = currentSlot_ != 0 ? 1 : 0;
}

// The element left becomes the child position, so a following FindChildElement goes on after it
// instead of finding it again.
void CXmlDocument::LeaveElement() {
    if (parentSlot_ == 0) return;
    childSlot_ = currentSlot_;
    currentSlot_ = parentSlot_;
    parentSlot_ = index_[currentSlot_].parent;
    currentKind_ = 1;
}

// parentSlot_ stays, which makes the next FindElement search the same level from its beginning.
void CXmlDocument::RewindLevel() {
    currentSlot_ = 0;
    childSlot_ = 0;
    currentKind_ = 0;
}

// Walks the sibling list from the element following `after`, or from the parent's first child when
// that is 0. Absolute and anywhere paths find nothing here.
int32_t CXmlDocument::FindInLevel(int32_t after, int32_t parent, const ElementPath& path) const {
    if (path.kind == kPathInvalid || path.kind == kPathAbsolute || path.kind == kPathAnywhere) return 0;
    int32_t candidate = after != 0 ? index_[after].nextSibling : index_[parent].firstChild;
    if (path.kind == kPathNone) return candidate;
    const char16_t* segment = path.text + path.firstSegment;
    for (; candidate != 0; candidate = index_[candidate].nextSibling) {
        ScanCursor cursor(docText_.c_str(), index_[candidate].start + 1);
        if (!NextNameToken(cursor)) continue;
        // tokenEnd is inclusive, hence the + 1. For an element item and the path item[2], k is 4
        // and segment[4] is '[', a name stop, so the next item matches: the predicate is not
        // evaluated.
        const int32_t k = cursor.tokenEnd - cursor.tokenStart + 1;
        // The element's name units are never 0, so a match means the path has k units.
        if (CompareUnits(docText_.c_str() + cursor.tokenStart, k, segment, false) == 0 && IsNameStop(segment[k]))
            return candidate;
    }
    return 0;
}

namespace {

// Steps over a run of units that are not name stops; returns where it ends.
int32_t SkipName(const char16_t* s, int32_t i) {
    while (!IsNameStop(s[i])) ++i;
    return i;
}

// A segment: a name, then optionally one predicate in square brackets.
// Returns the offset after it, or -1 when it is malformed.
int32_t SkipSegment(const char16_t* s, int32_t i) {
    i = SkipName(s, i);
    if (s[i] != u'[') return i;
    ++i;
    if (s[i] >= u'1' && s[i] <= u'9') {
        while (s[i] >= u'0' && s[i] <= u'9') ++i;
    } else if (s[i] == u'@') {
        i = SkipName(s, i + 1);
        if (s[i] == u'=') {
            ++i;
            const char16_t quote = s[i];
            if (quote == u'\'' || quote == u'"') {
                // Inside quotes a ']' belongs to the value, so only the same quote ends it;
                // reaching the terminator first makes the segment malformed.
                ++i;
                while (s[i] != 0 && s[i] != quote) ++i;
                if (s[i] == 0) return -1;
                ++i;
            } else {
                while (s[i] != 0 && s[i] != u']') ++i;
            }
        }
    } else {
        i = SkipName(s, i);
    }
    return s[i] == u']' ? i + 1 : -1;
}

}  // namespace

// The result keeps the caller's pointer, so `name` must outlive it.
ElementPath CXmlDocument::ParsePath(const char16_t* name) {
    ElementPath path;
    path.text = name;
    if (name == nullptr || name[0] == 0) return path;
    if (name[0] == u'/' && name[1] == u'/') {
        path.kind = kPathAnywhere;
        path.firstSegment = 2;
    } else if (name[0] == u'/') {
        path.kind = kPathAbsolute;
        path.firstSegment = 1;
    } else {
        path.kind = kPathRelative;
    }
    int32_t i = path.firstSegment;
    if (name[i] == 0) {  // only its slashes
        path.kind = kPathInvalid;
        return path;
    }
    for (;;) {
        i = SkipSegment(name, i);
        if (i < 0) break;
        if (name[i] == 0) return path;
        // An anywhere path takes one segment, so //a/b is invalid while /a/b goes on.
        if (name[i] != u'/' || path.kind == kPathAnywhere) break;
        ++i;
        // An attribute step may only come last: a/@id passes, a/@id/b does not.
        if (name[i] == u'@') {
            if (name[SkipName(name, i + 1)] == 0) return path;
            break;
        }
        if (name[i] == 0) break;  // a trailing '/'
    }
    path.kind = kPathInvalid;
    return path;
}

std::u16string CXmlDocument::GetElementText(int32_t slot) const {
    if (slot == 0) return std::u16string();
    const ElementRecord& e = index_[slot];
    const int32_t startTag = static_cast<int32_t>(e.startTagLength());
    // An unended element's length is just its start tag, so it gives no text, and neither does one
    // with child elements.
    if (e.length == startTag || e.firstChild != 0) return std::u16string();
    const int32_t contentStart = e.start + startTag;
    // A 9-unit element with a 3-unit start tag and a 4-unit end tag leaves 2 units of content.
    const int32_t contentLength = e.length - startTag - static_cast<int32_t>(e.endTagLength());
    const char16_t* text = docText_.c_str();
    const int32_t contentEnd = contentStart + contentLength;
    int32_t lt = contentStart;
    while (lt < contentEnd && text[lt] != u'<') ++lt;
    if (lt >= contentEnd) return DecodeReferences(text + contentStart, contentLength);

    std::u16string result;
    ScanCursor cursor(text, contentStart);
    NodeInfo node;
    while (cursor.next < contentEnd) {
        const NodeKind kind = ScanNode(cursor, node);
        if (kind == kEndOfText) break;
        if (kind == kText) {
            result += DecodeReferences(text + node.start, node.length);
        } else if (kind == kCData && node.length >= 12) {
            // The opening of a CDATA section takes 9 units and its close 3, so a 15-unit section
            // yields 3 units, copied as they stand because CDATA holds no references.
            result.append(text + node.start + 9, static_cast<size_t>(node.length - 12));
        }
        node.diagnostics.clear();
    }
    return result;
}

std::u16string CXmlDocument::GetChildText() const { return GetElementText(childSlot_); }

std::u16string CXmlDocument::GetElementName(int32_t slot) const {
    if (slot == 0) return std::u16string();
    ScanCursor cursor(docText_.c_str(), index_[slot].start + 1);
    if (!NextNameToken(cursor)) return std::u16string();
    return TokenText(cursor);
}

}  // namespace quennet
