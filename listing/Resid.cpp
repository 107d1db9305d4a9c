#include "Resid.h"

namespace quennet {
namespace {

bool HasMarker(const std::u16string& s) {
    return s.find(u'!') != std::u16string::npos || s.find(u"%21") != std::u16string::npos;
}

}  // namespace

bool MayNameResid(const std::u16string& text) { return HasMarker(text) || text.find(u"id=") != std::u16string::npos; }

std::u16string ExtractResid(const std::u16string& text) {
    if (!HasMarker(text)) return std::u16string();
    std::u16string candidate = text;
    // The last "id=" whose rest still carries a marker introduces the folder's id.
    for (;;) {
        const size_t at = candidate.find(u"id=");
        if (at == std::u16string::npos) break;
        std::u16string rest = candidate.substr(at + 3);
        if (!HasMarker(rest)) break;
        candidate = std::move(rest);
    }
    const size_t amp = candidate.find(u'&');
    if (amp != std::u16string::npos) candidate.resize(amp);
    return candidate;
}

}  // namespace quennet
