#include "CancelToken.h"

#include <algorithm>

namespace quennet {

CancelToken::~CancelToken() {
    if (parent_ == nullptr) return;
    std::lock_guard<std::mutex> lock(parent_->mutex_);
    auto& followers = parent_->followers_;
    followers.erase(std::remove(followers.begin(), followers.end(), this), followers.end());
}

void CancelToken::Cancel() {
    // Followers are cancelled under this lock, so none can go meanwhile;
    // locks are taken from parent to follower only.
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    changed_.notify_all();
    for (CancelToken* follower : followers_) follower->Cancel();
}

void CancelToken::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(false, std::memory_order_release);
}

bool CancelToken::WaitFor(std::chrono::milliseconds duration) const {
    std::unique_lock<std::mutex> lock(mutex_);
    if (IsCancelled()) return true;
    // Counted under the lock: a Cancel after `waiting()` saw this finds the thread in the wait.
    waiting_.fetch_add(1, std::memory_order_release);
    const bool cancelled = changed_.wait_for(lock, duration, [this] { return IsCancelled(); });
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    if (cancelled) waitsCut_.fetch_add(1, std::memory_order_relaxed);
    return cancelled;
}

bool CancelToken::WaitUntil(const std::function<bool()>& ready) const {
    std::unique_lock<std::mutex> lock(mutex_);
    bool waited = false;
    for (;;) {
        if (ready()) return true;
        if (IsCancelled()) {
            if (waited) waitsCut_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        waiting_.fetch_add(1, std::memory_order_release);
        changed_.wait(lock);
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        waited = true;
    }
}

void CancelToken::Notify() const {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

void CancelToken::Follow(const CancelToken& parent) {
    if (parent_ != nullptr) return;
    parent_ = &parent;
    std::lock_guard<std::mutex> lock(parent.mutex_);
    parent.followers_.push_back(this);
    if (parent.IsCancelled()) Cancel();
}

}  // namespace quennet
