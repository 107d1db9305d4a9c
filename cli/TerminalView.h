// How quennet-cli shows the rows: a live table on a terminal, one line per
// state change otherwise, or one JSON object per state change for scripts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "DownloadRun.h"
#include "RowTexts.h"
#include "Rows.h"

namespace quennet {

// kQuiet shows nothing while the run goes on: only its summary is printed.
enum class ViewMode { kLive, kLines, kJson, kQuiet };

// A terminal narrower than this gets lines, as when the output is none.
constexpr int kMinLiveColumns = 40;

class TerminalView {
public:
    // Reads the rows and totals of `run`, and takes its table's journal of state changes.
    TerminalView(DownloadRun& run, std::FILE* out, ViewMode mode);
    ~TerminalView();
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;
    // Redraws the live table (on a terminal), fitted to its width as it is
    // now; otherwise sends the lines written since the last call.
    void Refresh();
    // Draws the table a last time before the summary, with its counts.
    void Finish(const RunCounts& counts);

private:
    // The lines of the state changes since the last call, unless the live table shows them.
    void WriteChanges();
    std::string ChangeLine(const RowSnapshot& change);
    // Moves back to the table's first line and clears what it drew.
    std::string EraseFrame(int columns) const;
    std::string Frame(int columns);
    // For --json: a progress line for each running row, at most once a second.
    void WriteProgressLines();

    DownloadRun& run_;
    ItemTable& table_;
    std::FILE* out_;
    ViewMode mode_;
    // A live view that is too narrow for the table prints lines meanwhile.
    std::atomic<bool> live_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::vector<int> drawnWidths_;
    std::optional<RunCounts> final_;  // once the run has ended
    struct Reported {
        std::chrono::steady_clock::time_point at;
        uint64_t bytes;
    };
    std::unordered_map<int32_t, Reported> reported_;  // the running rows, when last told
    std::vector<RowStatus> printed_;  // by row: the status its last line told
};

}  // namespace quennet
