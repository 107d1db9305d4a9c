// The run as a front end drives it, with no front end: the user's commands
// (list, start, stop, retry failed) and the tick, against the sample
// service on 127.0.0.1, and what the run publishes as numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "../support/ChildProcess.h"
#include "../support/LoopbackServer.h"
#include "../support/ReadFile.h"
#include "../support/TickRun.h"
#include "../support/ShareServer.h"
#include "../support/TableCells.h"
#include "DownloadRun.h"
#include "RowTexts.h"
#include "ScriptedPrompts.h"
#include "Utf8.h"

using namespace quennet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test::ReadFile;

// Answers every question of a protected folder by waiting for the run's
// token, as the window's prompts wait for the person: only Stop ends it.
class WaitingPrompts : public ScriptedPrompts {
public:
    bool AskCredentials(const CredentialsQuestion&, std::u16string&, std::u16string&) override {
        asked.store(true);
        const bool answered = token->WaitUntil([] { return false; });
        return answered;
    }
    CancelToken* token = nullptr;
    std::atomic<bool> asked{false};
};

class RunTest : public ::testing::Test {
protected:
    RunTest() {
        dir_ = fs::temp_directory_path() / ("quennet-run-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "share" / "sub");
        std::ofstream(dir_ / "share" / "a.txt") << "first file";
        std::ofstream(dir_ / "share" / "sub" / "b.txt") << "second file";
        std::ofstream(dir_ / "share" / "big.bin", std::ios::binary) << std::string(600000, 'g');
    }
    ~RunTest() override {
        run_.reset();
        share_.process.reset();
        fs::remove_all(dir_);
    }

    // The sample service over dir_/share; `extra` are its options (--rate, --delay).
    void StartShare(std::vector<std::string> extra = {}) {
        ASSERT_TRUE(share_.Start(dir_ / "share", dir_ / "logs", extra)) << "the share server did not start";
        resid_ = share_.resid;
        MakeRun(Utf8ToUtf16(share_.base));
    }
    void MakeRun(const std::u16string& serviceBase) {
        ListingOptions options;
        options.serviceBase = serviceBase;
        run_ = std::make_unique<DownloadRun>(prompts_, [](const std::u16string& t) { return t; }, options,
                                             (dir_ / "listing.xml").u16string());
        prompts_.token = &run_->cancelToken();
        run_->SetDestination((dir_ / "dest").u16string());
    }
    // Ticks as a front end does until `done` holds; false when the time ran out.
    bool TickUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        return test::TickRunUntil(*run_, done, limit);
    }
    bool ListAll() {
        return run_->List(Utf8ToUtf16(resid_)) && TickUntil([this] { return !run_->listing(); });
    }
    int32_t Row(const char16_t* path) const {
        for (int32_t row = 0; row < run_->table().rowCount(); ++row)
            if (run_->table().RelativePath(row) == path) return row;
        return -1;
    }
    std::u16string Status(const char16_t* path) const { return StatusWord(StatusOf(run_->table(), Row(path))); }
    void Tick(const char16_t* path) { run_->table().SetTicked(Row(path), true); }
    bool RunToTheEnd() {
        return TickUntil([this] { return !run_->Busy(); });
    }
    fs::path Dest(const char* relative) const { return dir_ / "dest" / relative; }
    // The two text files came, byte for byte, and the big one was left out.
    void ExpectTheTextFilesOnly() const {
        EXPECT_EQ(ReadFile(Dest("a.txt")), "first file");
        EXPECT_EQ(ReadFile(Dest("sub/b.txt")), "second file");
        EXPECT_FALSE(fs::exists(Dest("big.bin")));
        const RunCounts counts = run_->Counts();
        EXPECT_EQ(counts[RowOutcome::kCompleted], 2);
        EXPECT_EQ(counts[RowOutcome::kSkipped], 1);
    }

    fs::path dir_;
    test::ShareServer share_;
    std::string resid_;
    WaitingPrompts prompts_;
    std::unique_ptr<DownloadRun> run_;
};

TEST_F(RunTest, ListThenStartTheTickedRows) {
    StartShare();
    ASSERT_TRUE(ListAll());
    const ItemTable& table = run_->table();
    EXPECT_EQ(run_->report().rows, 3);
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_EQ(run_->foldersListed(), 2);
    EXPECT_EQ(Row(u"sub/b.txt") >= 0, true);
    EXPECT_EQ(table.Type(Row(u"a.txt")), u"txt");
    // A listing alone starts nothing; no row is ticked yet.
    EXPECT_TRUE(run_->stopped());
    EXPECT_EQ(run_->Counts()[RowOutcome::kSkipped], 3);

    Tick(u"a.txt");
    Tick(u"sub/b.txt");
    run_->Start();
    EXPECT_EQ(Status(u"a.txt"), u"Waiting");
    ASSERT_TRUE(RunToTheEnd());
    ExpectTheTextFilesOnly();
    // Numbers, from which every front end makes the same cells.
    test::TableCells cells(run_->table());
    EXPECT_EQ(cells.CellText(Row(u"a.txt"), kColumnDone), u"0.0 KB");
    EXPECT_EQ(cells.CellText(Row(u"a.txt"), kColumnStatus), u"Completed");
    EXPECT_EQ(table.BytesDone(Row(u"sub/b.txt")), 11u);
    EXPECT_EQ(run_->Totals(1.0).filesDone, 2);
    EXPECT_TRUE(prompts_.messages.empty());

    // Start again: nothing that is not done is ticked.
    run_->Start();
    EXPECT_EQ(prompts_.messages, std::vector<std::u16string>{u"Please Check some files which is not completed."});
}

TEST_F(RunTest, StopAbandonsTheTransferAndCountsItCancelled) {
    StartShare({"--rate", "60000"});
    ASSERT_TRUE(ListAll());
    Tick(u"big.bin");
    Tick(u"sub/b.txt");  // after it in the list: it waits
    run_->SetFilesAtOnce(1);
    run_->Start();
    ASSERT_TRUE(TickUntil([this] { return run_->table().BytesDone(Row(u"big.bin")) > 0; }));
    run_->Stop();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status(u"big.bin"), u"Cancel");
    EXPECT_FALSE(fs::exists(Dest("big.bin")));
    const RunCounts counts = run_->Counts();
    EXPECT_EQ(counts[RowOutcome::kCancelled], 1);
    EXPECT_EQ(counts[RowOutcome::kNotStarted], 1);  // sub/b.txt waited behind it
    EXPECT_EQ(counts[RowOutcome::kFailed], 0);
    // Stopped rows are cancelled, not failed: Retry Failed Files takes none of them.
    run_->RetryFailed();
    EXPECT_FALSE(run_->table().Ticked(Row(u"big.bin")));
    EXPECT_EQ(prompts_.messages.back(), u"Please Check some files which is not completed.");
}

TEST_F(RunTest, RetryFailedTakesOnlyTheRowsThatEndedInError) {
    StartShare();
    ASSERT_TRUE(ListAll());
    fs::rename(dir_ / "share" / "a.txt", dir_ / "a.txt");  // gone from the share since it was listed
    for (const char16_t* path : {u"a.txt", u"sub/b.txt"}) Tick(path);
    run_->Start();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status(u"a.txt"), u"Error");
    EXPECT_EQ(Utf16ToUtf8(run_->table().FailureReason(Row(u"a.txt"))), "HTTP 404");
    EXPECT_EQ(Status(u"sub/b.txt"), u"Completed");
    EXPECT_EQ(run_->Counts()[RowOutcome::kFailed], 1);

    fs::rename(dir_ / "a.txt", dir_ / "share" / "a.txt");
    run_->RetryFailed();
    EXPECT_TRUE(run_->table().Ticked(Row(u"a.txt")));
    EXPECT_FALSE(run_->table().Ticked(Row(u"sub/b.txt")));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status(u"a.txt"), u"Completed");
    EXPECT_TRUE(run_->table().FailureReason(Row(u"a.txt")).empty());
    EXPECT_EQ(ReadFile(Dest("a.txt")), "first file");
}

TEST_F(RunTest, FilesAlreadyThere) {
    StartShare();
    const struct {
        ExistingFiles policy;
        const char* there;  // the file in the destination, with the share's time
        const char16_t* status;
        const char* copy;  // where the listed file lands; empty: nowhere
    } cases[] = {
        {ExistingFiles::kNumberedCopy, "mine", u"Completed", "a(1).txt"},
        {ExistingFiles::kSkip, "first file", u"Already there", ""},
        {ExistingFiles::kSkip, "mine", u"Completed", "a(1).txt"},  // not the server's: fetched beside it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ExistingFilesName(c.policy)) + " over " + c.there);
        fs::remove_all(dir_ / "dest");
        fs::create_directories(dir_ / "dest");
        std::ofstream(Dest("a.txt")) << c.there;
        fs::last_write_time(Dest("a.txt"), fs::last_write_time(dir_ / "share" / "a.txt"));
        run_->SetExistingFiles(c.policy);
        ASSERT_TRUE(ListAll());
        Tick(u"a.txt");
        run_->Start();
        ASSERT_TRUE(RunToTheEnd());
        EXPECT_EQ(Status(u"a.txt"), c.status);
        EXPECT_EQ(ReadFile(Dest("a.txt")), c.there);  // never touched
        if (*c.copy) {
            EXPECT_EQ(ReadFile(Dest(c.copy)), "first file");
        }
        EXPECT_EQ(Utf16ToUtf8(run_->table().SavedPath(Row(u"a.txt"))), c.copy);
        EXPECT_EQ(run_->Counts()[RowOutcome::kAlreadyThere], *c.copy ? 0 : 1);
        // A file found there counts as done in the run's bytes too: the run is whole.
        EXPECT_EQ(run_->Totals(1.0).bytesDone, 10u);
    }
}

TEST_F(RunTest, ADeadServerFailsEveryRowWithItsReason) {
    StartShare();
    ASSERT_TRUE(ListAll());
    share_.process.reset();  // the server is gone after the listing
    for (const char16_t* path : {u"a.txt", u"sub/b.txt", u"big.bin"}) Tick(path);
    run_->Start();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(run_->Counts()[RowOutcome::kFailed], 3);
    for (int32_t row = 0; row < 3; ++row) {
        EXPECT_TRUE(EndedInError(run_->table(), row));
        EXPECT_NE(Utf16ToUtf8(run_->table().FailureReason(row)).find("refused"), std::string::npos)
            << Utf16ToUtf8(run_->table().FailureReason(row));
    }
    EXPECT_FALSE(fs::exists(Dest("a.txt")));
}

TEST_F(RunTest, StopEndsAListingThatWaitsForItsServer) {
    StartShare({"--delay", "3000"});
    ASSERT_TRUE(run_->List(Utf8ToUtf16(resid_)));
    EXPECT_TRUE(run_->listing());
    std::this_thread::sleep_for(100ms);
    const auto stopped = std::chrono::steady_clock::now();
    run_->Stop();
    ASSERT_TRUE(TickUntil([this] { return !run_->listing(); }, 10s));
    // Not by the server's answer, which comes seconds later.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2500ms);
    EXPECT_TRUE(run_->report().cancelled);
    EXPECT_EQ(run_->table().rowCount(), 0);
}

TEST_F(RunTest, StopEndsAQuestionOfTheWalk) {
    // A protected folder asks for a user name and password; nobody answers, and Stop ends the wait.
    test::LoopbackServer server;
    server.server().set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"closed\"");
        return httplib::Server::HandlerResponse::Handled;
    });
    const std::string base = server.Start(5);
    MakeRun(u"http://127.0.0.1:1");
    ASSERT_TRUE(run_->List(Utf8ToUtf16(base + "/folder/")));
    ASSERT_TRUE(TickUntil([this] { return prompts_.asked.load(); }, 10s));
    run_->Stop();
    ASSERT_TRUE(TickUntil([this] { return !run_->listing(); }, 5s));
    EXPECT_EQ(run_->table().rowCount(), 0);
    EXPECT_TRUE(run_->report().cancelled || run_->report().declined);
}

TEST_F(RunTest, ListAndStartDownloadsThePickedRowsWhileListing) {
    StartShare();
    run_->SetHandOutAtOnce(true);
    StartWhileListing start;
    start.pick = [](const std::u16string& path) { return path.size() > 4 && path.substr(path.size() - 4) == u".txt"; };
    ASSERT_TRUE(run_->ListAndStart(Utf8ToUtf16(resid_), start));
    ASSERT_TRUE(RunToTheEnd());
    ExpectTheTextFilesOnly();
    EXPECT_EQ(run_->queued().queued, 2);
    EXPECT_EQ(run_->reached(), 3);
}

TEST_F(RunTest, ANewListingWhileFilesRunAsksFirst) {
    StartShare({"--rate", "60000"});
    ASSERT_TRUE(ListAll());
    Tick(u"big.bin");
    run_->Start();
    ASSERT_TRUE(TickUntil([this] { return run_->table().BytesDone(Row(u"big.bin")) > 0; }));
    // No: everything stays as it was.
    prompts_.answerYes = false;
    EXPECT_FALSE(run_->List(Utf8ToUtf16(resid_)));
    EXPECT_EQ(prompts_.questions.size(), 1u);
    EXPECT_EQ(run_->table().State(Row(u"big.bin")), kDownloading);
    // Yes: the transfer is abandoned and its worker has ended before the table is emptied.
    prompts_.answerYes = true;
    ASSERT_TRUE(run_->List(Utf8ToUtf16(resid_)));
    EXPECT_EQ(run_->workerCount(), 0);
    ASSERT_TRUE(TickUntil([this] { return !run_->listing(); }));
    EXPECT_EQ(run_->table().rowCount(), 3);
    for (int32_t row = 0; row < 3; ++row) EXPECT_EQ(run_->table().State(row), kListed);
}

}  // namespace

namespace {

// "Start the next file at once" means the first files too: they start at
// Start, not at the next tick; paced, the tick hands them out.
TEST_F(RunTest, AtOnceTheFirstFilesStartAtStart) {
    StartShare();
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce);
        fs::remove_all(dir_ / "dest");
        ASSERT_TRUE(ListAll());
        run_->SetHandOutAtOnce(atOnce);
        Tick(u"a.txt");
        run_->Start();
        EXPECT_EQ(run_->workerCount(), atOnce ? 1 : 0);
        ASSERT_TRUE(RunToTheEnd());
        EXPECT_EQ(Status(u"a.txt"), u"Completed");
    }
}

}  // namespace
