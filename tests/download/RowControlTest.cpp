// The selection's commands of a run (Download First, Stop Selected, Start
// Selected) against the sample service on 127.0.0.1: which rows they touch,
// in which order the rows are handed out, and what stays of a stopped row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/ReadFile.h"
#include "../support/TickRun.h"
#include "../support/ShareServer.h"
#include "DownloadRun.h"
#include "RowTexts.h"
#include "ScriptedPrompts.h"
#include "Utf8.h"

using namespace quennet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class RowControlTest : public ::testing::Test {
protected:
    RowControlTest() {
        dir_ = fs::temp_directory_path() / ("quennet-rows-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "share");
    }
    ~RowControlTest() override {
        run_.reset();
        share_.process.reset();
        fs::remove_all(dir_);
    }
    void AddFile(const std::string& name, size_t bytes) {
        std::string content(bytes, '\0');
        for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>('a' + (i * 7 + name.size()) % 26);
        std::ofstream(dir_ / "share" / name, std::ios::binary) << content;
    }
    // Lists the share, served at `rate` bytes a second a transfer, into a run of `filesAtOnce`.
    void ListShare(uint64_t rate, int32_t filesAtOnce) {
        ASSERT_TRUE(share_.Start(dir_ / "share", dir_ / "logs", {"--rate", std::to_string(rate)}));
        ListingOptions options;
        options.serviceBase = Utf8ToUtf16(share_.base);
        run_ = std::make_unique<DownloadRun>(prompts_, [](const std::u16string& t) { return t; }, options,
                                             (dir_ / "listing.xml").u16string());
        run_->SetDestination((dir_ / "dest").u16string());
        run_->SetFilesAtOnce(filesAtOnce);
        ASSERT_TRUE(run_->List(Utf8ToUtf16(share_.resid)));
        ASSERT_TRUE(TickUntil([this] { return !run_->listing(); }));
    }
    bool TickUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        return test::TickRunUntil(*run_, done, limit);
    }
    bool RunToTheEnd() {
        return TickUntil([this] { return !run_->Busy(); });
    }
    int32_t Row(const char* name) const {
        for (int32_t row = 0; row < run_->table().rowCount(); ++row)
            if (run_->table().RelativePath(row) == Utf8ToUtf16(name)) return row;
        return -1;
    }
    std::u16string Status(const char* name) const { return StatusWord(StatusOf(run_->table(), Row(name))); }
    bool Running(const char* name) const {
        return run_->table().State(Row(name)) == kDownloading && run_->table().BytesDone(Row(name)) > 0;
    }
    void TickAll() {
        for (int32_t row = 0; row < run_->table().rowCount(); ++row) run_->table().SetTicked(row, true);
    }
    // The files' names in the order their rows were handed to a transfer.
    std::vector<std::string> HandOutOrder() {
        std::vector<std::string> order;
        for (const RowSnapshot& change : run_->table().TakeJournal()) {
            if (change.state != kDownloading) continue;
            const std::string name = Utf16ToUtf8(run_->table().RelativePath(change.row));
            if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        }
        return order;
    }
    // Five files, the fifth unticked; once the first runs, Download First
    // for the third and the fifth, then for the fourth and the first.
    void DownloadFirstInTurn(bool workersGoOn) {
        for (const char* name : {"a1.bin", "a2.bin", "a3.bin", "a4.bin", "a5.bin"}) AddFile(name, 30000);
        ListShare(100000, 1);
        run_->SetHandOutAtOnce(workersGoOn);
        TickAll();
        run_->table().SetTicked(Row("a5.bin"), false);
        run_->table().KeepJournal(true);
        run_->Start();
        ASSERT_TRUE(TickUntil([this] { return Running("a1.bin"); }));
        // a5 is not waiting: it is not put first, and nothing starts it.
        run_->PutFirst({Row("a3.bin"), Row("a5.bin")});
        run_->PutFirst({Row("a4.bin"), Row("a1.bin")});
        ASSERT_TRUE(RunToTheEnd());
        EXPECT_EQ(HandOutOrder(), (std::vector<std::string>{"a1.bin", "a4.bin", "a3.bin", "a2.bin"}));
        for (const char* name : {"a1.bin", "a2.bin", "a3.bin", "a4.bin"}) EXPECT_EQ(Dest(name), Share(name)) << name;
        EXPECT_EQ(Status("a5.bin"), u"");
        EXPECT_FALSE(fs::exists(dir_ / "dest" / "a5.bin"));
    }
    std::string Share(const char* name) const { return test::ReadFile(dir_ / "share" / name); }
    std::string Dest(const char* name) const { return test::ReadFile(dir_ / "dest" / name); }

    fs::path dir_;
    test::ShareServer share_;
    ScriptedPrompts prompts_;
    std::unique_ptr<DownloadRun> run_;
};

TEST_F(RowControlTest, DownloadFirstHandsOutTheChosenWaitingRowsBeforeTheOthersInTheirOrder) {
    DownloadFirstInTurn(false);
}

TEST_F(RowControlTest, DownloadFirstIsTheOrderOfWorkersThatGoOnToo) { DownloadFirstInTurn(true); }

TEST_F(RowControlTest, StopSelectedAbandonsItsRunningRowKeepingThePartAndListsItsWaitingRowsAgain) {
    AddFile("big1.bin", 400000);
    AddFile("big2.bin", 200000);
    AddFile("c.txt", 1000);
    AddFile("d.txt", 1000);
    ListShare(200000, 2);
    TickAll();
    run_->Start();
    ASSERT_TRUE(TickUntil([this] { return Running("big1.bin") && Running("big2.bin"); }));
    ASSERT_EQ(Status("c.txt"), u"Waiting");
    run_->StopRows({Row("big1.bin"), Row("c.txt")});
    // c.txt at once; big1 at its transfer's next report.
    EXPECT_EQ(run_->table().State(Row("c.txt")), kListed);
    EXPECT_FALSE(run_->table().Ticked(Row("c.txt")));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status("big1.bin"), u"Cancel");
    EXPECT_TRUE(run_->table().Ticked(Row("big1.bin")));
    const RunCounts counts = run_->Counts();
    EXPECT_EQ(counts[RowOutcome::kCancelled], 1);
    EXPECT_EQ(counts[RowOutcome::kCompleted], 2);
    // The others went on.
    EXPECT_EQ(Dest("big2.bin"), Share("big2.bin"));
    EXPECT_EQ(Dest("d.txt"), Share("d.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "dest" / "big1.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "dest" / "c.txt"));
    const uint64_t part = fs::file_size(dir_ / "dest" / "big1.bin.tmp");
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, 400000u);

    // Start Selected continues the part: only the bytes after it come again.
    const uint64_t arrived = run_->table().bytesArrived();
    run_->StartRows({Row("big1.bin")});
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Dest("big1.bin"), Share("big1.bin"));
    EXPECT_LE(run_->table().bytesArrived() - arrived, 400000u - part);
    EXPECT_FALSE(fs::exists(dir_ / "dest" / "c.txt"));
}

TEST_F(RowControlTest, StopSelectedEndsARowThatWaitsToTryAgain) {
    AddFile("a.bin", 1000);
    ListShare(100000, 1);
    // Its file is gone once listed: the service answers 404, which is no
    // transient failure; a server that is gone for a while is.
    share_.process.reset();
    TickAll();
    run_->Start();
    ASSERT_TRUE(TickUntil([this] { return run_->table().RetryWaitOf(Row("a.bin")).pauseMs > 0; }));
    run_->StopRows({Row("a.bin")});
    ASSERT_TRUE(TickUntil([this] { return !run_->Busy(); }, 5s));
    EXPECT_EQ(Status("a.bin"), u"Cancel");
}

TEST_F(RowControlTest, StartSelectedStartsTheChosenRowsAloneOrJoinsTheRunUnderWay) {
    AddFile("big.bin", 300000);
    AddFile("e.txt", 1000);
    AddFile("f.txt", 1000);
    AddFile("g.txt", 1000);
    ListShare(200000, 2);
    run_->table().SetTicked(Row("g.txt"), true);  // ticked, not selected: Start Selected leaves it
    const DownloadScheduler::Queued queued = run_->StartRows({Row("big.bin")});
    EXPECT_EQ(queued.queued, 1);
    ASSERT_TRUE(TickUntil([this] { return Running("big.bin"); }));
    EXPECT_EQ(Status("g.txt"), u"");
    // Into the run under way, which goes on.
    run_->StartRows({Row("e.txt")});
    EXPECT_TRUE(run_->table().Ticked(Row("e.txt")));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Dest("big.bin"), Share("big.bin"));
    EXPECT_EQ(Dest("e.txt"), Share("e.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "dest" / "f.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "dest" / "g.txt"));
    EXPECT_EQ(run_->Counts()[RowOutcome::kCompleted], 2);
    // A completed row is not fetched again.
    EXPECT_EQ(run_->StartRows({Row("e.txt")}).queued, 0);
    EXPECT_TRUE(prompts_.messages.empty());
}

}  // namespace
