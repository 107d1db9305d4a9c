// How the rows of a run stand, counted one way for every front end: the
// window's outcome line, the terminal's live table and its summary.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "ItemTable.h"

namespace quennet {

// A kind of ending gets its place here; the front ends name the kinds.
enum class RowOutcome : uint8_t {
    kCompleted,
    kAlreadyThere,  // completed without a transfer: the file was in the destination
    kFailed,        // ended in Error or Folder Not Exist
    kCancelled,     // abandoned by Stop
    kNotStarted,    // ticked, or waiting, but never begun
    kSkipped,       // left unticked
    kDownloading,   // held by a worker now
    kCount
};

struct RunCounts {
    std::array<int32_t, static_cast<size_t>(RowOutcome::kCount)> counts{};
    int32_t& operator[](RowOutcome o) { return counts[static_cast<size_t>(o)]; }
    int32_t operator[](RowOutcome o) const { return counts[static_cast<size_t>(o)]; }
};

// Where the row stands. Rows from `reached` on were listed but never
// reached by the run (it stopped while the walk went on): not started.
RowOutcome OutcomeOf(const ItemTable& table, int32_t row, int32_t reached);
RunCounts CountRun(const ItemTable& table, int32_t reached);
inline RunCounts CountRun(const ItemTable& table) { return CountRun(table, table.rowCount()); }

}  // namespace quennet
