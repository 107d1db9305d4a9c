// The run's speed limit, shared among the transfers that are running: each
// gets an equal part of it, a lone one all of it, and the parts change as
// transfers start and end.
#pragma once

#include <atomic>
#include <cstdint>

namespace quennet {

class SharedRate {
public:
    // Bytes a second for the whole run; 0: no limit.
    void SetLimit(uint64_t bytesPerSecond) { limit_.store(bytesPerSecond); }
    uint64_t limit() const { return limit_.load(); }

    // A transfer begins or ends.
    void Join() { running_.fetch_add(1); }
    void Leave() { running_.fetch_sub(1); }
    int32_t running() const { return running_.load(); }

    // What one running transfer may take now; 0 without a limit.
    uint64_t Share() const;

private:
    std::atomic<uint64_t> limit_{0};
    std::atomic<int32_t> running_{0};
};

// Holds a place among the running transfers for as long as it lives.
class RateShareHeld {
public:
    explicit RateShareHeld(SharedRate* rate) : rate_(rate) {
        if (rate_ != nullptr) rate_->Join();
    }
    ~RateShareHeld() {
        if (rate_ != nullptr) rate_->Leave();
    }
    RateShareHeld(const RateShareHeld&) = delete;
    RateShareHeld& operator=(const RateShareHeld&) = delete;

private:
    SharedRate* rate_;
};

}  // namespace quennet
