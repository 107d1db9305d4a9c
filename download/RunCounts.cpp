/*
 * Sorts rows into outcomes by their displayed status, falling back on the tick and the reach of
 * the run, and tallies them. Each row gets exactly one outcome, so the counts add up to the row
 * count.
 */
#include "RunCounts.h"

#include "RowTexts.h"

namespace quennet {

RowOutcome OutcomeOf(const ItemTable& table, int32_t row, int32_t reached) {
    switch (StatusOf(table, row)) {
        case RowStatus::kCompleted: return RowOutcome::kCompleted;
        case RowStatus::kAlreadyThere: return RowOutcome::kAlreadyThere;
        case RowStatus::kError:
        case RowStatus::kFolderNotExist: return RowOutcome::kFailed;
        case RowStatus::kCancel: return RowOutcome::kCancelled;
        case RowStatus::kDownloading: return RowOutcome::kDownloading;
        // Held by a worker that has not made its folder yet.
        case RowStatus::kWaiting:
            // The kWaiting status covers two states, so the raw state decides whether a worker
            // already holds the row.
            return table.State(row) == kWaiting ? RowOutcome::kNotStarted : RowOutcome::kDownloading;
        case RowStatus::kNone: break;
    }
    // With reached at 10, unticked row 12 is not started, while unticked row 4 is skipped.
    return row >= reached || table.Ticked(row) ? RowOutcome::kNotStarted : RowOutcome::kSkipped;
}

RunCounts CountRun(const ItemTable& table, int32_t reached) {
    RunCounts counts;
    const int32_t rows = table.rowCount();
    for (int32_t row = 0; row < rows; ++row) ++counts[OutcomeOf(table, row, reached)];
    return counts;
}

}  // namespace quennet
