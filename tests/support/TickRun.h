// Ticks a run as a front end does (every 10 ms) until `done` holds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "DownloadRun.h"

namespace quennet::test {

// False when `limit` ran out first.
inline bool TickRunUntil(DownloadRun& run, const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        run.Tick();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace quennet::test
