// A D-Bus bus of the test's own (dbus-daemon with tests/support/private_bus.conf),
// listening on a socket in a folder of the test's, for as long as this object lives.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace quennet::test {

struct PrivateBus {
    // False when dbus-daemon did not start; `address` is what a client connects to.
    bool Start(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        daemon = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" QUENNET_SUPPORT_DIR "/private_bus.conf",
                                     "--address=unix:path=" + (dir / "socket").string(), "--nofork", "--print-address=1"},
            dir);
        const std::vector<std::string> said = WaitForOutput(*daemon, "(unix:path=[^\n]+)\n");
        if (said.size() < 2) return false;
        address = said[1];
        return true;
    }

    std::unique_ptr<Process> daemon;
    std::string address;
};

}  // namespace quennet::test
