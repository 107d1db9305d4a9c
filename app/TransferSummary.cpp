/*
 * Converts between the texts shown in the list and plain numbers, and builds the status line from
 * a summary. The readers share one parser that splits a text into a number and a unit, differing
 * only in the suffix they expect. The status line goes the other way: it fills translated patterns
 * with formatted counts, sizes, speed and remaining time, leaving out the parts whose numbers are
 * unknown.
 */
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
        // Only the first occurrence of a marker is replaced, and a pattern that lacks the marker
        // stays as it is.
        if (at != std::u16string::npos) pattern.replace(at, marker.size(), *value);
    }
    return pattern;
}

// "12.5 KB" -> 12.5 and the unit's size in bytes.
std::optional<double> ReadNumberWithUnit(std::u16string_view text, std::u16string_view suffix, double& unit) {
    const size_t space = text.find(u' ');
    if (space == std::u16string_view::npos || space == 0 || space > 24) return std::nullopt;
    const std::u16string_view rest = text.substr(space + 1);
    // What stands between the space and the suffix is the unit prefix: "12.5 KB" with suffix "B"
    // leaves "K", so the unit is 1024.
    if (rest.size() < suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix) return std::nullopt;
    const std::u16string_view prefix = rest.substr(0, rest.size() - suffix.size());
    if (prefix.empty()) unit = 1;
    else if (prefix == u"K") unit = 1024;
    else if (prefix == u"M") unit = 1024.0 * 1024;
    else return std::nullopt;
    std::string number;
    for (char16_t c : text.substr(0, space)) {
        if ((c < u'0' || c > u'9') && c != u'.') return std::nullopt;
        number += static_cast<char>(c);
    }
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // The character check lets "1.2.3" through, but strtod stops at the second point, so a number
    // that is not consumed whole is refused.
    if (end != number.c_str() + number.size()) return std::nullopt;
    return value;
}

}  // namespace

std::u16string FormatDuration(uint64_t seconds) {
    char buffer[48];
    // 3725 seconds give 1, 62 % 60 = 2 and 5, shown as "1:02:05"; 65 seconds have no hour and give
    // "1:05".
    const uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    else
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    return Ascii(buffer);
}

std::optional<uint64_t> ReadSizeText(std::u16string_view text) {
    double unit = 1;
    const std::optional<double> value = ReadNumberWithUnit(text, u"B", unit);
    if (!value || unit == 1) return std::nullopt;  // sizes are shown in KB or MB
    // "12.5 KB" becomes 12.5 * 1024 = 12800 bytes.
    return static_cast<uint64_t>(std::llround(*value * unit));
}

double ReadSpeedText(std::u16string_view text) {
    double unit = 1;
    const std::optional<double> value = ReadNumberWithUnit(text, u"B/s", unit);
    // An unreadable or empty speed text counts as 0, so it adds nothing to a sum of speeds.
    return value ? *value * unit : 0;
}

std::u16string StatusLineText(const TransferSummary& summary, const Translator& translate) {
    if (summary.active == 0) return {};
    const std::u16string separator = u"    ";
    std::u16string line = Fill(translate(u"%1 of %2 files done"), Ascii(std::to_string(summary.filesDone)),
                               Ascii(std::to_string(summary.filesTicked)));
    const std::u16string done = FormatSize(summary.bytesDone);
    line += separator;
    line += summary.bytesTotal ? Fill(translate(u"%1 of %2"), done, FormatSize(*summary.bytesTotal)) : done;
    if (summary.bytesPerSecond > 0) {
        line += separator + FormatSpeed(summary.bytesPerSecond).text;
        if (summary.bytesTotal && *summary.bytesTotal > summary.bytesDone) {
            // The speed check above keeps this from dividing by zero. Rounding up avoids showing
            // "0:00" while bytes remain: 1000 bytes at 300 a second take 3.33 seconds and show as
            // "0:04".
            const double left = static_cast<double>(*summary.bytesTotal - summary.bytesDone) / summary.bytesPerSecond;
            line += separator + Fill(translate(u"%1 left"), FormatDuration(static_cast<uint64_t>(std::ceil(left))));
        }
    }
    return line;
}

}  // namespace quennet
