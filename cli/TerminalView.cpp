#include "TerminalView.h"

#include <signal.h>
#include <unistd.h>

#include "Rows.h"
#include "TerminalText.h"
#include "TransferSummary.h"
#include "Utf8.h"

namespace quennet {
namespace {

constexpr int kDoneColumns = 9;     // "1023.9 KB"
constexpr int kSpeedColumns = 11;   // "1023.9 KB/s"
constexpr int kStatusColumns = 11;  // "Downloading"
constexpr int kSpeedFrom = 60;      // a narrower terminal leaves the speed out

std::atomic<bool> g_resized{false};

void OnResize(int) { g_resized.store(true); }

std::string RightAligned(const std::u16string& text, int width) {
    const int used = DisplayWidth(text);
    return std::string(static_cast<size_t>(used < width ? width - used : 0), ' ') + FitToWidth(text, width, false, false);
}

// "  path  done  speed  status", in at most columns - 1 columns, so that a
// line never wraps (the last column may wrap at once in some terminals).
std::string RowLine(const MemoryFileList::Row& cells, int columns) {
    const bool withSpeed = columns >= kSpeedFrom;
    const int fixed = 2 + 1 + kDoneColumns + (withSpeed ? 1 + kSpeedColumns : 0) + 2 + kStatusColumns;
    const int pathWidth = columns - 1 - fixed;
    std::string line = "  " + FitToWidth(cells[kColumnName], pathWidth, true, true) + " " +
                       RightAligned(cells[kColumnDone], kDoneColumns);
    if (withSpeed) line += " " + RightAligned(cells[kColumnSpeed], kSpeedColumns);
    return line + "  " + FitToWidth(cells[kColumnStatus], kStatusColumns, false, false) + "\n";
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

TerminalView::TerminalView(const ItemTable& table, MemoryFileList& list, std::FILE* out, ViewMode mode)
    : table_(table), list_(list), out_(out), mode_(mode), live_(mode == ViewMode::kLive), progress_(table, list) {
    progress_.SetKnownSize([&table](int32_t row) -> std::optional<uint64_t> {
        const int64_t size = table.Size(row);
        return size >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(size)) : std::nullopt;
    });
    list_.SetCellListener([this](int32_t row, int column, const std::u16string& text) { OnCell(row, column, text); });
    if (mode_ == ViewMode::kLive) {
        struct sigaction action {};
        action.sa_handler = OnResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);
    }
}

void TerminalView::OnCell(int32_t row, int column, const std::u16string& text) {
    if (live_.load() || mode_ == ViewMode::kQuiet || column != kColumnStatus) return;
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
        line = TerminalSafe(text) + '\t' + TerminalSafe(list_.CellText(row, kColumnName));
        if (!reason.empty()) line += '\t' + TerminalSafe(WithoutCredentials(Utf16ToUtf8(reason)));
        line += '\n';
    }
    // Each line goes into the stream whole (the stream has a lock of its
    // own), without one worker waiting while another one writes; the loop's
    // next Refresh() sends what has gathered, so that a thousand rows found
    // already there cost one write, not a thousand.
    std::fwrite(line.data(), 1, line.size(), out_);
}

std::string TerminalView::EraseFrame(int columns) const {
    // A terminal that was made narrower may have wrapped the lines drawn before.
    int up = 0;
    for (int width : drawnWidths_) up += width <= 0 ? 1 : (width + columns - 1) / columns;
    if (up == 0) return std::string();
    return "\r\x1b[" + std::to_string(up) + "A";
}

std::string TerminalView::Frame(int columns) {
    std::string frame;
    std::vector<int> widths;
    // Each line clears the one it replaces; what is left below the new frame
    // goes after it. (Clearing from the frame's top would clear from the
    // screen's first line when the table starts there, which some terminals,
    // tmux among them, keep in their history as a whole screen.)
    auto add = [&](const std::string& line) {
        widths.push_back(DisplayWidth(Utf8ToUtf16(std::string_view(line).substr(0, line.size() - 1))));
        frame += "\x1b[2K" + line;
    };
    int32_t completed = 0, failed = 0, waiting = 0;
    for (int32_t row = 0; row < table_.rowCount(); ++row) {
        const uint8_t state = table_.State(row);
        completed += state == kCompleted;
        failed += state == kFailed;
        waiting += state == kWaiting;
        if (state == kDownloading || state == kCancelled) add(RowLine(list_.RowAt(row), columns));
    }
    const std::string counts = std::to_string(completed) + " completed, " + std::to_string(failed) + " failed, " +
                               std::to_string(waiting) + " waiting, " + std::to_string(table_.rowCount()) + " rows";
    add("  " + FitToWidth(Ascii(counts), columns - 3, false, false) + "\n");
    // The whole run, from the numbers the transfers report, as the window's status line says it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const std::u16string run = StatusLineText(progress_.Sample(seconds), [](const std::u16string& t) { return t; });
    add("  " + FitToWidth(run, columns - 3, false, false) + "\n");
    drawnWidths_ = std::move(widths);
    return frame + "\x1b[J";
}

void TerminalView::Refresh() {
    if (mode_ != ViewMode::kLive) {
        std::fflush(out_);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    g_resized.store(false);
    int columns = TerminalColumns(::fileno(out_));
    if (columns <= 0) columns = 80;
    const bool fits = columns >= kMinLiveColumns;
    std::string out = EraseFrame(columns);
    if (!fits) {
        out += "\x1b[J";
        // Lines from now on, until the terminal is wide enough again.
        drawnWidths_.clear();
        live_.store(false);
        std::fputs(out.c_str(), out_);
        std::fflush(out_);
        return;
    }
    live_.store(true);
    out += Frame(columns);
    std::fputs(out.c_str(), out_);
    std::fflush(out_);
}

void TerminalView::Finish() { Refresh(); }

}  // namespace quennet
