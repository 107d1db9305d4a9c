// How a run ended, counted by the rows' states: what the status line says
// after Stop or at the end of a run, until the next action.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ItemTable.h"
#include "TransferSummary.h"
#include "UiSeams.h"

namespace quennet {

// A kind of ending gets its place here and its text in OutcomeText.
enum class RowOutcome : uint8_t {
    kCompleted,
    kAlreadyThere,  // completed without a transfer: the file was in the destination
    kFailed,
    kCancelled,
    kNotStarted,  // still Waiting when the run was stopped
    kCount
};

// The outcome of a row; nothing for a row that was not in a run. A transfer
// that Stop abandoned was cancelled, whether or not its worker has ended.
std::optional<RowOutcome> OutcomeOf(const ItemTable& table, int32_t row);

struct RunOutcome {
    std::array<int32_t, static_cast<size_t>(RowOutcome::kCount)> counts{};
    int32_t& operator[](RowOutcome o) { return counts[static_cast<size_t>(o)]; }
    int32_t operator[](RowOutcome o) const { return counts[static_cast<size_t>(o)]; }
};

RunOutcome CountOutcome(const ItemTable& table);

// "1,987 completed, 3 failed, 10 cancelled, 1,330 not started": the
// kinds that occurred, in that order; empty when no row was in a run.
std::u16string OutcomeText(const RunOutcome& outcome, const Translator& translate, const CountText& count);

}  // namespace quennet
