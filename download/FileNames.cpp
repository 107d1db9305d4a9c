/*
 * Builds file names that stay within the limit counted in UTF-8 bytes, although the strings are
 * UTF-16. Each public function splits the name into a head that may shrink and a tail that must
 * survive, and Fit joins them. Numbers go into the tail, so shortened names still differ by their
 * number.
 */
#include "FileNames.h"

namespace quennet {
namespace {

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

size_t Utf8Bytes(const std::u16string& s) {
    size_t bytes = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            // A surrogate without its partner is counted here as well.
            bytes += 3;
        }
    }
    return bytes;
}

// head + tail, dropping whole characters from the end of head until it fits.
std::u16string Fit(std::u16string head, const std::u16string& tail) {
    size_t bytes = Utf8Bytes(head) + Utf8Bytes(tail);
    // Stops at an empty head even if the tail alone is too long, so callers must pass short tails.
    while (bytes > kMaxNameBytes && !head.empty()) {
        const size_t cut = head.size() >= 2 && IsLowSurrogate(head.back()) ? 2 : 1;
        bytes -= Utf8Bytes(head.substr(head.size() - cut));
        head.resize(head.size() - cut);
    }
    return head + tail;
}

std::u16string Number(int n) {
    const std::string digits = "(" + std::to_string(n) + ")";
    return std::u16string(digits.begin(), digits.end());
}

// name + suffix; when too long, the part before a short extension is
// shortened and the extension kept.
std::u16string WithSuffix(const std::u16string& name, const std::u16string& suffix) {
    if (Utf8Bytes(name) + Utf8Bytes(suffix) <= kMaxNameBytes) return name + suffix;
    const size_t dot = name.rfind(u'.');
    // The extension counts as short up to 16 units, dot included; a leading dot starts no
    // extension. For 300 letters plus ".jpg" and the suffix ".tmp", the tail takes 8 bytes and 247
    // letters remain.
    const size_t split = dot != std::u16string::npos && dot > 0 && name.size() - dot <= 16 ? dot : name.size();
    return Fit(name.substr(0, split), name.substr(split) + suffix);
}

}  // namespace

std::u16string FittingName(const std::u16string& name) { return WithSuffix(name, std::u16string()); }

std::u16string TemporaryName(const std::u16string& name, int variant) {
    return WithSuffix(name, (variant > 0 ? Number(variant) : std::u16string()) + u".tmp");
}

std::u16string NumberedName(const std::u16string& name, int number) {
    size_t at = name.size() >= 4 ? name.size() - 4 : 0;
    if (at > 0 && IsLowSurrogate(name[at])) --at;  // never between the halves of a pair
    return Fit(name.substr(0, at), Number(number) + name.substr(at));
}

}  // namespace quennet
