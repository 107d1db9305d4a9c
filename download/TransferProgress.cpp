/*
 * Walks the rows once to total a run's ticked files and bytes, then turns successive totals into a
 * speed and a time left. Summarize changes no state and leaves speed and time at their defaults.
 * Sample builds on it, adds the totals to the speed's samples and fills in those two.
 */
#include "TransferProgress.h"

#include <algorithm>

namespace quennet {

TransferSummary TransferProgress::Summarize(int32_t* firstRunning) const {
    TransferSummary summary;
    uint64_t total = 0;
    bool totalKnown = static_cast<bool>(knownSize_);
    int32_t first = -1;
    const int32_t rows = std::min(table_.rowCount(), list_.RowCount());
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t state = table_.State(row);
        // Counted before the tick test, so an unticked row still under way keeps the run active.
        if (state == kWaiting || state == kDownloading) ++summary.active;
        if (state == kDownloading && first < 0) first = row;
        if (!list_.IsRowChecked(row)) continue;
        ++summary.filesTicked;
        if (state == kCompleted) ++summary.filesDone;
        summary.bytesDone += table_.BytesDone(row);
        if (totalKnown) {
            const std::optional<uint64_t> size = knownSize_(row);
            if (size) total += *size;
            else totalKnown = false;
        }
    }
    // The listed sizes can fall short of what arrived: 100 listed and 120 done gives a total of
    // 120, so Sample's unsigned subtraction cannot wrap.
    if (totalKnown && summary.filesTicked > 0) summary.bytesTotal = std::max(total, summary.bytesDone);
    if (firstRunning) *firstRunning = first;
    return summary;
}

TransferSummary TransferProgress::Sample(double seconds, int32_t* firstRunning) {
    TransferSummary summary = Summarize(firstRunning);
    speed_.AddSample(seconds, summary.bytesDone, summary.filesDone);
    summary.bytesPerSecond = speed_.bytesPerSecond();
    std::optional<uint64_t> bytesLeft;
    if (summary.bytesTotal) bytesLeft = *summary.bytesTotal - summary.bytesDone;
    summary.secondsLeft = speed_.SecondsLeft(bytesLeft, summary.active);
    return summary;
}

}  // namespace quennet
