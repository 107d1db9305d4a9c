// Progress reports of one transfer: amount and speed into the file's row
// as numbers, and the point where a transfer is abandoned after Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "HostVerdicts.h"
#include "ItemTable.h"
#include "SharedRate.h"
#include "UiSeams.h"
#include "UrlDownload.h"

namespace quennet {

class FolderChecksums;

// "0.5 KB", "1024.0 KB", "1.0 MB": kilobytes up to 1024, megabytes above.
// With a point whatever the process's locale, as the list's cells show it;
// the status line passes the user's decimal separator.
std::u16string FormatSize(uint64_t bytes, std::u16string_view decimalPoint = u".");

struct SpeedText {
    std::u16string text;  // "500.0 B/s", "2.0 KB/s", "3.0 MB/s"
    double shown;         // the number the text shows
};
SpeedText FormatSpeed(double bytesPerSecond, std::u16string_view decimalPoint = u".");
// A finished transfer's average speed over the whole task: "--" when it took
// no measurable time (less than one millisecond tick).
std::u16string AverageSpeedText(uint64_t bytes, uint32_t elapsedMs);
// The same in bytes a second; negative where the text is "--".
double AverageSpeed(uint64_t bytes, uint32_t elapsedMs);

// What the worker and its progress reports write to.
struct TransferContext {
    ItemTable& table;
    StopFlag& stopFlag;
    HostVerdicts* hosts = nullptr;  // of the run, when the front end keeps them
    SharedRate* rate = nullptr;     // the run's speed limit, when it has one
    FolderChecksums* checksums = nullptr;  // the run's checksum files, when it reads them
    std::atomic<bool>* multiplexed = nullptr;  // set once a file's answer came over HTTP/2
};

class CBindCallback : public TransferObserver {
public:
    // `abandon` holds `row` once the user stops this row alone.
    CBindCallback(const TransferContext& context, int32_t row, uint32_t startTick,
                  const std::atomic<int32_t>* abandon = nullptr)
        : context_(context), row_(row), lastTick_(startTick), abandon_(abandon) {}
    virtual ~CBindCallback() = default;

    int32_t OnProgress(uint64_t received, uint64_t total) override;
    // What this transfer's reports count from when the file held `bytes`
    // already (a resumed transfer): only new bytes make speed.
    void StartAt(uint64_t bytes) { lastBytes_ = startBytes_ = bytes; }
    // After Stop: marks the row cancelled and answers true, as a report would.
    bool CancelIfStopped();
    // Stop came, or a stop of this row alone.
    bool Abandoned() const {
        return context_.stopFlag.IsRaised() || (abandon_ != nullptr && abandon_->load() == row_);
    }
    uint64_t lastBytes() const { return lastBytes_; }
    // The bytes this transfer received itself, for its average speed.
    uint64_t newBytes() const { return lastBytes_ > startBytes_ ? lastBytes_ - startBytes_ : 0; }

private:
    const TransferContext& context_;
    int32_t row_;
    uint64_t lastBytes_ = 0;
    uint64_t startBytes_ = 0;
    uint32_t lastTick_;
    const std::atomic<int32_t>* abandon_;
};

}  // namespace quennet
