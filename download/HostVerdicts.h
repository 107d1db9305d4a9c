// What one run has learnt of each server: that it cannot be reached, or
// that it has made the run wait too long already. The rows still waiting
// for such a server then fail at once with the same reason instead of each
// going through its own tries; Start forgets it all.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quennet {

// The most one run waits on one server's Retry-After, over all its files.
constexpr uint32_t kMaxWaitOnOneHostMs = 5 * 60 * 1000;

class HostVerdicts {
public:
    // "scheme://host:port" of an address; the address itself when it has no host.
    static std::string HostOf(const std::string& address);

    // Whether the run gave up on any host: rows ask nothing more while it has not.
    bool Any() const { return any_.load(std::memory_order_acquire); }
    // Why the run gave up on the host, or "" while it has not.
    std::string GaveUp(const std::string& host) const;
    void GiveUp(const std::string& host, const std::string& reason);
    // A transfer got an answer from the host: it is there.
    void Heard(const std::string& host);
    // How often the host has been heard from so far in the run.
    uint64_t HeardCount(const std::string& host) const;
    // Gives up on the host unless it was heard from after HeardCount() was
    // `heardBefore`: another transfer to it is getting answers, so one
    // that cannot connect meets a passing fault. True when it gave up.
    bool GiveUpUnlessHeard(const std::string& host, const std::string& reason, uint64_t heardBefore);
    // Counts a wait the host asked for; false once the run would wait on it
    // longer than kMaxWaitOnOneHostMs in all.
    bool Wait(const std::string& host, uint32_t ms);
    void Clear();

private:
    std::atomic<bool> any_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> gaveUp_;
    std::map<std::string, uint64_t> waited_;
    std::map<std::string, uint64_t> heard_;
};

}  // namespace quennet
