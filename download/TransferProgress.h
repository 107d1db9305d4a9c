// Gathers the overall progress of a run from the item table (states and the
// bytes the transfers reported) and the list's check boxes; the run's speed
// comes from samples of it over the last seconds. Nothing is read back
// from a cell's text.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "ItemTable.h"
#include "RunSpeed.h"
#include "TransferSummary.h"
#include "UiSeams.h"

namespace quennet {

class TransferProgress {
public:
    // The size of a row's file as the listing gave it, when it gave one.
    using KnownSize = std::function<std::optional<uint64_t>(int32_t row)>;

    TransferProgress(const ItemTable& table, const FileList& list) : table_(table), list_(list) {}
    void SetKnownSize(KnownSize knownSize) { knownSize_ = std::move(knownSize); }

    // Also gives the lowest row being downloaded (-1 when none) in `firstRunning`.
    TransferSummary Summarize(int32_t* firstRunning = nullptr) const;
    // A run starts: its speed is measured afresh.
    void StartRun() { speed_.Reset(); }
    // Summarizes and adds the result to the speed's samples, taken at `seconds`.
    TransferSummary Sample(double seconds, int32_t* firstRunning = nullptr);

private:
    const ItemTable& table_;
    const FileList& list_;
    KnownSize knownSize_;
    RunSpeed speed_;
};

}  // namespace quennet
