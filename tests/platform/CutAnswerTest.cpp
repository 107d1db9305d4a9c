// An HTTP/2 answer cut off early is never taken for a whole one
// (tests/support/h2_reset.py resets its streams).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/ChildProcess.h"
#include "../support/ReadFile.h"
#include "../support/ScopedEnv.h"
#include "UrlDownload.h"

using namespace quennet;
namespace fs = std::filesystem;

namespace {

TEST(UrlDownloadCutAnswerTest, AnHttp2AnswerWithoutASizeIsAskedAgainOverHttp1) {
    const fs::path dir = fs::temp_directory_path() / ("quennet-cut-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    test::Process openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days",
                           "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                          dir);
    ASSERT_EQ(openssl.Wait(), 0) << openssl.err();
    fs::create_directories(dir / "server");
    test::Process server({"/usr/bin/python3", QUENNET_SOURCE_DIR "/tests/support/h2_reset.py", (dir / "cert.pem").string(),
                          (dir / "key.pem").string()},
                         dir / "server", {"PYTHONUNBUFFERED=1"});
    const std::vector<std::string> m = test::WaitForOutput(server, "port ([0-9]+)");
    ASSERT_FALSE(m.empty()) << server.err();
    const std::string base = "https://127.0.0.1:" + m[1];
    test::ScopedEnv ca("QUENNET_CA_BUNDLE", (dir / "cert.pem").string());
    const struct {
        const char* path;
        bool ok;          // with all 1000 bytes
        const char* log;  // the requests the server saw
    } cases[] = {
        // libcurl 7.88 calls a reset stream without a size complete: asked again over HTTP/1.1.
        {"/cut", true, "h2 /cut\nhttp/1.1 /cut\n"},
        // An answer of no size that did end cannot be told from a cut one.
        {"/whole", true, "h2 /whole\nhttp/1.1 /whole\n"},
        // With a size, the cut shows.
        {"/cut-sized", false, "h2 /cut-sized\n"},
        {"/cut-close", false, "h2 /cut-close\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t before = server.err().size();
        const DownloadResult r = DownloadUrlToFile(base + c.path, (dir / "out").string());
        EXPECT_EQ(r.ok, c.ok) << r.error;
        if (c.ok) {
            EXPECT_EQ(test::ReadFile((dir / "out").string()), std::string(1000, 'w'));
        } else {
            EXPECT_FALSE(r.error.empty());
            EXPECT_TRUE(r.transient);
        }
        EXPECT_EQ(server.err().substr(before), c.log);
    }
    fs::remove_all(dir);
}

}  // namespace
