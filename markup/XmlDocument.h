// CXmlDocument: one UTF-16 text plus an index of its elements. Nothing is
// turned into node objects; reading works on the text through the offsets of
// the index. A document belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ElementIndex.h"

namespace quennet {

enum PathKind : int32_t {
    kPathNone = 0,      // no name or an empty name: any element
    kPathRelative = 1,
    kPathAbsolute = 2,  // began with one '/'
    kPathAnywhere = 3,  // began with "//"
    kPathInvalid = -1,
};

struct ElementPath {
    int32_t kind = kPathNone;
    const char16_t* text = nullptr;
    int32_t firstSegment = 0;
};

class CXmlDocument {
public:
    CXmlDocument();
    explicit CXmlDocument(std::u16string text);
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Filling the document; each ends with ParseDocument and returns its result.
    bool SetText();  // no text: empties the document and releases the index
    bool SetText(std::u16string text);
    // Reads the file at `path` (relative to the current directory), decides
    // its encoding, and parses it. False when it cannot be read or does not
    // parse; the reasons are in the result log.
    bool LoadFile(std::u16string_view path);

    // Rebuilds the element index from the text. True only for a well-formed
    // nesting with exactly one top-level element.
    bool ParseDocument();

    // Navigation by element name (only the first path segment takes part).
    bool FindElement(const char16_t* name = nullptr);
    bool FindChildElement(const char16_t* name = nullptr);
    void EnterElement();
    void LeaveElement();
    void RewindLevel();
    std::u16string GetChildText() const;
    std::u16string GetElementText(int32_t slot) const;
    std::u16string GetElementName(int32_t slot) const;
    static ElementPath ParsePath(const char16_t* name);
    int32_t FindInLevel(int32_t after, int32_t parent, const ElementPath& path) const;

    // The element writer the result log is built with.
    bool InsertElement(const char16_t* name);
    bool SetAttribute(const char16_t* name, const char16_t* value);
    bool SetAttribute(const char16_t* name, int32_t value);
    void ReplaceText(int32_t offset, int32_t count, std::u16string_view insert);

    const std::u16string& docText() const { return docText_; }
    const std::u16string& resultText() const { return resultText_; }
    int32_t parentSlot() const { return parentSlot_; }
    int32_t currentSlot() const { return currentSlot_; }
    int32_t childSlot() const { return childSlot_; }
    int32_t currentKind() const { return currentKind_; }
    int32_t nextFreeSlot() const { return nextFreeSlot_; }
    uint32_t flags() const { return flags_; }
    const ElementIndex& index() const { return index_; }
    const ElementRecord& record(int32_t slot) const { return index_[slot]; }

    // Texts longer than this do not fit the index's 32-bit offsets.
    static constexpr size_t kMaxTextLength = 0x7FFFFFF0;

private:
    int32_t LastTopLevelSlot() const;
    bool ClearText();  // empty text, no elements; returns false
    void ShiftAfter(int32_t slot, int32_t delta);

    std::u16string docText_;
    std::u16string resultText_;
    int32_t parentSlot_ = 0;
    int32_t currentSlot_ = 0;
    int32_t childSlot_ = 0;
    int32_t nextFreeSlot_ = 1;
    int32_t currentKind_ = 0;
    uint32_t flags_ = 0;
    ElementIndex index_;
};

}  // namespace quennet
