/*
 * Downloads from a loopback server into a scratch folder and checks what ends up in the file, in
 * the result and in the observer's reports. The fixture registers one route for each kind of
 * answer before it starts the server: whole, failing, redirecting, cut short, slow and stalled. A
 * Recorder passed to a download keeps the progress reports and can ask for an abort. The last
 * tests need no server and feed tables of header values to the two parsing functions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "../support/LoopbackServer.h"
#include "../support/ReadFile.h"
#include "UrlDownload.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

using quennet::test::ReadFile;

// Keeps every report in order and asks for an abort once `received` reaches abortAfter. With the
// default of -1 it never does.
class Recorder : public TransferObserver {
public:
    int32_t OnProgress(uint64_t received, uint64_t total) override {
        reports.push_back({received, total});
        // The sign is tested first because -1 cast to uint64_t would become the largest value. An
        // abortAfter of 0 would abort at the first report.
        return abortAfter >= 0 && received >= static_cast<uint64_t>(abortAfter) ? kAbortTransfer : 0;
    }
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    long long abortAfter = -1;
};

class UrlDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-dl-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        auto& s = server_.server();
        s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(300000, 'x') + "end", "application/octet-stream");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>not found</html>", "text/html");
        });
        s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("oops", "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
        s.Get("/nowhere", [](const httplib::Request&, httplib::Response& res) {
            // The status alone must make this a failure, as there is nowhere to go on to.
            res.status = 302;  // a redirect without a Location
            res.set_content("moved", "text/plain");
        });
        s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
            // Promises 1000 bytes, sends 100 and closes the connection.
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The first call comes at offset 0 and sends 100 bytes.
                                         // The second comes at offset 100 and gives up, so the
                                         // client is left 900 bytes short of the promised length.
                                         if (offset > 0) return false;
                                         sink.write(std::string(100, 'y').data(), 100);
                                         return true;
                                     });
        });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(400000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                         // 400000 bytes in parts of 20000 are 20 calls, and with
                                         // 50 ms of sleep in each the transfer lasts at least a
                                         // second.
                                         const size_t n = std::min<size_t>(20000, 400000 - offset);
                                         sink.write(std::string(n, 'z').data(), n);
                                         return true;
                                     });
        });
        s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write("a", 1);
                                             return true;
                                         }
                                         std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                         // Nothing is written after the first byte, so the
                                         // transfer stays open without data. Once the client has
                                         // gone, is_writable turns false and the handler ends,
                                         // which lets the server stop.
                                         return sink.is_writable();
                                     });
        });
        base_ = server_.Start();
    }
    void TearDown() override {
        server_.Stop();
        fs::remove_all(dir_);
    }
    std::string Target(const char* name) const { return (dir_ / name).string(); }

    test::LoopbackServer server_;
    std::string base_;
    fs::path dir_;
};

TEST_F(UrlDownloadTest, WholeBodyReplacesTheFile) {
    const std::string target = Target("out.bin");
    // The old content is 199997 bytes longer than the new, so a file that was overwritten without
    // being cut would keep a tail of 'o' and fail the comparison.
    std::ofstream(target) << std::string(500000, 'o');  // longer than the answer
    Recorder recorder;
    const DownloadResult r = DownloadUrlToFile(base_ + "/file", target, &recorder);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadFile(target), std::string(300000, 'x') + "end");
    ASSERT_FALSE(recorder.reports.empty());
    // The last report has to carry the final count, however recently another one was made.
    EXPECT_EQ(recorder.reports.back().first, 300003u);
    EXPECT_EQ(recorder.reports.back().second, 300003u);
}

TEST_F(UrlDownloadTest, FailuresAreFailures) {
    const struct {
        const char* path;
        // Given only where the text is fixed by the status. For "/short" the test asks merely that
        // there is some error text.
        const char* reason;  // empty: curl's own words
    } cases[] = {{"/missing", "HTTP 404"}, {"/broken", "HTTP 500"}, {"/nowhere", "HTTP 302"}, {"/short", ""}};
    for (const auto& c : cases) {
        const DownloadResult r = DownloadUrlToFile(base_ + c.path, Target("f"));
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_FALSE(r.error.empty()) << c.path;
        if (*c.reason != 0) {
            EXPECT_EQ(r.error, c.reason);
        }
    }
    // Nothing listens on this port any more: the reason is the system's.
    test::LoopbackServer gone;
    // Starting and stopping a server yields an address whose port was free a moment ago.
    const std::string address = gone.Start();
    gone.Stop();
    const DownloadResult refused = DownloadUrlToFile(address + "/file", Target("f"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Connection refused");
    // Only http and https.
    EXPECT_FALSE(DownloadUrlToFile("file:///etc/passwd", Target("f")).ok);
    // A file that cannot be created, and one that is a symbolic link.
    EXPECT_FALSE(DownloadUrlToFile(base_ + "/file", (dir_ / "no" / "such" / "dir").string()).ok);
    std::ofstream(Target("victim")) << "untouched";
    fs::create_symlink(Target("victim"), Target("link"));
    EXPECT_FALSE(DownloadUrlToFile(base_ + "/file", Target("link")).ok);
    // The refusal has to come before anything is written through the link, or the file behind it
    // would have changed.
    EXPECT_EQ(ReadFile(Target("victim")), "untouched");
}

// Options that differ from the defaults in the size limit alone.
DownloadOptions Limit(uint64_t bytes) {
    DownloadOptions options;
    options.maxBytes = bytes;
    return options;
}

TEST_F(UrlDownloadTest, AnswersBeyondTheLimitFail) {
    // With a Content-Length the answer is refused before its body; without
    // one (chunked), once the body passes the limit.
    server_.server().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            // `offset` counts the body bytes handed over so far, so the body ends after 30 calls
            // of 10000 bytes.
            if (offset >= 300000) {
                sink.done();
                return true;
            }
            return sink.write(std::string(10000, 'c').data(), 10000);
        });
    });
    for (const char* path : {"/file", "/chunked"}) {
        const DownloadResult r = DownloadUrlToFile(base_ + path, Target("limited"), nullptr, Limit(100000));
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.error, "the answer is larger than 100000 bytes") << path;
        // Ten chunks fill the limit of 100000 exactly and the eleventh passes it. None of the
        // excess may reach the file.
        EXPECT_LE(fs::file_size(Target("limited")), 100000u) << path;
    }
    // The limit is inclusive: a body of exactly 300003 bytes is accepted.
    EXPECT_TRUE(DownloadUrlToFile(base_ + "/file", Target("limited"), nullptr, Limit(300003)).ok);
}

TEST_F(UrlDownloadTest, WriteErrorsSayWhy) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // This device opens normally and fails each write for lack of space, so the error has to come
    // from writing and carry the system's text.
    const DownloadResult r = DownloadUrlToFile(base_ + "/file", "/dev/full");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No space left on device");
}

TEST_F(UrlDownloadTest, RedirectsAreFollowed) {
    const DownloadResult r = DownloadUrlToFile(base_ + "/moved", Target("r"));
    ASSERT_TRUE(r.ok) << r.error;
    // The size is that of "/file", which shows that the body of the redirect itself is not in the
    // target.
    EXPECT_EQ(ReadFile(Target("r")).size(), 300003u);
}

// A server that keeps connections alive and answers /port with the client's
// port, which tells the connections apart.
std::string StartPortServer(test::LoopbackServer& server) {
    server.server().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    return server.Start(1);
}

TEST_F(UrlDownloadTest, ConnectionsAreKeptUnlessOneOfItsOwnIsAskedFor) {
    test::LoopbackServer keeping;
    const std::string base = StartPortServer(keeping);
    // Downloads the client's port number and returns it as text. Two equal answers mean that both
    // requests came over the same connection.
    auto port = [&](bool newConnection) {
        DownloadOptions options;
        options.newConnection = newConnection;
        const DownloadResult r = DownloadUrlToFile(base + "/port", Target("port"), nullptr, options);
        EXPECT_TRUE(r.ok) << r.error;
        return ReadFile(Target("port"));
    };
    const std::string first = port(false);
    EXPECT_EQ(port(false), first);  // the kept-alive connection
    const std::string own = port(true);
    EXPECT_NE(own, first);
    // An empty answer would also differ from `first`, so it is ruled out separately.
    EXPECT_FALSE(own.empty());
}

TEST_F(UrlDownloadTest, ReportsAreSpacedAndAbortEndsTheTransfer) {
    Recorder recorder;
    const auto started = std::chrono::steady_clock::now();
    const DownloadResult r = DownloadUrlToFile(base_ + "/slow", Target("s"), &recorder);
    // Taken around the whole call, so it is never shorter than the time in which reports could be
    // made.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(r.ok) << r.error;
    // At least a second of transfer: at most one report a tenth of a second, plus the last.
    EXPECT_GE(recorder.reports.size(), 3u);
    // For 1050 ms this allows 1050 / 100 + 2 = 12 reports: one at the start, ten more at tenths of
    // a second and the last one.
    EXPECT_LE(recorder.reports.size(), static_cast<size_t>(elapsed.count() / 100 + 2));
    for (size_t i = 1; i < recorder.reports.size(); ++i)
        EXPECT_GE(recorder.reports[i].first, recorder.reports[i - 1].first);
    // As in the whole-body test, the final count must be reported even when it falls inside a
    // tenth of a second.
    EXPECT_EQ(recorder.reports.back().first, 400000u);

    Recorder aborter;
    // A quarter of the body. The remaining 300000 bytes need about 15 more calls of 50 ms, which
    // leaves time for a report to come before the end.
    aborter.abortAfter = 100000;
    const DownloadResult aborted = DownloadUrlToFile(base_ + "/slow", Target("a"), &aborter);
    EXPECT_FALSE(aborted.ok);
    EXPECT_EQ(aborted.error, "aborted");
    EXPECT_LT(aborter.reports.back().first, 400000u);
}

// After its one byte the server only waits, so the transfer would not finish by itself. The
// observer's abort has to take effect without further data arriving.
TEST_F(UrlDownloadTest, AbortIsHonouredDuringAStall) {
    Recorder aborter;
    aborter.abortAfter = 1;  // abort at the first report that has the one byte
    const DownloadResult r = DownloadUrlToFile(base_ + "/stall", Target("st"), &aborter);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "aborted");
}

}  // namespace

namespace {

// A Content-Range says where a resumed part goes: only its plain form counts.
TEST(ContentRangeTest, OnlyThePlainFormIsRead) {
    const struct {
        const char* text;
        bool read;
        // A total of 0 stands for an unknown size, written as '*' in the header. The third case
        // sits at the top of the range: last is 2^64 - 2 and total 2^64 - 1.
        uint64_t first, last, total;
    } cases[] = {
        {"bytes 0-99/100", true, 0, 99, 100},
        {"bytes 5-9/*", true, 5, 9, 0},
        {"bytes 0-18446744073709551614/18446744073709551615", true, 0, 18446744073709551614u, 18446744073709551615u},
        {"bytes 0- 5/10", false, 0, 0, 0},   // blanks, signs and minus signs are no digits
        {"bytes +0-5/10", false, 0, 0, 0},
        {"bytes -0-5/10", false, 0, 0, 0},
        {"bytes 0-5/ 10", false, 0, 0, 0},
        {"bytes 0-5/10 ", false, 0, 0, 0},   // nothing after the size
        {"bytes 0-5/10x", false, 0, 0, 0},
        {"bytes 0-5/*x", false, 0, 0, 0},
        {"bytes 0-18446744073709551616/*", false, 0, 0, 0},  // beyond 64 bits
        {"bytes 6-5/10", false, 0, 0, 0},    // backwards
        {"bytes 0-10/10", false, 0, 0, 0},   // past the end
        {"bytes */10", false, 0, 0, 0},
        {"Bytes 0-5/10", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // No case expects 7, so a value that the parser leaves unset shows up as a mismatch.
        uint64_t first = 7, last = 7, total = 7;
        EXPECT_EQ(ParseContentRange(c.text, first, last, total), c.read) << c.text;
        // After a refusal the three values are not looked at, and callers should not rely on them
        // either.
        if (c.read) {
            // Compared as one vector, so a failure prints all three numbers together.
            EXPECT_EQ(std::vector<uint64_t>({first, last, total}), std::vector<uint64_t>({c.first, c.last, c.total})) << c.text;
        }
    }
}

// The realm must be found as a whole parameter name, in any case of letters, and outside quoted
// strings: the Digest case hides a false realm inside its nonce, and "myrealm" does not count.
// Backslash escapes are undone, and a quote that is never closed runs to the end. No realm and an
// empty realm both give an empty string.
TEST(ChallengeRealmTest, TheFirstRealmOfTheChallenges) {
    const struct {
        const char* value;
        const char* realm;
    } cases[] = {
        {"Basic realm=\"Private files\"", "Private files"},
        {"Basic realm=\"Private files\", charset=\"UTF-8\"", "Private files"},
        {"Digest nonce=\"realm=\\\"no\\\", x\", REALM = \"Digest's \\\"own\\\"\", qop=\"auth\"", "Digest's \"own\""},
        {"Basic realm=files", "files"},
        {"Bearer abc==, Basic realm=\"second\"", "second"},  // a token68 first
        {"Basic realm=\"\"", ""},
        {"Basic realm=\"cut", "cut"},
        {"Basic", ""},
        {"Basic myrealm=\"no\"", ""},
        {"Negotiate", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ChallengeRealm(c.value), c.realm) << c.value;
}

}  // namespace
