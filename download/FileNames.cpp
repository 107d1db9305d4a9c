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

// Full-width look-alikes of the characters Windows' file systems refuse.
char16_t LookAlike(char16_t c) {
    switch (c) {
        case u'"': return u'\uFF02';
        case u'*': return u'\uFF0A';
        case u':': return u'\uFF1A';
        case u'<': return u'\uFF1C';
        case u'>': return u'\uFF1E';
        case u'?': return u'\uFF1F';
        case u'\\': return u'\uFF3C';
        case u'|': return u'\uFF5C';
        default: break;
    }
    return c < 0x20 ? static_cast<char16_t>(0x2400 + c) : c;
}

bool EndsBadly(char16_t c) { return c == u'.' || c == u' '; }

char16_t Folded(char16_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    // Latin-1: À-Þ but ×.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    if (c == 0x178) return 0xFF;  // Ÿ
    // Latin Extended-A: pairs of capital and small, but for the few that pair the other way round.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddPairs) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        return (c & 1) ? c : static_cast<char16_t>(c + 1);
    }
    // Greek capitals Α-Ω (0x3A2 is no letter).
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
    // Cyrillic: Ѐ-Џ and А-Я.
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    return c;
}

}  // namespace

std::u16string WindowsName(const std::u16string& name) {
    std::u16string out;
    out.reserve(name.size());
    for (const char16_t c : name) out.push_back(LookAlike(c));
    while (!out.empty() && EndsBadly(out.back())) out.pop_back();
    return out.empty() ? u"_" : out;
}

std::u16string PlaceName(const std::u16string& name, bool windowsNames) {
    if (!windowsNames) return FittingName(name);
    // Shortening may leave a blank at the end again.
    return WindowsName(FittingName(WindowsName(name)));
}

std::u16string CaseFolded(const std::u16string& name) {
    std::u16string out = name;
    for (char16_t& c : out) c = Folded(c);
    return out;
}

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
