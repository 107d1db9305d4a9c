// The figures of a whole run that both front ends show: its speed from the
// bytes that arrive in it, a time left only where it can be known, and the
// rows the run holds. The clock is the test's own: the figures, not the
// time a transfer takes, are checked.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>

#include "../support/ReadFile.h"
#include "HostileServer.h"
#include "TransferProgress.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

class TransferProgressTest : public test::HostileServerFixture {
protected:
    TransferProgressTest() : HostileServerFixture("quennet-progress-") {}
    // A part of /big that an earlier run left, with the notes it wrote.
    void LeavePart(const std::string& name, size_t bytes) {
        fs::create_directories(Dest(""));
        std::ofstream(Dest(name.c_str()), std::ios::binary) << test::BigFile().substr(0, bytes);
        const std::string address = base_ + "/big", validator = "\"G\"";
        ASSERT_EQ(::setxattr(Dest(name.c_str()).c_str(), "user.quennet.address", address.data(), address.size(), 0), 0);
        ASSERT_EQ(::setxattr(Dest(name.c_str()).c_str(), "user.quennet.validator", validator.data(), validator.size(), 0),
                  0);
    }
    // Rows in the given states, with their sizes (negative: unknown) and bytes done.
    struct Row {
        ItemState state;
        bool ticked;
        int64_t size;
        uint64_t done;
    };
    void AddRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            AddRow(u"http://127.0.0.1:1/f", u"f" + std::u16string(1, static_cast<char16_t>(u'0' + table_.rowCount())),
                   row.ticked, row.size);
            table_.SetState(table_.rowCount() - 1, row.state);
            table_.SetBytesDone(table_.rowCount() - 1, row.done);
        }
    }

    TransferProgress progress_{table_};
};

TEST_F(TransferProgressTest, SpeedCountsOnlyTheBytesThatArriveInThisRun) {
    Start(false);
    constexpr size_t kPart = 900000;
    LeavePart("one.bin.tmp", kPart);
    LeavePart("two.bin.tmp", kPart);
    const int64_t size = static_cast<int64_t>(test::BigFile().size());
    AddRow(Utf8ToUtf16(base_ + "/big"), u"one.bin", true, size);
    AddRow(Utf8ToUtf16(base_ + "/big"), u"two.bin", true, size);
    scheduler().SetRateLimit(200000);
    progress_.StartRun();
    progress_.Sample(0);
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    ASSERT_EQ(table_.State(0), kCompleted) << Reason(0);
    ASSERT_EQ(table_.State(1), kCompleted) << Reason(1);
    // Both parts were continued: the rest of each came over the wire, and only that is speed.
    const std::string requests = test::ReadFile(dir_ / "requests.txt");
    EXPECT_EQ(requests, "/big 900000 \"G\" None\n/big 900000 \"G\" None\n");
    const TransferSummary summary = progress_.Sample(1.0);
    EXPECT_EQ(summary.bytesDone, 2 * static_cast<uint64_t>(size));
    EXPECT_DOUBLE_EQ(summary.bytesPerSecond, 2.0 * static_cast<double>(size - kPart));
}

TEST_F(TransferProgressTest, ATimeLeftOnlyWhereTheSizesStillToDoAreKnown) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::optional<double> secondsLeft;  // at 1000 bytes a second
    };
    const std::vector<Case> cases = {
        {"every size known", {{kCompleted, true, 4000, 4000}, {kDownloading, true, 5000, 1000}, {kWaiting, true, 3000, 0}}, 7.0},
        {"a size unknown still to do", {{kCompleted, true, 4000, 4000}, {kWaiting, true, -1, 0}}, std::nullopt},
        {"a size unknown done already", {{kCompleted, true, -1, 9000}, {kDownloading, true, 5000, 2000}}, 3.0},
        {"a failed row of unknown size", {{kFailed, true, -1, 0}, {kDownloading, true, 5000, 2000}}, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table_.Clear();
        AddRows(c.rows);
        progress_.StartRun();
        progress_.Sample(0);
        table_.AddBytesArrived(1000);
        const TransferSummary summary = progress_.Sample(1.0);
        EXPECT_DOUBLE_EQ(summary.bytesPerSecond, 1000.0);
        EXPECT_EQ(summary.secondsLeft, c.secondsLeft);
    }
}

TEST_F(TransferProgressTest, TheRunHoldsARowUntickedWhileQueued) {
    AddRows({{kCompleted, true, 1000, 1000}, {kCompleted, true, 2000, 2000}, {kDownloading, false, 4000, 500},
             {kCompleted, false, 8000, 8000}});  // the last one done in an earlier run, and unticked
    progress_.StartRun();
    TransferSummary summary = progress_.Sample(0);
    EXPECT_EQ(summary.filesTicked, 3);
    EXPECT_EQ(summary.filesDone, 2);
    EXPECT_EQ(summary.bytesDone, 3500u);
    EXPECT_EQ(summary.bytesTotal, std::optional<uint64_t>(7000));
    // Done, it still counts in this run; the next run starts without it.
    table_.SetState(2, kCompleted);
    table_.SetBytesDone(2, 4000);
    summary = progress_.Sample(1);
    EXPECT_EQ(summary.filesTicked, 3);
    EXPECT_EQ(summary.filesDone, 3);
    progress_.StartRun();
    EXPECT_EQ(progress_.Sample(2).filesTicked, 2);
}

}  // namespace
