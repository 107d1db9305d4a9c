// Reading answers of other servers with our own engine: elements by their
// local name (whatever namespace prefix a server chose), their text, and
// attributes of HTML links.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "XmlDocument.h"

namespace quennet {

// The name after any "prefix:", as written.
std::u16string LocalName(const CXmlDocument& doc, int32_t slot);
bool HasLocalName(const CXmlDocument& doc, int32_t slot, const char16_t* name, bool ignoreCase = false);
// The children of `parent` (0: the top level) with that local name.
std::vector<int32_t> ChildrenNamed(const CXmlDocument& doc, int32_t parent, const char16_t* name);
// The first descendant of `parent` with that local name, or 0.
int32_t FirstDescendantNamed(const CXmlDocument& doc, int32_t parent, const char16_t* name);
// Every element of the document with that local name, in document order.
std::vector<int32_t> AllNamed(const CXmlDocument& doc, const char16_t* name, bool ignoreCase);
// The element's text with its references decoded, white space around trimmed.
std::u16string TrimmedText(const CXmlDocument& doc, int32_t slot);
// An attribute's value with its references decoded; false when it has none.
// HTML's attribute names ignore case.
bool AttributeValue(const CXmlDocument& doc, int32_t slot, const char16_t* name, std::u16string& value,
                    bool ignoreCase = false);
// The nearest element around `slot` (not itself) with one of the names
// (case ignored), at most `levels` up; 0 when there is none.
int32_t EnclosingNamed(const CXmlDocument& doc, int32_t slot, std::initializer_list<const char16_t*> names,
                       int levels);

}  // namespace quennet
