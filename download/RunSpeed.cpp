#include "RunSpeed.h"

namespace quennet {

void RunSpeed::AddSample(double seconds, uint64_t bytesDone, int32_t filesDone) {
    // A count that went back (rows started again) starts the window afresh.
    if (!samples_.empty() && (bytesDone < samples_.back().bytes || filesDone < samples_.back().files)) samples_.clear();
    samples_.push_back({seconds, bytesDone, filesDone});
    // Keep one sample at or before the window's start, so the window is full.
    while (samples_.size() > 2 && samples_[1].seconds <= seconds - window_) samples_.pop_front();
}

double RunSpeed::Span() const {
    return samples_.size() < 2 ? 0 : samples_.back().seconds - samples_.front().seconds;
}

double RunSpeed::bytesPerSecond() const {
    const double span = Span();
    return span > 0 ? static_cast<double>(samples_.back().bytes - samples_.front().bytes) / span : 0;
}

double RunSpeed::filesPerSecond() const {
    const double span = Span();
    return span > 0 ? static_cast<double>(samples_.back().files - samples_.front().files) / span : 0;
}

std::optional<double> RunSpeed::SecondsLeft(std::optional<uint64_t> bytesLeft, int32_t filesLeft) const {
    if (bytesLeft) {
        const double speed = bytesPerSecond();
        if (speed <= 0) return std::nullopt;
        return static_cast<double>(*bytesLeft) / speed;
    }
    const double files = filesPerSecond();
    if (files <= 0) return std::nullopt;
    return filesLeft / files;
}

}  // namespace quennet
