/*
 * Formats byte counts and speeds as short texts, and turns one transfer's raw progress reports
 * into the amount and speed of its row. OnProgress checks for Stop before it touches the table,
 * then measures against lastTick_ and lastBytes_, which it moves on for the next report. The
 * average functions work from totals alone and share no state with the reports.
 */
#include "Progress.h"

#include <charconv>

#include "FileSystem.h"

namespace quennet {
namespace {

constexpr double kStep = 0.0009765625;  // 1/1024
constexpr double kShowSpeedBelow = 999;

// One decimal and the unit. Not printf: a window's process runs under the
// user's LC_NUMERIC, and the cells must read "0.5 KB" under every locale.
std::u16string Format(double value, const char16_t* unit, std::u16string_view decimalPoint) {
    char buffer[400];  // DBL_MAX has 309 digits before the point
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    std::u16string text;
    // A failed conversion skips the loop, so only the space and the unit remain.
    for (const char* c = buffer; r.ec == std::errc() && c != r.ptr; ++c) {
        if (*c == '.') text += decimalPoint;
        else text += static_cast<char16_t>(*c);
    }
    return text + u' ' + unit;
}

}  // namespace

std::u16string FormatSize(uint64_t bytes, std::u16string_view decimalPoint) {
    double v = static_cast<double>(bytes) * kStep;
    // 1572864 bytes make v 1536, which is above 1024, so it is scaled again and reads "1.5 MB".
    if (v > 1024) return Format(v * kStep, u"MB", decimalPoint);
    return Format(v, u"KB", decimalPoint);
}

SpeedText FormatSpeed(double s, std::u16string_view decimalPoint) {
    // The number is scaled along with the text, so shown is in the unit displayed: 3145728 B/s
    // goes through 3072 KB/s to "3.0 MB/s" with shown 3.0.
    SpeedText speed{Format(s, u"B/s", decimalPoint), s};
    if (s > 1024) {
        s *= kStep;
        speed = {Format(s, u"KB/s", decimalPoint), s};
        if (s > 1024) {
            s *= kStep;
            speed = {Format(s, u"MB/s", decimalPoint), s};
        }
    }
    return speed;
}

double AverageSpeed(uint64_t bytes, uint32_t elapsedMs) {
    const float elapsed = static_cast<float>(elapsedMs) / 1000.0f;
    // The -1 avoids a division by zero and is what AverageSpeedText turns into "--"; 1000 bytes in
    // 500 ms give 2000.
    return elapsed == 0.0f ? -1.0 : static_cast<double>(bytes) / elapsed;
}

std::u16string AverageSpeedText(uint64_t bytes, uint32_t elapsedMs) {
    const double speed = AverageSpeed(bytes, elapsedMs);
    return speed < 0 ? u"--" : FormatSpeed(speed).text;
}

bool CBindCallback::CancelIfStopped() {
    // Only the run's stop flag counts here; a stop of this row alone is seen through Abandoned().
    if (!context_.stopFlag.IsRaised()) return false;
    context_.table.Cancel(row_);
    return true;
}

int32_t CBindCallback::OnProgress(uint64_t received, uint64_t total) {
    if (CancelIfStopped()) return kAbortTransfer;
    // The unsigned 32-bit difference stays right when the tick count wraps: from 4294967290 to 10
    // is 16 ms, or 0.016 s.
    const double interval = static_cast<uint32_t>(TickCount() - lastTick_) / 1000.0;
    lastTick_ = TickCount();
    // Two reports within one tick give an infinite (or undefined) speed, which is not shown.
    const double bytesPerSecond = static_cast<double>(received - lastBytes_) / interval;
    const SpeedText speed = FormatSpeed(bytesPerSecond);
    context_.table.SetAmount(row_, received, total != 0);
    // The guard keeps a count that fell back from wrapping in the unsigned subtraction. After
    // StartAt, only bytes beyond the resumed part are added.
    if (received > lastBytes_) context_.table.AddBytesArrived(received - lastBytes_);
    // The limit applies to the scaled number: 2048 B/s passes as 2.0, while 1010 B/s does not.
    // Infinity and NaN fail the comparison too.
    if (speed.shown < kShowSpeedBelow) context_.table.SetSpeed(row_, bytesPerSecond);
    lastBytes_ = received;
    return 0;
}

}  // namespace quennet
