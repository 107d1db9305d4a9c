// The texts of the status line under the list: the overall progress of a
// run (files done of ticked, bytes done of the known total, the speed and
// the time left), how far a listing got, and, while idle, the ticked rows
// and what the listing left out. Made from numbers only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FolderListing.h"
#include "UiSeams.h"

namespace quennet {

struct TransferSummary {
    int32_t filesTicked = 0;  // ticked, or held by the run though unticked since
    int32_t filesDone = 0;    // of those, the rows that are Completed
    int32_t active = 0;     // rows Waiting or Downloading; none means idle
    uint64_t bytesDone = 0;
    // Known only when the size of every ticked row is; else only the bytes
    // done are shown and no time left.
    std::optional<uint64_t> bytesTotal;
    double bytesPerSecond = 0;  // of the whole run, over the last seconds
    // From the bytes left; only when the size of every row still to do is known.
    std::optional<double> secondsLeft;
};

// A count as the user's locale writes it ("1,987").
using CountText = std::function<std::u16string(int64_t)>;
// Digits only, for those that have no locale at hand.
std::u16string PlainCount(int64_t n);

// The status line's parts, each whole: the files, the bytes, then the speed
// and the time left when known. None while idle. Amounts are written with
// `decimalPoint`, the user's as counts are (the list's cells keep a point).
std::vector<std::u16string> StatusLineParts(const TransferSummary& summary, const Translator& translate,
                                            const CountText& count = PlainCount,
                                            std::u16string_view decimalPoint = u".");
// "43%": how much of the run's known total is there, rounded down (100 only
// once every byte is); none while the total is unknown or nothing.
std::optional<int> RunPercent(const TransferSummary& summary);
// The window's status line: the parts spaced apart, with the run's
// percentage after the bytes where it is known, and last why a row waits
// to try again ("retrying in 2 s: HTTP 503") while one does; empty while idle.
std::u16string StatusLineText(const TransferSummary& summary, const Translator& translate,
                              const CountText& count = PlainCount, std::u16string_view decimalPoint = u".",
                              const std::u16string& waitNote = {});
// "Listing: 12 folders, 340 files".
std::u16string ListingText(int32_t folders, int32_t files, const Translator& translate, const CountText& count);
// "listing stopped: 16 files in 3 folders so far".
std::u16string ListingStoppedText(int32_t folders, int32_t files, const Translator& translate, const CountText& count);
// "12 of 2,000 files ticked, 3.4 MB" (the size when every ticked row's is
// known), then, when a Stop ended the listing, how far it got (`folders`
// listed), and what `report` says the listing left out; empty without rows
// unless the listing was stopped.
std::u16string TickedText(int32_t ticked, int32_t rows, std::optional<uint64_t> tickedBytes,
                          const ListingReport& report, int32_t folders, const Translator& translate,
                          const CountText& count, std::u16string_view decimalPoint = u".");

// "0:07", "12:05", "1:02:03".
std::u16string FormatDuration(uint64_t seconds);

}  // namespace quennet
