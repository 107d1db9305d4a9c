#include "RunOutcome.h"

#include <iterator>

namespace quennet {
namespace {

// The kinds the line names, in its order, and their patterns.
constexpr struct {
    RowOutcome kind;
    const char16_t* pattern;
} kOutcomeParts[] = {
    {RowOutcome::kCompleted, u"%1 completed"},
    {RowOutcome::kAlreadyThere, u"%1 already there"},
    {RowOutcome::kFailed, u"%1 failed"},
    {RowOutcome::kCancelled, u"%1 cancelled"},
    {RowOutcome::kNotStarted, u"%1 not started"},
};

}  // namespace

std::u16string OutcomeText(const RunCounts& counts, const Translator& translate, const CountText& count) {
    std::u16string line;
    for (const auto& part : kOutcomeParts) {
        if (counts[part.kind] == 0) continue;
        std::u16string text = translate(part.pattern);
        const size_t at = text.find(u"%1");
        if (at != std::u16string::npos) text.replace(at, 2, count(counts[part.kind]));
        if (!line.empty()) line += translate(u", ");
        line += text;
    }
    return line;
}

}  // namespace quennet
