#include "RunOutcome.h"

#include "RowTexts.h"

namespace quennet {
namespace {

// Each kind's pattern, in the order the line gives them.
constexpr const char16_t* kOutcomePatterns[static_cast<size_t>(RowOutcome::kCount)] = {
    u"%1 completed",
    u"%1 already there",
    u"%1 failed",
    u"%1 cancelled",
    u"%1 not started",
};

}  // namespace

std::optional<RowOutcome> OutcomeOf(const ItemTable& table, int32_t row) {
    switch (StatusOf(table, row)) {
        case RowStatus::kCompleted: return RowOutcome::kCompleted;
        case RowStatus::kAlreadyThere: return RowOutcome::kAlreadyThere;
        case RowStatus::kError:
        case RowStatus::kFolderNotExist: return RowOutcome::kFailed;
        case RowStatus::kCancel: return RowOutcome::kCancelled;
        // A row held by a worker that has not begun counts as it says: waiting.
        case RowStatus::kWaiting: return table.State(row) == kWaiting ? std::optional(RowOutcome::kNotStarted) : std::nullopt;
        default: return std::nullopt;
    }
}

RunOutcome CountOutcome(const ItemTable& table) {
    RunOutcome outcome;
    for (int32_t row = 0; row < table.rowCount(); ++row)
        if (const std::optional<RowOutcome> o = OutcomeOf(table, row)) ++outcome[*o];
    return outcome;
}

std::u16string OutcomeText(const RunOutcome& outcome, const Translator& translate, const CountText& count) {
    std::u16string line;
    for (size_t kind = 0; kind < outcome.counts.size(); ++kind) {
        if (outcome.counts[kind] == 0) continue;
        std::u16string part = translate(kOutcomePatterns[kind]);
        const size_t at = part.find(u"%1");
        if (at != std::u16string::npos) part.replace(at, 2, count(outcome.counts[kind]));
        if (!line.empty()) line += translate(u", ");
        line += part;
    }
    return line;
}

}  // namespace quennet
