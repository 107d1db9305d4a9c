/*
 * Keeps one run's findings per server under a single mutex: the reason it was given up on, the
 * time waited and the answers heard. HostOf makes the key that the maps are meant to be asked
 * with. A transfer takes HeardCount before it tries and hands that number to GiveUpUnlessHeard
 * when it fails.
 */
#include "HostVerdicts.h"

namespace quennet {

std::string HostVerdicts::HostOf(const std::string& address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos) return address;
    return address.substr(0, address.find_first_of("/?#", scheme + 3));
}

std::string HostVerdicts::GaveUp(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = gaveUp_.find(host);
    return it == gaveUp_.end() ? std::string() : it->second;
}

void HostVerdicts::GiveUp(const std::string& host, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves an earlier entry alone, so the first reason given for a host stays.
    gaveUp_.emplace(host, reason);
    any_.store(true, std::memory_order_release);
}

void HostVerdicts::Heard(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++heard_[host];
}

uint64_t HostVerdicts::HeardCount(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = heard_.find(host);
    return it == heard_.end() ? 0 : it->second;
}

bool HostVerdicts::GiveUpUnlessHeard(const std::string& host, const std::string& reason, uint64_t heardBefore) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = heard_.find(host);
    // Check and entry share one lock, so no Heard() can slip in between.
    if (it != heard_.end() && it->second != heardBefore) return false;
    gaveUp_.emplace(host, reason);
    any_.store(true, std::memory_order_release);
    return true;
}

bool HostVerdicts::Wait(const std::string& host, uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t& waited = waited_[host];
    // A refused wait is not added: after 290000 ms, 20000 more is refused, yet 10000 still fits.
    if (waited + ms > kMaxWaitOnOneHostMs) return false;
    waited += ms;
    return true;
}

void HostVerdicts::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    gaveUp_.clear();
    any_.store(false, std::memory_order_release);
    waited_.clear();
    heard_.clear();
}

}  // namespace quennet
