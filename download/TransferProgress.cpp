#include "TransferProgress.h"

#include <algorithm>

namespace quennet {

TransferSummary TransferProgress::Summarize(int32_t* firstRunning) {
    TransferSummary summary;
    uint64_t total = 0;
    bool totalKnown = true;
    uint64_t left = 0;
    bool leftKnown = true;
    int32_t first = -1;
    const int32_t rows = table_.rowCount();
    if (held_.size() < static_cast<size_t>(rows)) held_.resize(static_cast<size_t>(rows), false);
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t state = table_.State(row);
        const bool toDo = state == kWaiting || state == kDownloading;
        if (toDo) {
            ++summary.active;
            // A row unticked once queued still downloads: the run holds it until it ends.
            held_[static_cast<size_t>(row)] = true;
        }
        if (state == kDownloading && first < 0) first = row;
        if (!table_.Ticked(row) && !held_[static_cast<size_t>(row)]) continue;
        ++summary.filesTicked;
        if (state == kCompleted) ++summary.filesDone;
        const uint64_t done = table_.BytesDone(row);
        summary.bytesDone += done;
        // The size the listing gave, where it gave one.
        const int64_t size = table_.Size(row);
        if (size >= 0) total += static_cast<uint64_t>(size);
        else totalKnown = false;
        if (!toDo) continue;
        if (size >= 0) left += static_cast<uint64_t>(size) > done ? static_cast<uint64_t>(size) - done : 0;
        else leftKnown = false;
    }
    if (totalKnown && summary.filesTicked > 0) summary.bytesTotal = std::max(total, summary.bytesDone);
    if (leftKnown) bytesLeft_ = left;
    else bytesLeft_.reset();
    if (firstRunning) *firstRunning = first;
    return summary;
}

void TransferProgress::StartRun() {
    speed_.Reset();
    held_.clear();
}

TransferSummary TransferProgress::Sample(double seconds, int32_t* firstRunning) {
    TransferSummary summary = Summarize(firstRunning);
    // Only what arrives now makes speed: a part continued from an earlier run came before.
    speed_.AddSample(seconds, table_.bytesArrived(), summary.filesDone);
    summary.bytesPerSecond = speed_.bytesPerSecond();
    // Without the size of every row still to do, any time left would be a guess.
    if (bytesLeft_) summary.secondsLeft = speed_.SecondsLeft(bytesLeft_, summary.active);
    return summary;
}

}  // namespace quennet
