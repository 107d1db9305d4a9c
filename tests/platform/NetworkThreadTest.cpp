/*
 * Checks that curl is used from one thread while observers are still called on the threads that
 * asked for the transfers. The first test sets an option on a curl handle from the test's own
 * thread and expects the process to die. The second starts eight downloads at once from a loopback
 * server, then compares the ids each observer noted with the id of its caller. Results, ids and
 * observers lie in vectors that the test reads only after joining the callers.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../support/LoopbackServer.h"
#include "../support/ReadFile.h"
#include "NetworkThread.h"
#include "UrlDownload.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

// Notes the thread of every call it gets.
class ThreadRecorder : public TransferObserver {
public:
    int32_t OnProgress(uint64_t, uint64_t) override {
        threads.push_back(std::this_thread::get_id());
        return 0;
    }
    void OnBodyStart(const std::string&, bool) override { threads.push_back(std::this_thread::get_id()); }
    uint64_t MaxBytesPerSecond() override {
        threads.push_back(std::this_thread::get_id());
        return 0;
    }
    // No lock guards this vector. The calls must all come from the one caller, and the test reads
    // it after the join.
    std::vector<std::thread::id> threads;
};

TEST(UrlDownloadNetworkThreadTest, ACurlCallOffTheNetworkThreadStopsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is made in debug builds only";
#else
    // This style runs the death test in a freshly started copy of the program, because a plain
    // fork is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CURL* easy = curl_easy_init();
            SetOption(easy, CURLOPT_URL, "http://127.0.0.1/");
        },
        "outside the network thread");
#endif
}

// Transfers of many threads at once all run on the network thread, and each
// caller hears of its own on its own thread.
TEST(UrlDownloadNetworkThreadTest, ReportsReachEachCallerOnItsOwnThread) {
    test::LoopbackServer server;
    server.server().Get(R"(/file/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const size_t n = std::stoul(req.matches[1]);
        // Size and letter both depend on n, so bytes that reach the wrong caller show up in the
        // comparison.
        res.set_content_provider(200000 + n, "application/octet-stream",
                                 [n](size_t offset, size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                     // For n = 3 this gives ten parts of 20000 bytes and a last
                                     // one of 3. With the 30 ms waits each body takes at least 0.3
                                     // s, long enough for the transfers to overlap.
                                     const size_t part = std::min<size_t>(20000, 200000 + n - offset);
                                     sink.write(std::string(part, static_cast<char>('a' + n)).data(), part);
                                     return true;
                                 });
    });
    const std::string base = server.Start();
    const fs::path dir = fs::temp_directory_path() / ("quennet-nt-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr int kCallers = 8;
    // Sized before the threads start, so that &recorders[i] stays valid and each thread writes
    // only its own slots.
    std::vector<ThreadRecorder> recorders(kCallers);
    std::vector<std::thread::id> callers(kCallers);
    std::vector<DownloadResult> results(kCallers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&, i] {
            callers[i] = std::this_thread::get_id();
            results[i] = DownloadUrlToFile(base + "/file/" + std::to_string(i), (dir / std::to_string(i)).string(),
                                           &recorders[i]);
        });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kCallers; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i].ok) << results[i].error;
        EXPECT_EQ(test::ReadFile((dir / std::to_string(i)).string()),
                  std::string(200000 + static_cast<size_t>(i), static_cast<char>('a' + i)));
        EXPECT_GE(recorders[i].threads.size(), 3u);  // body start, rate shares, reports
        for (std::thread::id id : recorders[i].threads) EXPECT_EQ(id, callers[i]);
    }
    server.Stop();
    fs::remove_all(dir);
}

}  // namespace
