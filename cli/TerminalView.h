// How quennet-cli shows the rows: a live table on a terminal, one line per
// state change otherwise, or one JSON object per state change for scripts.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ItemTable.h"
#include "MemoryFileList.h"

namespace quennet {

// kQuiet shows nothing while the run goes on: only its summary is printed.
enum class ViewMode { kLive, kLines, kJson, kQuiet };

class TerminalView {
public:
    TerminalView(const ItemTable& table, MemoryFileList& list, std::FILE* out, ViewMode mode);
    // Redraws the live table (on a terminal); otherwise sends the lines
    // written since the last call.
    void Refresh();
    // Clears the live table for good before the summary.
    void Finish();

private:
    void OnCell(int32_t row, int column, const std::u16string& text);

    const ItemTable& table_;
    MemoryFileList& list_;
    std::FILE* out_;
    ViewMode mode_;
    bool live_;
    std::mutex mutex_;
    int drawnLines_ = 0;
};

}  // namespace quennet
