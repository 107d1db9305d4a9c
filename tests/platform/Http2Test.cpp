// How requests share connections, by the access log of nginx over TLS: one
// multiplexed connection where ALPN gives HTTP/2, at most eight a host over
// HTTP/1.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/ChildProcess.h"
#include "../support/Http2Servers.h"
#include "../support/LoopbackServer.h"
#include "../support/ReadFile.h"
#include "../support/ScopedEnv.h"
#include "UrlDownload.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

struct LogFacts {
    std::set<std::string> connections;
    std::set<std::string> protocols;
    int requests = 0;
};

// Lines: CONNECTION PROTOCOL STATUS "REQUEST LINE".
LogFacts ReadLog(const std::string& log) {
    LogFacts facts;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string connection, protocol;
        fields >> connection >> protocol;
        facts.connections.insert(connection);
        facts.protocols.insert(protocol);
        ++facts.requests;
    }
    return facts;
}

class UrlDownloadHttp2Test : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-h2-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // Five folders of twenty small files.
        for (int f = 0; f < 5; ++f) {
            fs::create_directories(dir_ / "tree" / std::to_string(f));
            for (int i = 0; i < 20; ++i)
                std::ofstream(dir_ / "tree" / std::to_string(f) / (std::to_string(i) + ".txt")) << f << "/" << i;
        }
        fs::create_directories(dir_ / "logs");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(UrlDownloadHttp2Test, TransfersOfManyThreadsShareOneConnectionOverHttp2) {
    test::TlsNginxServer nginx(dir_ / "tree", true);
    ASSERT_TRUE(nginx.started()) << nginx.error();
    test::ScopedEnv ca("QUENNET_CA_BUNDLE", nginx.certificate().string());
    constexpr int kThreads = 20;
    std::vector<DownloadResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const std::string name = std::to_string(i % 5) + "/" + std::to_string(i) + ".txt";
            results[i] = DownloadUrlToFile(nginx.base() + "/dav/" + name, (dir_ / std::to_string(i)).string());
        });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(results[i].ok) << i << ": " << results[i].error;
        EXPECT_EQ(test::ReadFile((dir_ / std::to_string(i)).string()), std::to_string(i % 5) + "/" + std::to_string(i));
    }
    const LogFacts facts = ReadLog(nginx.accessLog(kThreads));
    EXPECT_EQ(facts.requests, kThreads);
    EXPECT_EQ(facts.protocols, std::set<std::string>({"HTTP/2.0"}));
    EXPECT_EQ(facts.connections.size(), 1u);
}

// A file whose size is known to be large goes over HTTP/1.1 on a connection
// of its own (kept alive for the next large one); small ones and those of
// unknown size share the HTTP/2 one.
TEST_F(UrlDownloadHttp2Test, LargeFilesGetConnectionsOfTheirOwn) {
    fs::create_directories(dir_ / "tree" / "large");
    for (int i = 0; i < 3; ++i) std::ofstream(dir_ / "tree" / "large" / std::to_string(i)) << std::string(40000, 'L');
    test::TlsNginxServer nginx(dir_ / "tree", true);
    ASSERT_TRUE(nginx.started()) << nginx.error();
    test::ScopedEnv ca("QUENNET_CA_BUNDLE", nginx.certificate().string());
    const struct {
        const char* path;
        uint64_t fileBytes;
        bool large;  // over HTTP/1.1, not on the shared connection
    } cases[] = {{"0/1.txt", 3, false},      {"large/0", 40000, true}, {"large/1", 0, false},
                 {"large/2", 40000, true}, {"1/1.txt", 0, false}};
    std::string shared;  // the HTTP/2 connection
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DownloadOptions options;
        options.fileBytes = c.fileBytes;
        const DownloadResult r = DownloadUrlToFile(nginx.base() + "/dav/" + c.path, (dir_ / "out").string(), nullptr, options);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.http2, !c.large);
        EXPECT_EQ(test::ReadFile((dir_ / "out").string()).size(), c.path[0] == 'l' ? 40000u : 3u);
        const std::string log = nginx.accessLog(static_cast<size_t>(&c - cases) + 1);
        const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
        EXPECT_NE(last.find(c.path), std::string::npos) << last;
        const LogFacts facts = ReadLog(last);
        EXPECT_EQ(facts.protocols, std::set<std::string>({c.large ? "HTTP/1.1" : "HTTP/2.0"})) << last;
        const std::string connection = *facts.connections.begin();
        if (shared.empty()) shared = connection;
        EXPECT_EQ(connection == shared, !c.large) << log;
    }
}

// Stops after the given bytes, noting each report.
class StopAfter : public TransferObserver {
public:
    explicit StopAfter(uint64_t bytes) : bytes_(bytes) {}
    int32_t OnProgress(uint64_t received, uint64_t) override {
        last = received;
        return received >= bytes_ ? kAbortTransfer : 0;
    }
    uint64_t last = 0;

private:
    uint64_t bytes_;
};

// A capped transfer waits as a paused stream, and the abort code ends it,
// while another stream of the same connection goes on to its end.
TEST_F(UrlDownloadHttp2Test, AbortEndsOneStreamOfAMultiplexedConnection) {
    std::ofstream(dir_ / "tree" / "big") << std::string(3000000, 'b');
    test::TlsNginxServer nginx(dir_ / "tree", true);
    ASSERT_TRUE(nginx.started()) << nginx.error();
    test::ScopedEnv ca("QUENNET_CA_BUNDLE", nginx.certificate().string());
    DownloadResult capped, other;
    StopAfter stop(300000);
    std::thread first([&] {
        DownloadOptions options;
        options.maxBytesPerSecond = 1000000;  // three seconds for the whole file
        capped = DownloadUrlToFile(nginx.base() + "/dav/big", (dir_ / "big").string(), &stop, options);
    });
    std::thread second([&] {
        DownloadOptions options;
        options.maxBytesPerSecond = 2000000;
        other = DownloadUrlToFile(nginx.base() + "/dav/big", (dir_ / "other").string(), nullptr, options);
    });
    first.join();
    second.join();
    EXPECT_FALSE(capped.ok);
    EXPECT_EQ(capped.error, "aborted");
    EXPECT_GE(stop.last, 300000u);
    EXPECT_LT(stop.last, 3000000u);
    ASSERT_TRUE(other.ok) << other.error;
    EXPECT_EQ(fs::file_size(dir_ / "other"), 3000000u);
    const LogFacts facts = ReadLog(nginx.accessLog(2));
    EXPECT_EQ(facts.protocols, std::set<std::string>({"HTTP/2.0"}));
    EXPECT_EQ(facts.connections.size(), 1u);
}

// quennet-cli get lists while it downloads: its listing requests and its
// files go out on one connection where the server speaks HTTP/2 (WebDAV);
// a server that speaks HTTP/1.1 only serves it as before.
TEST_F(UrlDownloadHttp2Test, ARunRidesOneConnectionOverHttp2) {
    const struct {
        const char* name;
        bool http2;
        const char* protocol;
    } cases[] = {{"HTTP/2", true, "HTTP/2.0"}, {"HTTP/1.1 only", false, "HTTP/1.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TlsNginxServer nginx(dir_ / "tree", c.http2);
        ASSERT_TRUE(nginx.started()) << nginx.error();
        const fs::path to = dir_ / (std::string("dest-") + (c.http2 ? "2" : "1"));
        for (const char* kind : {"/html/", "/dav/"}) {
            SCOPED_TRACE(kind);
            fs::remove_all(to);
            const size_t before = nginx.accessLog().size();
            test::Process get({QUENNET_CLI, "get", nginx.base() + kind, "--to", to.string(), "--parallel", "16"},
                              dir_ / "logs",
                              {"XDG_RUNTIME_DIR=" + dir_.string(), "QUENNET_CA_BUNDLE=" + nginx.certificate().string()});
            ASSERT_EQ(get.Wait(), 0) << get.out() << get.err();
            for (int f = 0; f < 5; ++f)
                EXPECT_EQ(test::ReadFile(to / std::to_string(f) / "19.txt"), std::to_string(f) + "/19");
            // Every file, and every folder at least once.
            std::string log = nginx.accessLog();
            for (int i = 0; i < 50 && log.size() == before; ++i) log = nginx.accessLog();
            // nginx's index pages over HTTP/2 say no size: each is asked again
            // over HTTP/1.1 on a connection of its own (UrlDownloadCutAnswerTest).
            std::istringstream all(nginx.accessLog(std::count(log.begin(), log.end(), '\n')).substr(before));
            std::string kept;
            int pagesAgain = 0;
            for (std::string line; std::getline(all, line);) {
                if (c.http2 && line.find(" HTTP/1.1 200 \"GET /html/") != std::string::npos &&
                    line.find("/ HTTP/1.1\"") != std::string::npos) {
                    ++pagesAgain;
                    continue;
                }
                kept += line + "\n";
            }
            EXPECT_EQ(pagesAgain, c.http2 && kind[1] == 'h' ? 6 : 0);
            const LogFacts facts = ReadLog(kept);
            EXPECT_GE(facts.requests + pagesAgain, 106);
            EXPECT_EQ(facts.protocols, std::set<std::string>({c.protocol}));
            // While an index page is asked again, libcurl 7.88 opens new HTTP/2
            // connections rather than wait for the shared one: only the WebDAV
            // run keeps to one.
            if (c.http2 && kind[1] == 'd') {
                EXPECT_EQ(facts.connections.size(), 1u) << nginx.accessLog().substr(before);
            }
        }
    }
}

// Over HTTP/1.1 a connection carries one request at a time: ten at once to
// one host go out on connections of their own (callers bound how many they
// ask for at once), which are kept alive and serve the next ten.
TEST(UrlDownloadHostConnectionsTest, ConnectionsOverHttp1AreKeptForTheNextRequests) {
    test::LoopbackServer server;
    std::mutex mutex;
    int running = 0, most = 0;
    std::set<int> ports;
    server.server().Get("/slow", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            most = std::max(most, ++running);
            ports.insert(req.remote_port);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
        }
        res.set_content("slow", "text/plain");
    });
    const std::string base = server.Start(10);  // kept alive between the rounds, however slow the build
    const fs::path dir = fs::temp_directory_path() / ("quennet-host-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr int kThreads = 10;
    for (int round = 0; round < 2; ++round) {
        std::vector<DownloadResult> results(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back(
                [&, i] { results[i] = DownloadUrlToFile(base + "/slow", (dir / std::to_string(i)).string()); });
        for (std::thread& thread : threads) thread.join();
        for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(results[i].ok) << i << ": " << results[i].error;
    }
    EXPECT_LE(most, kThreads);
    EXPECT_LE(ports.size(), static_cast<size_t>(kThreads));
    server.Stop();
    fs::remove_all(dir);
}

}  // namespace
