// Servers that try to pass a wrong file off as the right one
// (tests/support/hostile_files.py): a resumed answer from another version, a
// 206 that ends early, a body far beyond the listed size, a redirect from
// https to http. A row is Completed only with the file's own bytes; a
// failed row names why and leaves nothing that looks like a file.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../support/ChildProcess.h"
#include "../support/ReadFile.h"
#include "HostileServer.h"
#include "HostVerdicts.h"
#include "Utf8.h"

using namespace quennet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test::Version;

class HostileFilesTest : public test::HostileServerFixture {
protected:
    HostileFilesTest() : HostileServerFixture("quennet-hostile-") {}
};

TEST_F(HostileFilesTest, AResumedAnswerOfAnotherVersionIsNoContinuation) {
    Start(false);
    AddRow(Utf8ToUtf16(base_ + "/splice"), u"splice.bin");
    Run();
    EXPECT_EQ(table_.State(0), kCompleted) << Reason(0);
    // Not half of A and half of B: the whole of B, fetched again.
    EXPECT_TRUE(test::ReadFile(Dest("splice.bin")) == Version('B'));
    // A finished file keeps no notes of where it came from.
    EXPECT_LE(::listxattr(Dest("splice.bin").c_str(), nullptr, 0), 0);
}

TEST_F(HostileFilesTest, APartialAnswerThatEndsEarlyIsContinued) {
    Start(false);
    AddRow(Utf8ToUtf16(base_ + "/short"), u"short.bin");  // no size from the listing
    Run();
    EXPECT_EQ(table_.State(0), kCompleted) << Reason(0);
    EXPECT_TRUE(test::ReadFile(Dest("short.bin")) == Version('F'));
    // Continued where each answer ended: 100000, then 150000.
    const std::string requests = test::ReadFile(dir_ / "requests.txt");
    EXPECT_NE(requests.find("/short 150000 \"S\""), std::string::npos) << requests;
}

TEST_F(HostileFilesTest, FailuresLeaveNothingThatLooksLikeAFile) {
    Start(false);
    AddRow(Utf8ToUtf16(base_ + "/endless"), u"ten.bin", true, 10);  // the listing says 10 bytes
    AddRow(Utf8ToUtf16(base_ + "/missing"), u"missing.bin");
    // Listed at 0 bytes: a body without a length, and one of 5 bytes.
    AddRow(Utf8ToUtf16(base_ + "/endless"), u"zero.bin", true, 0);
    AddRow(Utf8ToUtf16(base_ + "/plain"), u"zero.txt", true, 0);
    Run();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(Reason(0), "larger than listed");
    EXPECT_EQ(table_.State(1), kFailed);
    EXPECT_EQ(Reason(1), "HTTP 404");
    for (int32_t row : {2, 3}) {
        EXPECT_EQ(table_.State(row), kFailed) << row;
        EXPECT_EQ(Reason(row), "larger than listed") << row;
    }
    // Neither the oversized body nor an empty part stays behind.
    EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_F(HostileFilesTest, BytesBeyondAnAnswerSpoilNoOtherFile) {
    Start(false);
    for (int i = 0; i < 12; ++i)
        AddRow(Utf8ToUtf16(base_ + "/surplus" + std::to_string(i)), Utf8ToUtf16("s" + std::to_string(i) + ".txt"));
    Run();
    for (int32_t i = 0; i < table_.rowCount(); ++i) {
        EXPECT_EQ(table_.State(i), kCompleted) << i << ": " << Reason(i);
        EXPECT_EQ(test::ReadFile(Dest(("s" + std::to_string(i) + ".txt").c_str())),
                  "own bytes of /surplus" + std::to_string(i));
    }
}

TEST_F(HostileFilesTest, HttpsNeverGoesOnOverPlainHttp) {
    Start(true);
    AddRow(Utf8ToUtf16(base_ + "/tohttp"), u"secure.txt");
    Run();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(Reason(0), "redirected from https to http");
    EXPECT_EQ(Left(), std::vector<std::string>{});
}

// A server that stops answering fails the rows still waiting for it at
// once, with the reason of the last file that tried every time; Start
// tries them again.
TEST_F(HostileFilesTest, ADeadServerFailsTheRestAtOnce) {
    Start(false);
    AddRow(Utf8ToUtf16(base_ + "/plain"), u"first.txt");
    for (int i = 0; i < 40; ++i) AddRow(Utf8ToUtf16(base_ + "/plain"), Utf8ToUtf16("f" + std::to_string(i) + ".txt"));
    scheduler().OnBnClickedStart();
    while (table_.State(0) != kCompleted) {
        scheduler().OnTimer(kSchedulerTimerId);
        std::this_thread::sleep_for(1ms);
    }
    server_->Signal(SIGKILL);
    server_->Wait();
    // Each file alone would take its three pauses (7 s): 40 of them, two at a time, far longer than this.
    RunUntilIdle(40s);
    std::set<std::string> reasons;
    int failed = 0;
    for (int32_t i = 1; i < table_.rowCount(); ++i) {
        if (table_.State(i) == kCompleted) continue;
        EXPECT_EQ(table_.State(i), kFailed);
        reasons.insert(Reason(i));
        ++failed;
    }
    EXPECT_GT(failed, 30);
    EXPECT_EQ(reasons.size(), 1u);
    // Start tries them again: the server is still gone, so they fail again, after their own tries.
    for (int32_t i = 0; i < table_.rowCount(); ++i) list_.SetRowChecked(i, table_.State(i) == kFailed);
    scheduler().OnBnClickedStart();
    scheduler().OnTimer(kSchedulerTimerId);
    EXPECT_EQ(table_.CountInState(kFailed), 0);
    scheduler().OnBnClickedStop();
    RunUntilIdle(40s);
}

// One file that always gets an empty reply, one whose answer has 100,000
// headers, and one that redirects to a mirror that is not there, among 60
// healthy files of the same server, one
// transfer at a time: each broken file fails after its own tries with its
// own reason, and every healthy file is fetched.
TEST_F(HostileFilesTest, OneBadFileFailsNoHealthyOne) {
    Start(false);
    // Each with the start of its reason.
    const std::vector<std::pair<std::string, std::string>> broken = {{"/empty", "Empty reply from server"},
                                                                     {"/headers", "Too large response headers"},
                                                                     {"/tomirror", "Connection refused"}};
    std::vector<int32_t> brokenRows;
    for (const auto& [path, reason] : broken) {
        brokenRows.push_back(table_.rowCount());
        AddRow(Utf8ToUtf16(base_ + path), Utf8ToUtf16(path.substr(1) + ".bin"));
        for (int i = 0; i < 20; ++i)
            AddRow(Utf8ToUtf16(base_ + "/plain"), Utf8ToUtf16(path.substr(1) + std::to_string(i) + ".txt"));
    }
    scheduler().SetMaxRunning(1);
    Run();
    for (size_t b = 0; b < broken.size(); ++b) {
        EXPECT_EQ(table_.State(brokenRows[b]), kFailed);
        EXPECT_EQ(Reason(brokenRows[b]).rfind(broken[b].second, 0), 0u) << Reason(brokenRows[b]);
    }
    int completed = 0;
    for (int32_t i = 0; i < table_.rowCount(); ++i) completed += table_.State(i) == kCompleted;
    EXPECT_EQ(completed, 60);
    // Each broken file was asked for four times, and no more.
    const std::string requests = test::ReadFile(dir_ / "requests.txt");
    for (const auto& [path, reason] : broken) {
        size_t count = 0;
        for (size_t at = 0; (at = requests.find(path + " ", at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, 4u) << path;
    }
}

}  // namespace

namespace {

TEST(HostVerdicts, AHostThatAnswersOthersIsNotGivenUp) {
    HostVerdicts hosts;
    const std::string host = "http://127.0.0.1:8080";
    const uint64_t before = hosts.HeardCount(host);
    hosts.Heard(host);  // another transfer got an answer meanwhile
    EXPECT_FALSE(hosts.GiveUpUnlessHeard(host, "Connection refused", before));
    EXPECT_TRUE(hosts.GaveUp(host).empty());
    EXPECT_TRUE(hosts.GiveUpUnlessHeard(host, "Connection refused", hosts.HeardCount(host)));
    EXPECT_EQ(hosts.GaveUp(host), "Connection refused");
    EXPECT_TRUE(hosts.GaveUp("http://127.0.0.1:8081").empty());
    hosts.Clear();
    EXPECT_EQ(hosts.HeardCount(host), 0u);
}

TEST(HostVerdicts, OneServersWaitsAreBoundedAndStartForgetsThem) {
    HostVerdicts hosts;
    const std::string host = HostVerdicts::HostOf("https://h.example:8443/a/b.txt?x#y");
    EXPECT_EQ(host, "https://h.example:8443");
    EXPECT_TRUE(hosts.Wait(host, kMaxWaitOnOneHostMs - 1000));
    EXPECT_TRUE(hosts.Wait(HostVerdicts::HostOf("https://other.example/"), 60000));  // another server's own share
    EXPECT_FALSE(hosts.Wait(host, 60000));
    EXPECT_TRUE(hosts.GaveUp(host).empty());
    hosts.GiveUp(host, "the server asks to wait (HTTP 429)");
    EXPECT_EQ(hosts.GaveUp(host), "the server asks to wait (HTTP 429)");
    hosts.Clear();
    EXPECT_TRUE(hosts.GaveUp(host).empty());
    EXPECT_TRUE(hosts.Wait(host, 60000));
}

}  // namespace
