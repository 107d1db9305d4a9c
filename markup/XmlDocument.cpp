/*
 * Replaces the document's text and reparses it on each change; a text that is too long empties the
 * document, and parsing then returns false for want of a root.
 */
#include "XmlDocument.h"

#include <utility>

namespace quennet {

CXmlDocument::CXmlDocument() { SetText(); }

CXmlDocument::CXmlDocument(std::u16string text) { SetText(std::move(text)); }

CXmlDocument::~CXmlDocument() { ReleaseIndex(index_); }

bool CXmlDocument::SetText() {
    docText_.clear();
    ReleaseIndex(index_);
    resultText_.clear();
    return ParseDocument();
}

bool CXmlDocument::SetText(std::u16string text) {
    if (text.size() > kMaxTextLength) return SetText();
    docText_ = std::move(text);
    resultText_.clear();
    return ParseDocument();
}

}  // namespace quennet
