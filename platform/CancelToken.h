// The one way a wait is ended early: a request, a prompt, a transfer, a
// pause between tries. Whoever stops a run cancels its token; every wait of
// the run either asks IsCancelled at its next step (a transfer's progress
// report) or waits on the token itself, which wakes it at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace quennet {

class CancelToken {
public:
    explicit CancelToken(bool cancelled = false) : cancelled_(cancelled) {}
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Any thread; wakes every wait on this token and on those that follow it.
    void Cancel();
    bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // For a new run: waits from now on last again. Those that follow it are not reset.
    void Reset();

    // Waits `duration` unless the token is or becomes cancelled; true when it was cancelled.
    bool WaitFor(std::chrono::milliseconds duration) const;
    // Waits until `ready()` (asked under the token's lock) or until cancelled;
    // true when `ready()` said so. Whoever makes it true calls Notify.
    bool WaitUntil(const std::function<bool()>& ready) const;
    void Notify() const;

    // Cancelled whenever `parent` is, at once when it already is; until this
    // token goes, which must be before `parent` does. Once only.
    void Follow(const CancelToken& parent);

    // How many waits Cancel ended before their time: what shows a wait did not run its course.
    uint64_t waitsCut() const { return waitsCut_.load(std::memory_order_relaxed); }
    // How many threads wait on the token now: a Cancel once this is so ends their wait.
    int waiting() const { return waiting_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled_;
    mutable std::atomic<uint64_t> waitsCut_{0};
    mutable std::atomic<int> waiting_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<CancelToken*> followers_;  // under mutex_
    const CancelToken* parent_ = nullptr;
};

}  // namespace quennet
