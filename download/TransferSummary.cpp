#include "TransferSummary.h"

#include <cmath>
#include <cstdio>

#include "Progress.h"

namespace quennet {
namespace {

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Replaces "%1", "%2" in a translated pattern; a translator may reorder them.
std::u16string Fill(std::u16string pattern, const std::u16string& first, const std::u16string& second = {}) {
    for (const auto& [marker, value] : {std::pair<std::u16string, const std::u16string*>{u"%1", &first},
                                        std::pair<std::u16string, const std::u16string*>{u"%2", &second}}) {
        const size_t at = pattern.find(marker);
        if (at != std::u16string::npos) pattern.replace(at, marker.size(), *value);
    }
    return pattern;
}

}  // namespace

std::u16string FormatDuration(uint64_t seconds) {
    char buffer[48];
    const uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    else
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    return Ascii(buffer);
}

std::u16string StatusLineText(const TransferSummary& summary, const Translator& translate) {
    if (summary.active == 0) return {};
    const std::u16string separator = u"    ";
    std::u16string line = Fill(translate(u"%1 of %2 files done"), Ascii(std::to_string(summary.filesDone)),
                               Ascii(std::to_string(summary.filesTicked)));
    const std::u16string done = FormatSize(summary.bytesDone);
    line += separator;
    line += summary.bytesTotal ? Fill(translate(u"%1 of %2"), done, FormatSize(*summary.bytesTotal)) : done;
    if (summary.bytesPerSecond > 0) line += separator + FormatSpeed(summary.bytesPerSecond).text;
    if (summary.secondsLeft) {
        const auto seconds = static_cast<uint64_t>(std::ceil(*summary.secondsLeft));
        line += separator + Fill(translate(u"%1 left"), FormatDuration(seconds));
    }
    return line;
}

}  // namespace quennet
