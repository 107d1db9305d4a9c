// The engine against tests/support/hostile_files.py, a server of the test's
// own, into a destination of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/ChildProcess.h"
#include "EngineFixture.h"
#include "Utf8.h"

namespace quennet::test {

constexpr size_t kSize = 200000;

// The file /big: 1 MiB that answers ranges.
inline std::string BigFile() {
    std::string bytes(size_t{1} << 20, '\0');
    // 13 and 251 share no factor, so the pattern repeats only after 251 bytes and a range joined
    // at a wrong offset shows: byte 20 is 260 % 251 = 9.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 13) % 251);
    return bytes;
}

// Two different letters as tags give contents of one length that differ at every byte: 'A' starts
// with 65, 'B' with 66, so a mix of both equals neither.
inline std::string Version(char tag) {
    std::string bytes(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<unsigned char>(tag)) % 251);
    return bytes;
}

class HostileServerFixture : public EngineFixture {
protected:
    explicit HostileServerFixture(const std::string& prefix) : EngineFixture(prefix) {}

    // Starts the server, over TLS with a certificate of its own when `tls`.
    void Start(bool tls) {
        std::vector<std::string> argv = {"/usr/bin/python3", QUENNET_SOURCE_DIR "/tests/support/hostile_files.py",
                                         (dir_ / "requests.txt").string()};
        if (tls) {
            const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
            // The address stands in subjectAltName because TLS clients look for an IP address
            // there.
            const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                     "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                                     " >/dev/null 2>&1";
            ASSERT_EQ(std::system(make.c_str()), 0);
            argv.push_back(cert);
            argv.push_back(key);
            // Set for the whole process, so the destructor unsets it lest a later test inherit
            // this certificate.
            setenv("QUENNET_CA_BUNDLE", cert.c_str(), 1);
        }
        // Unbuffered, or Python could hold back the port line that the next step waits for.
        server_ = std::make_unique<Process>(argv, dir_, std::vector<std::string>{"PYTHONUNBUFFERED=1"});
        // The port is known only from the server's own output, so base_ is empty until Start has
        // run.
        const std::vector<std::string> m = WaitForOutput(*server_, "port ([0-9]+)");
        ASSERT_FALSE(m.empty()) << server_->err();
        base_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + m[1];
    }
    ~HostileServerFixture() override { unsetenv("QUENNET_CA_BUNDLE"); }

    void Run() {
        scheduler().OnBnClickedStart();
        RunUntilIdle(std::chrono::seconds(60));
    }
    std::string Reason(int32_t row) const { return Utf16ToUtf8(list_.StatusReason(row)); }
    // What is left in the destination, names only.
    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        // directory_iterator throws when the folder is absent, as it may be when nothing was
        // saved. Its order is unspecified.
        if (std::filesystem::exists(Dest("")))
            for (const auto& e : std::filesystem::directory_iterator(Dest(""))) names.push_back(e.path().filename().string());
        return names;
    }

    std::unique_ptr<Process> server_;
    std::string base_;
};

}  // namespace quennet::test
