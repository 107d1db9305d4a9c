// Where credentials go when a redirect leads elsewhere: only to the origin
// they were given for (scheme, host and port), whether the caller gave them
// or ~/.netrc did. Against a small python server of the test's own that asks
// for credentials and then redirects (tests/support/auth_redirects.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "../support/ChildProcess.h"
#include "../support/ScopedEnv.h"
#include "UrlDownload.h"

using namespace quennet;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::ScopedEnv;

class AuthRedirectTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-auth-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        test::Process openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (dir_ / "key.pem").string(), "-out",
                               (dir_ / "cert.pem").string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                               "subjectAltName=IP:127.0.0.1"},
                              dir_);
        ASSERT_EQ(openssl.Wait(), 0) << openssl.err();
        fs::create_directories(dir_ / "server");
        server_ = std::make_unique<test::Process>(
            std::vector<std::string>{"/usr/bin/python3", QUENNET_SOURCE_DIR "/tests/support/auth_redirects.py",
                                     (dir_ / "cert.pem").string(), (dir_ / "key.pem").string()},
            dir_ / "server", std::vector<std::string>{"PYTHONUNBUFFERED=1"});
        const std::vector<std::string> m = test::WaitForOutput(*server_, "ports ([0-9]+) ([0-9]+) ([0-9]+)");
        ASSERT_FALSE(m.empty()) << server_->err();
        plain_ = "http://127.0.0.1:" + m[1];
        tls_ = "https://127.0.0.1:" + m[3];
    }
    void TearDown() override {
        server_.reset();
        fs::remove_all(dir_);
    }

    // What reached /landing: "none", "without" or "with" credentials.
    std::string Landing(size_t logFrom) const {
        std::istringstream lines(server_->out().substr(logFrom));
        std::string landing = "none";
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" /landing ") == std::string::npos) continue;
            if (line.substr(line.rfind(' ') + 1) != "-") return "with";
            landing = "without";
        }
        return landing;
    }

    fs::path dir_;
    std::unique_ptr<test::Process> server_;
    std::string plain_, tls_;
};

TEST_F(AuthRedirectTest, CredentialsStayWithTheOriginThatAskedForThem) {
    // The entry for localhost has a name but no password: curl must not fill
    // it in with 127.0.0.1's.
    std::ofstream(dir_ / "home" / ".netrc") << "machine 127.0.0.1 login alice password s3cret\n"
                                            << "machine localhost login alice\n";
    ScopedEnv home("HOME", (dir_ / "home").string());
    ScopedEnv ca("QUENNET_CA_BUNDLE", (dir_ / "cert.pem").string());
    const struct {
        const char* what;
        std::string url;
        const char* error;    // "" when the credentials may go on to /landing
        const char* landing;  // how /landing was asked for: "with", "without" or "none"
    } cases[] = {
        {"same origin", plain_ + "/login/same", "", "with"},
        {"another port", plain_ + "/login/other-port", "HTTP 401", "without"},
        {"another host", plain_ + "/login/other-host", "HTTP 401", "without"},
        // What began on https never goes on over http, with credentials or without.
        {"from https to http", tls_ + "/login/http", "redirected from https to http", "none"},
    };
    for (const bool fromNetrc : {false, true}) {
        DownloadOptions options;
        options.authenticate = !fromNetrc;
        options.user = "alice";
        options.password = "s3cret";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (fromNetrc ? ", from .netrc" : ", given"));
            const size_t logFrom = server_->out().size();
            const DownloadResult r = DownloadUrlToFile(c.url, (dir_ / "answer").string(), nullptr, options);
            // The login itself took them (Basic "alice:s3cret").
            EXPECT_NE(server_->out().find("/login/", logFrom), std::string::npos);
            EXPECT_NE(server_->out().find("Basic YWxpY2U6czNjcmV0", logFrom), std::string::npos);
            EXPECT_EQ(r.ok, c.error[0] == 0) << r.error;
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(Landing(logFrom), c.landing);
        }
    }
}

}  // namespace
