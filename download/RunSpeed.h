// The speed of a whole run, over the last few seconds: the bytes of all its
// rows (and the files finished) sampled as the run goes, the clock given
// with each sample. From it, the time left.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace quennet {

class RunSpeed {
public:
    explicit RunSpeed(double windowSeconds = 3.0) : window_(windowSeconds) {}

    void Reset() { samples_.clear(); }
    // `seconds` on any steady clock; samples come in time order.
    void AddSample(double seconds, uint64_t bytesDone, int32_t filesDone);

    // Over the window; 0 until two samples span some time.
    double bytesPerSecond() const;
    double filesPerSecond() const;
    // From the bytes left when they are known, else from the files left;
    // nothing while the speed it needs is 0.
    std::optional<double> SecondsLeft(std::optional<uint64_t> bytesLeft, int32_t filesLeft) const;

private:
    struct Sample {
        double seconds;
        uint64_t bytes;
        int32_t files;
    };
    double Span() const;

    double window_;
    std::deque<Sample> samples_;
};

}  // namespace quennet
