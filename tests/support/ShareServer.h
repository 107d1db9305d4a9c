// The sample service (quennet-share-server) over a folder of the test's
// own, on a free port of 127.0.0.1, for as long as this object lives.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace quennet::test {

struct ShareServer {
    // Serves `root`, with its output in `logs`; `extra` are further options
    // (--rate, --delay, --log). False when it did not start.
    bool Start(const std::filesystem::path& root, const std::filesystem::path& logs,
               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{QUENNET_SHARE_SERVER, "--root", root.string(), "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::filesystem::create_directories(logs);
        process = std::make_unique<Process>(argv, logs);
        const std::regex said("base address: (\\S+)\nresid: (\\S+)\n");
        for (int i = 0; i < 500; ++i) {
            std::smatch m;
            const std::string out = process->out();
            if (std::regex_search(out, m, said)) {
                base = m[1];
                resid = m[2];
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<Process> process;
    std::string base;   // "http://127.0.0.1:PORT"
    std::string resid;  // of the top folder
};

}  // namespace quennet::test
