// The harness of the quennet-cli tests: the program as a child process
// with its output in files, and the share server it talks to.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/ChildProcess.h"
#include "../support/ReadFile.h"

namespace quennet::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quennet-cli-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "share" / "sub" / "deeper");
        fs::create_directories(dir_ / "logs");
        std::ofstream(dir_ / "share" / "a.txt") << "alpha\n";
        std::mt19937 random(5);
        std::string bytes(300000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(dir_ / "share" / "sub" / "b.bin", std::ios::binary) << bytes;
        std::ofstream(dir_ / "share" / "sub" / "deeper" / "c.jpg", std::ios::binary) << "jpeg";
    }
    void TearDown() override {
        server_.reset();
        fs::remove_all(dir_);
    }
    // Starts the share server, logging its connections and requests; returns
    // the address of its top folder, from the base address and resid it prints.
    std::string StartShare(const std::string& rate = "0") {
        server_ = std::make_unique<Process>(std::vector<std::string>{QUENNET_SHARE_SERVER, "--root",
                                                                     (dir_ / "share").string(), "--port", "0", "--rate",
                                                                     rate, "--log"},
                                            dir_ / "logs");
        for (int i = 0; i < 500; ++i) {
            const std::string out = server_->out();
            // The folder's page on this server, which opens with --service base_.
            const size_t at = out.find("resid: ");
            const size_t base = out.find("base address: ");
            if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                base_ = out.substr(base + 14, out.find('\n', base) - base - 14);
                return base_ + "/redir?resid=" + out.substr(at + 7, out.find('\n', at) - at - 7);
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the share server did not start: " << server_->err();
        return {};
    }
    // quennet-cli with its private files in dir_/runtime, which tests look into.
    Process Cli(std::vector<std::string> args, const char* logs, const fs::path& cwd = {},
                std::vector<std::string> env = {}) {
        args.insert(args.begin(), QUENNET_CLI);
        fs::create_directories(dir_ / logs);
        fs::create_directories(Runtime());
        env.push_back("XDG_RUNTIME_DIR=" + Runtime().string());
        return Process(args, dir_ / logs, env, cwd);
    }
    fs::path Runtime() const { return dir_ / "runtime"; }
    // Run as root, Apache serves as nobody: the share must be readable by others.
    void OpenShareToOthers() {
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "share"))
            fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
        fs::permissions(dir_, fs::perms(0755));
        fs::permissions(dir_ / "share", fs::perms(0755));
    }

    fs::path dir_;
    std::string base_;
    std::unique_ptr<Process> server_;
};

}  // namespace quennet::test
