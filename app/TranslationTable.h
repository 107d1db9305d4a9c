// Interface translation: (original, translation) pairs read once from the
// language file, and the lookup every interface text passes through.
#pragma once

#include <string>
#include <vector>

namespace quennet {

class TranslationTable {
public:
    // The translation of `text`: the first entry with exactly that original
    // and a non-empty translation; the text itself when there is none.
    std::u16string Translate(const std::u16string& text) const;

    // Stores at an index, growing both arrays as needed (new places empty).
    void SetOriginal(size_t index, std::u16string text);
    void SetTranslation(size_t index, std::u16string text);
    size_t size() const { return originals_.size(); }
    const std::u16string& original(size_t i) const { return originals_[i]; }
    const std::u16string& translation(size_t i) const { return translations_[i]; }

    // Fills the table from a language file: <translates><Item><original/>
    // <translate/></Item>...</translates>. A missing or unreadable file
    // leaves it empty.
    void LoadLanguageFile(const std::u16string& path);

private:
    void Grow(size_t count);

    std::vector<std::u16string> originals_;
    std::vector<std::u16string> translations_;
};

}  // namespace quennet
