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
#include "EngineFixture.h"
#include "HostVerdicts.h"
#include "Utf8.h"

using namespace quennet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr size_t kSize = 200000;

std::string Version(char tag) {
    std::string bytes(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<unsigned char>(tag)) % 251);
    return bytes;
}

class HostileFilesTest : public test::EngineFixture {
protected:
    HostileFilesTest() : EngineFixture("quennet-hostile-") {}

    // Starts the server, over TLS with a certificate of its own when `tls`.
    void Start(bool tls) {
        std::vector<std::string> argv = {"/usr/bin/python3", QUENNET_SOURCE_DIR "/tests/support/hostile_files.py",
                                         (dir_ / "requests.txt").string()};
        if (tls) {
            const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
            const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                     "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                                     " >/dev/null 2>&1";
            ASSERT_EQ(std::system(make.c_str()), 0);
            argv.push_back(cert);
            argv.push_back(key);
            setenv("QUENNET_CA_BUNDLE", cert.c_str(), 1);
        }
        server_ = std::make_unique<test::Process>(argv, dir_, std::vector<std::string>{"PYTHONUNBUFFERED=1"});
        const std::vector<std::string> m = test::WaitForOutput(*server_, "port ([0-9]+)");
        ASSERT_FALSE(m.empty()) << server_->err();
        base_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + m[1];
    }
    ~HostileFilesTest() override { unsetenv("QUENNET_CA_BUNDLE"); }

    void Run() {
        scheduler().OnBnClickedStart();
        RunUntilIdle(60s);
    }
    std::string Reason(int32_t row) const { return Utf16ToUtf8(list_.StatusReason(row)); }
    // What is left in the destination, names only.
    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        if (fs::exists(Dest("")))
            for (const auto& e : fs::directory_iterator(Dest(""))) names.push_back(e.path().filename().string());
        return names;
    }

    std::unique_ptr<test::Process> server_;
    std::string base_;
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
    Run();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(Reason(0), "larger than listed");
    EXPECT_EQ(table_.State(1), kFailed);
    EXPECT_EQ(Reason(1), "HTTP 404");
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

}  // namespace

namespace {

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
