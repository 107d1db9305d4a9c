#include "Progress.h"

#include <cstdio>

#include "FileSystem.h"

namespace quennet {
namespace {

constexpr double kStep = 0.0009765625;  // 1/1024
constexpr double kShowSpeedBelow = 999;

std::u16string Format(const char* format, double value) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    return std::u16string(buffer, buffer + (n > 0 ? std::min<int>(n, sizeof buffer - 1) : 0));
}

}  // namespace

std::u16string FormatSize(uint64_t bytes) {
    double v = static_cast<double>(bytes) * kStep;
    if (v > 1024) return Format("%0.1f MB", v * kStep);
    return Format("%0.1f KB", v);
}

SpeedText FormatSpeed(double s) {
    SpeedText speed{Format("%0.1f B/s", s), s};
    if (s > 1024) {
        s *= kStep;
        speed = {Format("%0.1f KB/s", s), s};
        if (s > 1024) {
            s *= kStep;
            speed = {Format("%0.1f MB/s", s), s};
        }
    }
    return speed;
}

double AverageSpeed(uint64_t bytes, uint32_t elapsedMs) {
    const float elapsed = static_cast<float>(elapsedMs) / 1000.0f;
    return elapsed == 0.0f ? -1.0 : static_cast<double>(bytes) / elapsed;
}

std::u16string AverageSpeedText(uint64_t bytes, uint32_t elapsedMs) {
    const double speed = AverageSpeed(bytes, elapsedMs);
    return speed < 0 ? u"--" : FormatSpeed(speed).text;
}

bool CBindCallback::CancelIfStopped() {
    if (!context_.stopFlag.IsRaised()) return false;
    context_.list.SetCellText(row_, kColumnStatus, context_.translate(u"Cancel"));
    context_.table.SetState(row_, kCancelled);
    return true;
}

int32_t CBindCallback::OnProgress(uint64_t received, uint64_t total) {
    if (CancelIfStopped()) return kAbortTransfer;
    const double interval = static_cast<uint32_t>(TickCount() - lastTick_) / 1000.0;
    lastTick_ = TickCount();
    const std::u16string size = total == 0 ? u"--" : FormatSize(received);
    // Two reports within one tick give an infinite (or undefined) speed, which is not shown.
    const double bytesPerSecond = static_cast<double>(received - lastBytes_) / interval;
    const SpeedText speed = FormatSpeed(bytesPerSecond);
    // The number first: the status line sums these, never the cells' texts.
    context_.table.SetBytesDone(row_, received);
    if (received > lastBytes_) context_.table.AddBytesArrived(received - lastBytes_);
    context_.list.SetCellText(row_, kColumnDone, size);
    if (speed.shown < kShowSpeedBelow) {
        context_.table.SetSpeed(row_, bytesPerSecond);
        context_.list.SetCellText(row_, kColumnSpeed, speed.text);
    }
    lastBytes_ = received;
    return 0;
}

}  // namespace quennet
