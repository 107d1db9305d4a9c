/*
 * Builds item addresses from resource ids and turns listed names into single path components. Ids
 * are escaped byte by byte in UTF-8, so they come out as plain ASCII; names are changed character
 * by character and keep their length unless replaced whole.
 */
#include "ServiceAddress.h"

#include "Utf8.h"

namespace quennet {
namespace {

bool IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// '%' is not listed here, because whether it needs escaping depends on the two characters after
// it, which EncodeResid looks at.
bool NeedsEscape(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"': case '<': case '>': case '#': case '?': case '\\': case '/':
        case '^': case '`': case '{': case '|': case '}':
            return true;
        default:
            return false;
    }
}

// Marks that change the order in which the rest of a name is shown
// ("rlo\u202Etxt.exe" shows as "rloexe.txt"), and the byte-order mark.
bool IsHiddenFormatting(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::u16string EncodeResid(const std::u16string& resid) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::string bytes = Utf16ToUtf8(resid);
    std::u16string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Keeps "%21" from turning into "%2521", while a lone '%' as in "50%" becomes "%25".
        // Encoding a result again therefore changes nothing.
        const bool existingEscape = c == '%' && i + 2 < bytes.size() && IsHex(static_cast<char16_t>(bytes[i + 1])) &&
                                    IsHex(static_cast<char16_t>(bytes[i + 2]));
        if (NeedsEscape(c) || (c == '%' && !existingEscape)) {
            out.push_back(u'%');
            out.push_back(static_cast<char16_t>(kHex[c >> 4]));
            out.push_back(static_cast<char16_t>(kHex[c & 15]));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::u16string ItemsAddress(const std::u16string& base, const std::u16string& resid) {
    return base + u"/items/" + EncodeResid(resid);
}

std::u16string SafeName(const std::u16string& name) {
    // Only a whole name of dots is special: "..a" stays as it is, and "../a" becomes ".._a" below.
    if (name.empty() || name == u"." || name == u"..") return u"_";
    std::u16string safe = name;
    for (char16_t& c : safe)
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || IsHiddenFormatting(c)) c = u'_';
    return safe;
}

}  // namespace quennet
