/*
 * Builds the status line and the listing texts from numbers already gathered, with the translator
 * and the count format supplied by the caller. StatusLineParts makes the pieces in a fixed order,
 * and StatusLineText adds the percentage and the wait note before joining them. Both depend on an
 * idle summary giving no pieces at all, which leaves the line empty.
 */
#include "TransferSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Progress.h"

namespace quennet {
namespace {

// Widens char by char, which is right for ASCII only.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Replaces "%1", "%2" in a translated pattern; a translator may reorder them.
std::u16string Fill(std::u16string pattern, const std::u16string& first, const std::u16string& second = {}) {
    // The first "%1" is replaced, then the first "%2" in the result, so a first value containing
    // "%2" would itself be filled in. A marker missing from the pattern is passed over.
    for (const auto& [marker, value] : {std::pair<std::u16string, const std::u16string*>{u"%1", &first},
                                        std::pair<std::u16string, const std::u16string*>{u"%2", &second}}) {
        const size_t at = pattern.find(marker);
        if (at != std::u16string::npos) pattern.replace(at, marker.size(), *value);
    }
    return pattern;
}

constexpr char16_t kSeparator[] = u"    ";

}  // namespace

std::u16string FormatDuration(uint64_t seconds) {
    char buffer[48];
    // 3725 seconds split into 1, 2 and 5 and read "1:02:05"; 65 seconds have no hour and read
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

std::u16string PlainCount(int64_t n) { return Ascii(std::to_string(n)); }

std::vector<std::u16string> StatusLineParts(const TransferSummary& summary, const Translator& translate,
                                            const CountText& count, std::u16string_view decimalPoint) {
    // With nothing waiting or downloading there is no line, even when totals are known.
    if (summary.active == 0) return {};
    std::vector<std::u16string> parts;
    parts.push_back(Fill(translate(u"%1 of %2 files done"), count(summary.filesDone), count(summary.filesTicked)));
    const std::u16string done = FormatSize(summary.bytesDone, decimalPoint);
    parts.push_back(summary.bytesTotal
                        ? Fill(translate(u"%1 of %2"), done, FormatSize(*summary.bytesTotal, decimalPoint))
                        : done);
    if (summary.bytesPerSecond > 0) parts.push_back(FormatSpeed(summary.bytesPerSecond, decimalPoint).text);
    if (summary.secondsLeft) {
        // Rounded up, so that 0.2 s left reads "0:01" and not "0:00".
        const auto seconds = static_cast<uint64_t>(std::ceil(*summary.secondsLeft));
        parts.push_back(Fill(translate(u"%1 left"), FormatDuration(seconds)));
    }
    return parts;
}

std::optional<int> RunPercent(const TransferSummary& summary) {
    // An unknown total has no percentage, and a zero one would divide by zero.
    if (!summary.bytesTotal || *summary.bytesTotal == 0) return std::nullopt;
    const uint64_t total = *summary.bytesTotal;
    if (summary.bytesDone >= total) return 100;
    const double percent = static_cast<double>(summary.bytesDone) * 100 / static_cast<double>(total);
    // 100 is kept for a run whose bytes are all there: 999 of 1000 gives 99. The cap is needed for
    // huge counts, where the conversion to double can round the bytes done up to the total and
    // yield 100 too early.
    return std::min(99, static_cast<int>(percent));
}

std::u16string StatusLineText(const TransferSummary& summary, const Translator& translate, const CountText& count,
                              std::u16string_view decimalPoint, const std::u16string& waitNote) {
    std::vector<std::u16string> parts = StatusLineParts(summary, translate, count, decimalPoint);
    const std::optional<int> percent = RunPercent(summary);
    // Goes after the file count and the amount, before the speed. The size check matters because
    // an idle summary may still have a percentage while parts is empty, and begin() + 2 would then
    // lie outside it. Fill replaces only the "%1" of "%1%", so 42 gives "42%".
    if (percent && parts.size() >= 2) parts.insert(parts.begin() + 2, Fill(translate(u"%1%"), count(*percent)));
    // A wait note does not make a line by itself; it only extends one.
    if (!parts.empty() && !waitNote.empty()) parts.push_back(waitNote);
    std::u16string line;
    for (const std::u16string& part : parts) {
        if (!line.empty()) line += kSeparator;
        line += part;
    }
    return line;
}

std::u16string ListingText(int32_t folders, int32_t files, const Translator& translate, const CountText& count) {
    return Fill(translate(u"Listing: %1 folders, %2 files"), count(folders), count(files));
}

std::u16string ListingStoppedText(int32_t folders, int32_t files, const Translator& translate, const CountText& count) {
    // The files come first here, unlike in ListingText, so the arguments are swapped to match the
    // pattern.
    return Fill(translate(u"listing stopped: %1 files in %2 folders so far"), count(files), count(folders));
}

std::u16string TickedText(int32_t ticked, int32_t rows, std::optional<uint64_t> tickedBytes,
                          const ListingReport& report, int32_t folders, const Translator& translate,
                          const CountText& count, std::u16string_view decimalPoint) {
    // An empty list has nothing to count, so only a stopped listing gets a text, with 0 files.
    if (rows == 0) return report.cancelled ? ListingStoppedText(folders, 0, translate, count) : std::u16string();
    std::u16string line = Fill(translate(u"%1 of %2 files ticked"), count(ticked), count(rows));
    // The size is left out when it is not known or nothing is ticked.
    if (ticked > 0 && tickedBytes) line += u", " + FormatSize(*tickedBytes, decimalPoint);
    // A list a Stop cut short must not pass for the whole folder either.
    if (report.cancelled) line += kSeparator + ListingStoppedText(folders, rows, translate, count);
    // What the listing left out, so that a short list does not pass for the whole folder.
    if (report.itemsSkipped > 0)
        line += kSeparator + Fill(translate(u"%1 items without an id left out"), count(report.itemsSkipped));
    // The notes are independent of each other, so one line can carry several, each after a
    // separator.
    if (report.foldersRepeated > 0)
        line += kSeparator + Fill(translate(u"%1 folders reached twice, listed once"), count(report.foldersRepeated));
    if (report.limitReached) line += kSeparator + translate(u"The list stopped at the folder tree's limit");
    return line;
}

}  // namespace quennet
