// The run's speed limit is shared among the transfers that are running, as
// they start and end: a lone file gets all of it, whatever the number that
// may run at once. Read from the engine's share as transfers run, not from
// a clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "HostileServer.h"
#include "SharedRate.h"
#include "Utf8.h"

using namespace quennet;

namespace {

TEST(SharedRate, RunningTransfersShareTheLimit) {
    SharedRate rate;
    EXPECT_EQ(rate.Share(), 0u);  // no limit
    rate.SetLimit(1000000);
    EXPECT_EQ(rate.Share(), 1000000u);
    {
        const RateShareHeld first(&rate);
        EXPECT_EQ(rate.Share(), 1000000u);
        {
            const RateShareHeld second(&rate);
            const RateShareHeld third(&rate);
            EXPECT_EQ(rate.Share(), 333333u);
        }
        EXPECT_EQ(rate.Share(), 1000000u);  // the others ended: the lone one gets all again
    }
    EXPECT_EQ(rate.running(), 0);
}

class RateLimitTest : public test::HostileServerFixture {
protected:
    RateLimitTest() : HostileServerFixture("quennet-rate-") {}
    // Ticks until `done` holds or the time runs out.
    bool TickUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            scheduler().OnTimer(kSchedulerTimerId);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(RateLimitTest, ALoneFileGetsTheWholeLimit) {
    Start(false);
    constexpr uint64_t kLimit = 100000;  // 1 MiB each: ten seconds alone, far more than the test waits
    AddRow(Utf8ToUtf16(base_ + "/big"), u"one.bin");
    AddRow(Utf8ToUtf16(base_ + "/big"), u"two.bin", false);
    scheduler().SetMaxRunning(2);
    scheduler().SetRateLimit(kLimit);
    scheduler().OnBnClickedStart();
    ASSERT_TRUE(TickUntil([&] { return scheduler().rate().running() == 1; }));
    EXPECT_EQ(scheduler().rate().Share(), kLimit);
    // A second file starts: each now gets half.
    list_.SetRowChecked(1, true);
    scheduler().QueueRows(1, 2);
    ASSERT_TRUE(TickUntil([&] { return scheduler().rate().running() == 2; }));
    EXPECT_EQ(scheduler().rate().Share(), kLimit / 2);
    scheduler().OnBnClickedStop();
    RunUntilIdle(std::chrono::seconds(5));
    EXPECT_EQ(scheduler().rate().running(), 0);
    // Stopped in time, though curl had the whole of both files to read.
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(table_.State(1), kFailed);
}

}  // namespace
