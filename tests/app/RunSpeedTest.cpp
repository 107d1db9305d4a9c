// The run's speed over a sliding window and the time left, fed with samples
// on a made-up clock.
#include <gtest/gtest.h>

#include "RunSpeed.h"

using namespace quennet;

namespace {

TEST(RunSpeed, OverTheLastSecondsOnly) {
    RunSpeed speed(3.0);
    EXPECT_EQ(speed.bytesPerSecond(), 0);
    speed.AddSample(0, 0, 0);
    EXPECT_EQ(speed.bytesPerSecond(), 0);  // one sample spans no time
    // A fast start, 1,000,000 B/s for 10 s ...
    for (int s = 1; s <= 10; ++s) speed.AddSample(s, 1000000ull * static_cast<uint64_t>(s), s);
    EXPECT_DOUBLE_EQ(speed.bytesPerSecond(), 1000000);
    EXPECT_DOUBLE_EQ(speed.filesPerSecond(), 1);
    // ... then 100 B/s: after the window has passed only the slow part counts.
    for (int s = 11; s <= 14; ++s) speed.AddSample(s, 10000000ull + 100ull * static_cast<uint64_t>(s - 10), 10);
    EXPECT_DOUBLE_EQ(speed.bytesPerSecond(), 100);
    EXPECT_DOUBLE_EQ(speed.filesPerSecond(), 0);
    // Half-way through the change the window holds both.
    RunSpeed mixed(3.0);
    for (int s = 0; s <= 10; ++s) mixed.AddSample(s, 1000ull * static_cast<uint64_t>(s), 0);
    mixed.AddSample(11.5, 10000 + 3000, 0);
    EXPECT_NEAR(mixed.bytesPerSecond(), (13000.0 - 8000) / 3.5, 1e-9);
}

TEST(RunSpeed, ACountGoingBackStartsAfresh) {
    RunSpeed speed(3.0);
    speed.AddSample(0, 5000, 2);
    speed.AddSample(1, 6000, 2);
    speed.AddSample(2, 100, 0);  // rows started again
    EXPECT_EQ(speed.bytesPerSecond(), 0);
    speed.AddSample(3, 600, 0);
    EXPECT_DOUBLE_EQ(speed.bytesPerSecond(), 500);
}

TEST(RunSpeed, TimeLeftFromBytesElseFiles) {
    struct Case {
        const char* name;
        uint64_t bytesPerSecond;
        int32_t filesPerSecond;
        std::optional<uint64_t> bytesLeft;
        int32_t filesLeft;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"bytes known", 1000, 1, 5000, 99, 5.0},
        {"sizes unknown: files", 1000, 2, std::nullopt, 10, 5.0},
        {"no bytes moving yet", 0, 1, 5000, 10, std::nullopt},
        {"no file finished yet", 1000, 0, std::nullopt, 10, std::nullopt},
        {"nothing left", 1000, 1, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSpeed speed(3.0);
        for (int s = 0; s <= 4; ++s)
            speed.AddSample(s, c.bytesPerSecond * static_cast<uint64_t>(s), c.filesPerSecond * s);
        EXPECT_EQ(speed.SecondsLeft(c.bytesLeft, c.filesLeft), c.expected);
    }
}

}  // namespace
