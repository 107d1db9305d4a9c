#include "TranslationTable.h"

#include "XmlDocument.h"

namespace quennet {

std::u16string TranslationTable::Translate(const std::u16string& text) const {
    for (size_t i = 0; i < originals_.size(); ++i)
        if (originals_[i] == text && !translations_[i].empty()) return translations_[i];
    return text;
}

void TranslationTable::Grow(size_t count) {
    if (originals_.size() < count) {
        originals_.resize(count);
        translations_.resize(count);
    }
}

void TranslationTable::SetOriginal(size_t index, std::u16string text) {
    Grow(index + 1);
    originals_[index] = std::move(text);
}

void TranslationTable::SetTranslation(size_t index, std::u16string text) {
    Grow(index + 1);
    translations_[index] = std::move(text);
}

void TranslationTable::LoadLanguageFile(const std::u16string& path) {
    CXmlDocument doc;
    doc.LoadFile(path);
    // The root is "translates" itself, so this finds nothing and leaves the
    // root current, ready for its Item children.
    doc.FindChildElement(u"translates");
    for (size_t entry = 0; doc.FindChildElement(u"Item"); ++entry) {
        doc.EnterElement();
        doc.FindChildElement(u"original");
        SetOriginal(entry, doc.GetChildText());
        // A missing translate leaves the child on original, whose text is read again.
        doc.FindChildElement(u"translate");
        SetTranslation(entry, doc.GetChildText());
        doc.LeaveElement();
    }
}

}  // namespace quennet
