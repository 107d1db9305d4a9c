#include "TerminalView.h"

#include "Rows.h"
#include "Utf8.h"

namespace quennet {
namespace {

constexpr size_t kPathWidth = 48;

// Cuts a path to the given number of code points, keeping its end.
std::string Fit(const std::u16string& path, size_t width) {
    if (path.size() <= width) return Utf16ToUtf8(path);
    return "..." + Utf16ToUtf8(path.substr(path.size() - (width - 3)));
}

}  // namespace

TerminalView::TerminalView(const ItemTable& table, MemoryFileList& list, std::FILE* out, ViewMode mode)
    : table_(table), list_(list), out_(out), mode_(mode), live_(mode == ViewMode::kLive) {
    list_.SetCellListener([this](int32_t row, int column, const std::u16string& text) { OnCell(row, column, text); });
}

void TerminalView::OnCell(int32_t row, int column, const std::u16string& text) {
    if (live_ || mode_ == ViewMode::kQuiet || column != kColumnStatus) return;
    // A failed row says why after its path ("Error<TAB>a.txt<TAB>HTTP 404").
    const std::u16string reason = list_.StatusReason(row);
    std::string line;
    if (mode_ == ViewMode::kJson) {
        JsonObject object;
        object.Text("event", "state").Text("status", Utf16ToUtf8(text));
        AddRowFields(object, table_, list_, row);
        if (!reason.empty()) object.Text("reason", WithoutCredentials(Utf16ToUtf8(reason)));
        line = object.Line();
    } else {
        line = Utf16ToUtf8(text) + '\t' + Utf16ToUtf8(list_.CellText(row, kColumnName));
        if (!reason.empty()) line += '\t' + WithoutCredentials(Utf16ToUtf8(reason));
        line += '\n';
    }
    // Each line goes into the stream whole (the stream has a lock of its
    // own), without one worker waiting while another one writes; the loop's
    // next Refresh() sends what has gathered, so that a thousand rows found
    // already there cost one write, not a thousand.
    std::fwrite(line.data(), 1, line.size(), out_);
}

void TerminalView::Refresh() {
    if (!live_) {
        std::fflush(out_);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string frame;
    for (int i = 0; i < drawnLines_; ++i) frame += "\x1b[1A\x1b[2K";  // up one line and clear it
    int lines = 0;
    int32_t completed = 0, failed = 0, waiting = 0;
    for (int32_t row = 0; row < table_.rowCount(); ++row) {
        const uint8_t state = table_.State(row);
        completed += state == kCompleted;
        failed += state == kFailed;
        waiting += state == kWaiting;
        if (state != kDownloading && state != kCancelled) continue;
        const MemoryFileList::Row cells = list_.RowAt(row);
        char line[256];
        std::snprintf(line, sizeof line, "  %-*s %12s %14s  %s\n", static_cast<int>(kPathWidth),
                      Fit(cells[kColumnName], kPathWidth).c_str(), Utf16ToUtf8(cells[kColumnDone]).c_str(),
                      Utf16ToUtf8(cells[kColumnSpeed]).c_str(), Utf16ToUtf8(cells[kColumnStatus]).c_str());
        frame += line;
        ++lines;
    }
    char total[160];
    std::snprintf(total, sizeof total, "  %d completed, %d failed, %d waiting, %d rows\n", completed, failed, waiting,
                  table_.rowCount());
    frame += total;
    drawnLines_ = lines + 1;
    std::fputs(frame.c_str(), out_);
    std::fflush(out_);
}

void TerminalView::Finish() { Refresh(); }

}  // namespace quennet
