/*
 * Checks the texts shown for sizes and speeds, and how reports from a running transfer reach the
 * table. The formatting tests call the functions directly with chosen amounts, some of them under
 * another numeric locale. The callback tests put one downloading row into a table, pass reports to
 * a CBindCallback bound to it and read the cells back as the list would show them. A stop flag
 * shared through the transfer context decides whether a report is entered or ends the transfer.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "../support/TableCells.h"
#include "FileSystem.h"
#include "Progress.h"

using namespace quennet;

namespace {

// Narrows unit by unit, which is right only for ASCII; the default texts hold nothing else.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The unit changes only above 1024 KB: 1048576 bytes are exactly 1024.0 KB, while 1049600 are 1025
// KB and become 1.0 MB. There is no larger unit, so 3 GB read 3072.0 MB.
TEST(FormatSize, KilobytesThenMegabytes) {
    struct {
        uint64_t bytes;
        std::u16string text;
    } cases[] = {
        {0, u"0.0 KB"},           {512, u"0.5 KB"},          {1048576, u"1024.0 KB"},
        {1049600, u"1.0 MB"},     {3ull << 30, u"3072.0 MB"}, {5ull << 30, u"5120.0 MB"},  // past 32 bits
        {1536, u"1.5 KB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

// Here too exactly 1024 stays in the smaller unit. The number shown is in the unit of the text: 2
// for 2048 bytes a second.
TEST(FormatSpeed, UnitsAndTheNumberShown) {
    struct {
        double speed;
        std::u16string text;
        double shown;
    } cases[] = {
        {500, u"500.0 B/s", 500},     {2048, u"2.0 KB/s", 2},      {1000, u"1000.0 B/s", 1000},
        {1020, u"1020.0 B/s", 1020},  {3145728, u"3.0 MB/s", 3},  {1024, u"1024.0 B/s", 1024},
        {0, u"0.0 B/s", 0},
    };
    for (const auto& c : cases) {
        const SpeedText s = FormatSpeed(c.speed);
        EXPECT_EQ(s.text, c.text) << c.speed;
        EXPECT_DOUBLE_EQ(s.shown, c.shown) << c.speed;
    }
}

TEST(FormatSize, APointUnderEveryLocaleUnlessAnotherIsGiven) {
    // A window runs under the user's LC_NUMERIC; the cells still read "0.5 KB".
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // Checked before anything relies on it: without the locale the commas below could not appear.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%0.1f", 0.5);
    EXPECT_STREQ(printed, "0,5");  // what printf made of the cells before
    EXPECT_EQ(FormatSize(512), u"0.5 KB");
    EXPECT_EQ(FormatSize(1572864), u"1.5 MB");
    EXPECT_EQ(FormatSpeed(3145728).text, u"3.0 MB/s");
    EXPECT_EQ(AverageSpeedText(2048, 1000), u"2.0 KB/s");
    // The status line's amounts take the user's separator.
    EXPECT_EQ(FormatSize(512, u","), u"0,5 KB");
    // The Arabic decimal separator lies outside ASCII, so the texts are compared as UTF-16.
    EXPECT_EQ(FormatSpeed(2048, u"\u066B").text, u"2\u066B0 KB/s");
    // The locale belongs to the whole process. The name was copied into a string because a later
    // setlocale may overwrite what the earlier call returned.
    std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(FormatSize, RoundsAsPrintfDoesInTheCLocale) {
    // Halves and their neighbours in both units: the same digits as "%0.1f" gave.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "C");
    // 51 bytes are 0.0498 KB and round to 0.0, while 52 are 0.0508 and round to 0.1. The last
    // value is the largest a 64-bit size can hold.
    for (uint64_t bytes : {uint64_t{51}, uint64_t{52}, uint64_t{153}, uint64_t{973}, uint64_t{1023}, uint64_t{1075},
                           uint64_t{1048575}, uint64_t{1048576}, uint64_t{1100000}, uint64_t{1153434}, uint64_t{999999999},
                           uint64_t{1} << 40, ~uint64_t{0}}) {
        const double kb = static_cast<double>(bytes) / 1024;
        char printed[400];
        if (kb > 1024) std::snprintf(printed, sizeof printed, "%0.1f MB", kb / 1024);
        else std::snprintf(printed, sizeof printed, "%0.1f KB", kb);
        EXPECT_EQ(U8(FormatSize(bytes)), printed) << bytes;
    }
    std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(AverageSpeedText, WithinOneTickShowsDashes) {
    EXPECT_EQ(AverageSpeedText(123456, 0), u"--");
    EXPECT_EQ(AverageSpeedText(0, 0), u"--");
    EXPECT_EQ(AverageSpeedText(2048, 1000), u"2.0 KB/s");
    // The second argument is in milliseconds: 3145728 bytes in half a second make 6.0 MB a second.
    EXPECT_EQ(AverageSpeedText(3145728, 500), u"6.0 MB/s");
    EXPECT_EQ(AverageSpeedText(500, 1), u"488.3 KB/s");
}

class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        table_.Append(u"a", u"a");
        table_.SetState(0, kDownloading);
        // Lowered, or the first report would already end the transfer.
        stop_.Lower();
    }
    // Members are built in the order declared, and list_ and context_ refer to those above them.
    ItemTable table_;
    StopFlag stop_;
    // Only this one word is translated, so a German cell proves that its text went through the
    // translator.
    Translator translate_ = [](const std::u16string& t) { return t == u"Cancel" ? u"Abgebrochen" : t; };
    test::TableCells list_{table_, translate_};
    TransferContext context_{table_, stop_};
};

TEST_F(CallbackTest, ReportsAmountAndSpeed) {
    CBindCallback callback(context_, 0, TickCount() - 2000);  // the worker started two seconds ago
    // Zero lets the transfer go on.
    EXPECT_EQ(callback.OnProgress(1536, 10000), 0);
    EXPECT_EQ(list_.CellText(0, kColumnDone), u"1.5 KB");
    // About 768 bytes a second: 1536 bytes over two seconds (a little more, should the thread wait).
    const std::string speed = U8(list_.CellText(0, kColumnSpeed));
    // Keeps size() - 4 below from wrapping round.
    ASSERT_GT(speed.size(), 4u);
    EXPECT_EQ(speed.substr(speed.size() - 4), " B/s") << speed;
    const double shown = std::stod(speed);
    // The lower bound leaves room for a slow machine: 500 would need more than three seconds for
    // the 1536 bytes.
    EXPECT_GT(shown, 500.0) << speed;
    EXPECT_LE(shown, 768.0) << speed;
    EXPECT_EQ(callback.lastBytes(), 1536u);
}

TEST_F(CallbackTest, UnknownTotalAndSameTickReports) {
    CBindCallback callback(context_, 0, 0);
    // A total of zero means it is not known, and the amount is then not shown either.
    callback.OnProgress(100, 0);
    EXPECT_EQ(list_.CellText(0, kColumnDone), u"--");
    callback.OnProgress(9000, 10000);
    EXPECT_EQ(list_.CellText(0, kColumnDone), u"8.8 KB");
    // Two reports within one tick divide by a zero interval: such speeds are not shown.
    EXPECT_FALSE(FormatSpeed(4000 / 0.0).shown < 999);
    // The first division gives infinity, this one NaN. Every comparison with NaN is false, so the
    // test denies "less than" and does not ask for "at least".
    EXPECT_FALSE(FormatSpeed(0 / 0.0).shown < 999);
}

TEST_F(CallbackTest, StopAbandonsAtTheNextReport) {
    CBindCallback callback(context_, 0, TickCount() - 1000);
    EXPECT_EQ(callback.OnProgress(2048, 4096), 0);
    // Saved as text, since the speed depends on the clock and cannot be written down beforehand.
    const std::u16string speed = list_.CellText(0, kColumnSpeed);
    stop_.Raise();
    // The report after Stop returns the abort code, and its 3072 bytes are not entered.
    EXPECT_EQ(callback.OnProgress(3072, 4096), kAbortTransfer);
    EXPECT_EQ(table_.State(0), kCancelled);
    EXPECT_EQ(list_.CellText(0, kColumnStatus), u"Abgebrochen");
    // The cells keep what the last report before Stop said.
    EXPECT_EQ(list_.CellText(0, kColumnDone), u"2.0 KB");
    EXPECT_EQ(list_.CellText(0, kColumnSpeed), speed);
    // Whatever the transfer fails of next, the row was cancelled.
    table_.Fail(0, RowFailure::kStopped);
    // A late failure must not overwrite the cancelled row.
    EXPECT_EQ(list_.CellText(0, kColumnStatus), u"Abgebrochen");
}

}  // namespace
