// Gathers the overall progress of a run from the item table (states, the
// listed sizes, the bytes the transfers reported) and the ticks; the run's speed
// comes from samples of it over the last seconds. Nothing is read back
// from a cell's text.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ItemTable.h"
#include "RunSpeed.h"
#include "TransferSummary.h"
#include "UiSeams.h"

namespace quennet {

class TransferProgress {
public:
    explicit TransferProgress(const ItemTable& table) : table_(table) {}

    // Also gives the lowest row being downloaded (-1 when none) in `firstRunning`.
    // The rows counted are the ticked ones and those the run holds: a row
    // seen waiting or downloading since StartRun, ticked or not.
    TransferSummary Summarize(int32_t* firstRunning = nullptr);
    // A run starts: its speed is measured afresh, and it holds no rows yet.
    void StartRun();
    // Summarizes and adds the result to the speed's samples, taken at `seconds`.
    TransferSummary Sample(double seconds, int32_t* firstRunning = nullptr);

private:
    const ItemTable& table_;
    RunSpeed speed_;
    std::vector<bool> held_;  // by row: seen waiting or downloading in this run
    std::optional<uint64_t> bytesLeft_;  // of the rows still to do, when all their sizes are known
};

}  // namespace quennet
