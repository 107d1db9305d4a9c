// Transfers that continue, try again and check what they received, against
// real servers on 127.0.0.1: the sample service (ranges and validators),
// python's http.server (validators, no ranges) and canned answers.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>

#include "../support/ChildProcess.h"
#include "../support/LoopbackServer.h"
#include "../support/ReadFile.h"
#include "EngineFixture.h"
#include "Utf8.h"

using namespace quennet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test::Process;
using test::ReadFile;

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class TransferTest : public test::EngineFixture {
protected:
    TransferTest() : EngineFixture("quennet-transfer-") { fs::create_directories(dir_ / "share"); }

    // The sample service over dir_/share, logging its requests; returns its base address.
    std::string StartShare(const std::string& rate) {
        fs::create_directories(dir_ / "logs");
        share_ = std::make_unique<Process>(std::vector<std::string>{QUENNET_SHARE_SERVER, "--root", (dir_ / "share").string(),
                                                                    "--port", "0", "--rate", rate, "--log"},
                                           dir_ / "logs");
        std::smatch m;
        for (int i = 0; i < 500; ++i) {
            const std::string out = share_->out();
            if (std::regex_search(out, m, std::regex("base address: (\\S+)\n"))) return m[1];
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the share server did not start";
        return {};
    }
    // The address of a file of the share's top folder, from its listing.
    std::u16string ShareFile(const std::string& base, const std::string& name) {
        httplib::Client client(base);
        const auto listing = client.Get("/items/CBF29CE484222325!733");
        std::smatch m;
        const std::regex item("<ResourceID>([^<]*)</ResourceID>\\s*<RelationshipName>" + name + "<");
        EXPECT_TRUE(listing && std::regex_search(listing->body, m, item)) << name;
        return Utf8ToUtf16(base + "/items/" + m[1].str());
    }
    void WaitForBytes(const fs::path& file, uintmax_t bytes) {
        for (int i = 0; i < 1000; ++i) {
            std::error_code ec;
            if (fs::file_size(file, ec) >= bytes && !ec) return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << file << " did not grow to " << bytes;
    }

    std::unique_ptr<Process> share_;
};

TEST_F(TransferTest, StopAndStartContinuesThePart) {
    const std::string data = RandomBytes(3 << 20, 1);
    std::ofstream(dir_ / "share" / "big.bin", std::ios::binary) << data;
    const std::string base = StartShare("2000000");
    AddRow(ShareFile(base, "big.bin"), u"big.bin");
    scheduler().OnBnClickedStart();
    scheduler().OnTimer(kSchedulerTimerId);
    WaitForBytes(Dest("big.bin.tmp"), 1 << 20);
    // While it runs, the part already carries what a later run needs to
    // continue it, should this one end without a word (a crash, a kill).
    char validator[256] = {};
    EXPECT_GT(getxattr(Dest("big.bin.tmp").c_str(), "user.quennet.validator", validator, sizeof validator - 1), 0);
    EXPECT_EQ(validator[0], '"');
    scheduler().OnBnClickedStop();
    scheduler().WaitForWorkers();
    const uintmax_t part = fs::file_size(Dest("big.bin.tmp"));
    ASSERT_LT(part, data.size());

    scheduler().OnBnClickedStart();
    RunUntilIdle();
    ASSERT_EQ(table_.State(0), kCompleted) << Utf16ToUtf8(list_.StatusReason(0));
    EXPECT_EQ(ReadFile(Dest("big.bin")), data);
    EXPECT_FALSE(fs::exists(Dest("big.bin.tmp")));
    // The second request asked for the rest only, guarded by the validator.
    const std::string log = share_->err();
    EXPECT_TRUE(std::regex_search(log, std::regex("GET /items/\\S+ Range: bytes=[1-9][0-9]*- If-Range: \"")))
        << log;
}

TEST_F(TransferTest, ThreadsOfOneFileEachShareConnections) {
    // The window's way: a new thread for every file (here handed out as soon
    // as one ends); their transfers ride on the pool's kept-alive connections.
    // Workers that go on keep a connection each to themselves.
    for (int i = 0; i < 30; ++i) std::ofstream(dir_ / "share" / ("f" + std::to_string(i) + ".txt")) << i;
    const std::string base = StartShare("0");
    std::vector<std::u16string> addresses;
    for (int i = 0; i < 30; ++i) addresses.push_back(ShareFile(base, "f" + std::to_string(i) + "[.]txt"));
    auto connections = [&] {
        const std::string log = share_->err();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("connection ", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    for (const bool goOn : {false, true}) {
        SCOPED_TRACE(goOn ? "workers go on" : "a thread a file");
        fs::remove_all(destination_);
        scheduler_.reset();
        table_.Clear();
        for (int i = 0; i < 30; ++i) AddRow(addresses[static_cast<size_t>(i)], u"f" + Utf8ToUtf16(std::to_string(i)) + u".txt");
        const size_t before = connections();  // the test's own listing requests, the first round's
        std::atomic<int> ended{0};
        scheduler().SetWorkerEndedCallback([&] { ++ended; });
        scheduler().SetWorkersGoOn(goOn);
        scheduler().OnBnClickedStart();
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (scheduler().Busy()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            scheduler().HandOut();
            std::this_thread::sleep_for(1ms);
        }
        for (int i = 0; i < 30; ++i) EXPECT_EQ(ReadFile(Dest(("f" + std::to_string(i) + ".txt").c_str())), std::to_string(i));
        EXPECT_EQ(ended.load(), goOn ? 2 : 30);
        // Two transfers at a time: at most two new connections in each round.
        EXPECT_LE(connections() - before, 2u) << share_->err();
    }
}

TEST_F(TransferTest, AChangedFileIsFetchedWhole) {
    std::ofstream(dir_ / "share" / "f.bin", std::ios::binary) << RandomBytes(3 << 20, 2);
    const std::string base = StartShare("2000000");
    AddRow(ShareFile(base, "f.bin"), u"f.bin");
    scheduler().OnBnClickedStart();
    scheduler().OnTimer(kSchedulerTimerId);
    WaitForBytes(Dest("f.bin.tmp"), 1 << 20);
    scheduler().OnBnClickedStop();
    scheduler().WaitForWorkers();
    // The server's file changes meanwhile: its validator with it.
    const std::string changed = RandomBytes(3 << 20, 3);
    std::ofstream(dir_ / "share" / "f.bin", std::ios::binary | std::ios::trunc) << changed;
    fs::last_write_time(dir_ / "share" / "f.bin", fs::file_time_type::clock::now() + 10s);
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    ASSERT_EQ(table_.State(0), kCompleted);
    EXPECT_EQ(ReadFile(Dest("f.bin")), changed);
}

TEST_F(TransferTest, AServerThatIgnoresRangesGivesTheWholeFile) {
    // python's http.server sends Last-Modified but answers every Range with the whole file.
    const std::string data = RandomBytes(200000, 4);
    std::ofstream(dir_ / "share" / "p.bin", std::ios::binary) << data;
    fs::create_directories(dir_ / "logs");
    Process python({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                    (dir_ / "share").string(), "0"},
                   dir_ / "logs", {"PYTHONUNBUFFERED=1"});
    const std::vector<std::string> m = test::WaitForOutput(python, "port ([0-9]+)");
    ASSERT_FALSE(m.empty()) << python.out() + python.err();
    const std::string address = "http://127.0.0.1:" + m[1] + "/p.bin";
    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    const auto head = client.Head("/p.bin");
    ASSERT_TRUE(head);
    const std::string modified = head->get_header_value("Last-Modified");
    ASSERT_FALSE(modified.empty());
    // A part of ours from an earlier run, with wrong bytes to make sure none survive.
    fs::create_directories(Dest(""));
    std::ofstream(Dest("p.bin.tmp"), std::ios::binary) << std::string(50000, 'x');
    const int fd = ::open(Dest("p.bin.tmp").c_str(), O_RDWR);
    ASSERT_EQ(::fsetxattr(fd, "user.quennet.address", address.data(), address.size(), 0), 0);
    ASSERT_EQ(::fsetxattr(fd, "user.quennet.validator", modified.data(), modified.size(), 0), 0);
    ::close(fd);
    AddRow(Utf8ToUtf16(address), u"p.bin");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    ASSERT_EQ(table_.State(0), kCompleted) << Utf16ToUtf8(list_.StatusReason(0));
    EXPECT_EQ(ReadFile(Dest("p.bin")), data);
}

TEST_F(TransferTest, PartsThatAreNotOursAreNeverContinued) {
    std::ofstream(dir_ / "share" / "a.txt") << "fresh content";
    const std::string base = StartShare("0");
    const std::u16string address = ShareFile(base, "a.txt");
    fs::create_directories(Dest(""));
    std::ofstream(Dest("a.txt.tmp")) << "someone else's";  // no notes: not ours
    AddRow(address, u"a.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(ReadFile(Dest("a.txt")), "fresh content");
    EXPECT_EQ(ReadFile(Dest("a.txt.tmp")), "someone else's");
}

// Answers from a script, one per request, then the file.
class FlakyServer {
public:
    explicit FlakyServer(std::vector<std::pair<int, std::string>> failures) : failures_(std::move(failures)) {
        server_.server().Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            const size_t n = requests_.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                times_.push_back(std::chrono::steady_clock::now());
            }
            if (n < failures_.size() || always_) {
                const auto& f = failures_[std::min(n, failures_.size() - 1)];
                res.status = f.first;
                if (!f.second.empty()) res.set_header("Retry-After", f.second);
                return;
            }
            res.set_content("the file", "application/octet-stream");
        });
        base_ = server_.Start();
    }
    std::u16string Address() const { return Utf8ToUtf16(base_ + "/file"); }
    size_t requests() const { return requests_.load(); }
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }
    bool always_ = false;

private:
    std::vector<std::pair<int, std::string>> failures_;
    test::LoopbackServer server_;
    std::string base_;
    std::atomic<size_t> requests_{0};
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

TEST_F(TransferTest, TransientFailuresAreTriedAgain) {
    FlakyServer server({{503, "2"}, {429, ""}});
    AddRow(server.Address(), u"file.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(0), kCompleted);
    EXPECT_EQ(ReadFile(Dest("file.txt")), "the file");
    ASSERT_EQ(server.requests(), 3u);
    const auto t = server.times();
    EXPECT_GE(t[1] - t[0], 1900ms);  // the server's Retry-After
    EXPECT_GE(t[2] - t[1], 1900ms);  // the second pause
}

TEST_F(TransferTest, PermanentFailuresAndTheLastTry) {
    FlakyServer notFound({{404, ""}});
    FlakyServer broken({{500, ""}});
    broken.always_ = true;
    AddRow(notFound.Address(), u"gone.txt");
    AddRow(broken.Address(), u"broken.txt");
    scheduler().OnBnClickedStart();
    RunUntilIdle(60s);
    EXPECT_EQ(notFound.requests(), 1u);  // a 404 is not tried again
    EXPECT_EQ(broken.requests(), 4u);    // the try and three more
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(list_.CellText(i, kColumnStatus), u"Error");
    EXPECT_EQ(list_.StatusReason(0), u"HTTP 404");
    EXPECT_EQ(list_.StatusReason(1), u"HTTP 500");
}

TEST_F(TransferTest, StopEndsAPauseAtOnce) {
    // The server's Retry-After, and the pause of the third try, which the server leaves to the worker.
    struct Case {
        std::vector<std::pair<int, std::string>> answers;
        size_t requestsBeforeThePause;
        std::chrono::seconds pause;
    };
    const Case cases[] = {{{{503, "60"}}, 1, 60s}, {{{503, ""}, {503, ""}, {503, ""}}, 3, 4s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause.count());
        FlakyServer server(c.answers);
        table_.Clear();
        AddRow(server.Address(), u"file.txt");
        const uint64_t cutBefore = stop_.token().waitsCut();
        scheduler().OnBnClickedStart();
        scheduler().OnTimer(kSchedulerTimerId);
        // In the pause: the worker waits on the run's token.
        for (int i = 0; i < 1000 && !(server.requests() == c.requestsBeforeThePause && stop_.token().waiting() == 1);
             ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(stop_.token().waiting(), 1);
        const auto stop = std::chrono::steady_clock::now();
        scheduler().OnBnClickedStop();
        scheduler().WaitForWorkers();
        EXPECT_EQ(stop_.token().waitsCut(), cutBefore + 1);  // Stop woke it
        EXPECT_LT(std::chrono::steady_clock::now() - stop, c.pause / 2);
        EXPECT_EQ(table_.State(0), kFailed);
        EXPECT_EQ(list_.CellText(0, kColumnStatus), u"Cancel");
        EXPECT_EQ(server.requests(), c.requestsBeforeThePause);
    }
}

TEST_F(TransferTest, AFileOfAnotherSizeIsNoFinishedFile) {
    std::ofstream(dir_ / "share" / "s.txt") << "twelve bytes";
    const std::string base = StartShare("0");
    AddRow(ShareFile(base, "s.txt"), u"s.txt", true, 13);  // the listing said 13
    AddRow(ShareFile(base, "s.txt"), u"t.txt", true, 12);
    scheduler().OnBnClickedStart();
    RunUntilIdle();
    EXPECT_EQ(table_.State(0), kFailed);
    EXPECT_EQ(list_.StatusReason(0), u"size differs");
    EXPECT_FALSE(fs::exists(Dest("s.txt")));
    EXPECT_EQ(ReadFile(Dest("s.txt.tmp")), "twelve bytes");  // kept under its temporary name
    EXPECT_EQ(table_.State(1), kCompleted);
}

}  // namespace
