// How a run ended: counted by the rows' states, said in the user's words.
#include <gtest/gtest.h>

#include "RunOutcome.h"

using namespace quennet;

namespace {

std::u16string Plain(int64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

TEST(RunOutcome, CountsTheRowsOfARunByState) {
    ItemTable table;
    const ItemState states[] = {kCompleted, kCompleted, kCancelled, kWaiting, kListed, kDownloading};
    for (ItemState state : states) table.SetState(table.Append(u"a", u"p"), state);
    table.SetAlreadyThere(table.Append(u"a", u"p"));
    table.Fail(table.Append(u"a", u"p"), RowFailure::kError, u"HTTP 404");
    table.Fail(table.Append(u"a", u"p"), RowFailure::kNoFolder, u"Read-only file system");
    // Abandoned by Stop: cancelled, whether or not its transfer ended since.
    table.Fail(table.Append(u"a", u"p"), RowFailure::kStopped);
    table.SetTicked(table.Append(u"a", u"p"), true);  // ticked, never started
    const RunCounts outcome = CountRun(table);
    EXPECT_EQ(outcome[RowOutcome::kCompleted], 2);
    EXPECT_EQ(outcome[RowOutcome::kAlreadyThere], 1);
    EXPECT_EQ(outcome[RowOutcome::kFailed], 2);
    EXPECT_EQ(outcome[RowOutcome::kCancelled], 2);
    EXPECT_EQ(outcome[RowOutcome::kNotStarted], 2);  // still Waiting, or ticked but never queued
    EXPECT_EQ(outcome[RowOutcome::kSkipped], 1);     // left unticked: no part of the run
    EXPECT_EQ(outcome[RowOutcome::kDownloading], 1);
    // Rows the walk listed after the run stopped were never reached.
    EXPECT_EQ(CountRun(table, 4)[RowOutcome::kNotStarted], 3);
    EXPECT_EQ(CountRun(table, 4)[RowOutcome::kSkipped], 0);
}

TEST(RunOutcome, TextNamesTheKindsThatOccurred) {
    struct Case {
        std::array<int32_t, 5> counts;
        std::u16string expected;
    };
    const Case cases[] = {
        {{1987, 0, 3, 10, 1330}, u"<1987> completed, <3> failed, <10> cancelled, <1330> not started"},
        {{5, 0, 0, 0, 0}, u"<5> completed"},
        {{0, 0, 1, 0, 2}, u"<1> failed, <2> not started"},
        {{2, 1998, 0, 0, 0}, u"<2> completed, <1998> already there"},
        {{0, 0, 0, 0, 0}, u""},
    };
    // The counts come as the caller formats them.
    const CountText count = [](int64_t n) { return u"<" + Plain(n) + u">"; };
    const Translator same = [](const std::u16string& t) { return t; };
    for (const Case& c : cases) {
        RunCounts outcome;
        for (size_t i = 0; i < c.counts.size(); ++i) outcome.counts[i] = c.counts[i];
        outcome[RowOutcome::kSkipped] = 7;  // never named
        outcome[RowOutcome::kDownloading] = 1;
        EXPECT_EQ(OutcomeText(outcome, same, count), c.expected);
    }
    // A translation may put the number after the word.
    const Translator german = [](const std::u16string& t) {
        return t == u"%1 failed" ? std::u16string(u"fehlgeschlagen: %1") : t;
    };
    RunCounts failed;
    failed[RowOutcome::kFailed] = 4;
    EXPECT_EQ(OutcomeText(failed, german, Plain), u"fehlgeschlagen: 4");
}

}  // namespace
