/*
 * Turns the rows' final states into one line of text: OutcomeOfState sorts a single state,
 * CountOutcome adds up the table, and OutcomeText words the counts.
 */
#include "RunOutcome.h"

namespace quennet {
namespace {

// Each kind's pattern, in the order the line gives them.
constexpr const char16_t* kOutcomePatterns[static_cast<size_t>(RowOutcome::kCount)] = {
    u"%1 completed",
    u"%1 failed",
    u"%1 cancelled",
    u"%1 not started",
};

}  // namespace

std::optional<RowOutcome> OutcomeOfState(uint8_t state, bool endedInError) {
    switch (state) {
        case kCompleted: return RowOutcome::kCompleted;
        case kFailed: return endedInError ? RowOutcome::kFailed : RowOutcome::kCancelled;
        case kCancelled: return RowOutcome::kCancelled;
        case kWaiting: return RowOutcome::kNotStarted;
        default: return std::nullopt;
    }
}

RunOutcome CountOutcome(const ItemTable& table, const std::function<bool(int32_t row)>& endedInError) {
    RunOutcome outcome;
    for (int32_t row = 0; row < table.rowCount(); ++row) {
        const uint8_t state = table.State(row);
        // The callback is asked about Failed rows only, as && stops early for other states; rows
        // without an outcome are left out of the counts.
        const std::optional<RowOutcome> o = OutcomeOfState(state, state == kFailed && endedInError(row));
        if (o) ++outcome[*o];
    }
    return outcome;
}

std::u16string OutcomeText(const RunOutcome& outcome, const Translator& translate, const CountText& count) {
    std::u16string line;
    for (size_t kind = 0; kind < outcome.counts.size(); ++kind) {
        if (outcome.counts[kind] == 0) continue;
        std::u16string part = translate(kOutcomePatterns[kind]);
        // With a count shown as "1,987", "%1 completed" becomes "1,987 completed"; a translation
        // lacking "%1" is used unchanged, without its number.
        const size_t at = part.find(u"%1");
        if (at != std::u16string::npos) part.replace(at, 2, count(outcome.counts[kind]));
        // The separator goes in only once the line has text, so skipped kinds leave no stray
        // comma.
        if (!line.empty()) line += translate(u", ");
        line += part;
    }
    return line;
}

}  // namespace quennet
