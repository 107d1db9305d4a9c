// The overall progress of a run, as the status line under the list shows it:
// files done of ticked, bytes done of the known total, the current speed and
// the time left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "UiSeams.h"

namespace quennet {

struct TransferSummary {
    int32_t filesTicked = 0;
    int32_t filesDone = 0;  // ticked rows that are Completed
    int32_t active = 0;     // rows Waiting or Downloading; none means idle
    uint64_t bytesDone = 0;
    // Known only when the size of every ticked row is; else only the bytes
    // done are shown and no time left.
    std::optional<uint64_t> bytesTotal;
    double bytesPerSecond = 0;  // of the whole run, over the last seconds
    std::optional<double> secondsLeft;  // from the bytes left, or the files left when sizes are unknown
};

// Empty while idle.
std::u16string StatusLineText(const TransferSummary& summary, const Translator& translate);

// "0:07", "12:05", "1:02:03".
std::u16string FormatDuration(uint64_t seconds);

}  // namespace quennet
