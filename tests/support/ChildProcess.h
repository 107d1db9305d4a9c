// A child process with its output in files, for black-box tests of our programs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ReadFile.h"

namespace quennet::test {

// A child process with its output in files.
class Process {
public:
    // `env` holds NAME=VALUE settings for the child, and NAME alone for a
    // variable it must not have; `cwd` is its working directory.
    Process(const std::vector<std::string>& argv, const std::filesystem::path& dir, const std::vector<std::string>& env = {},
            const std::filesystem::path& cwd = {})
        : out_(dir / "out.txt"), err_(dir / "err.txt") {
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string& setting : env) {
                if (setting.find('=') == std::string::npos) {
                    unsetenv(setting.c_str());
                } else {
                    putenv(const_cast<char*>(setting.c_str()));
                }
            }
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            std::freopen(out_.c_str(), "w", stdout);
            std::freopen(err_.c_str(), "w", stderr);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit code, or -1 when it did not end in time.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void Signal(int sig) { kill(pid_, sig); }
    std::string out() const { return ReadFile(out_); }
    std::string err() const { return ReadFile(err_); }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Waits (5 s at most) until the process has printed what `pattern` matches,
// on stdout or stderr; the matched groups (the whole match first), or none.
inline std::vector<std::string> WaitForOutput(const Process& process, const std::string& pattern) {
    const std::regex re(pattern);
    for (int i = 0; i < 500; ++i) {
        const std::string out = process.out() + process.err();
        std::smatch m;
        if (std::regex_search(out, m, re)) return std::vector<std::string>(m.begin(), m.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace quennet::test
