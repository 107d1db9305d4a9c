#include "TerminalView.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "RowTexts.h"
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
// The names get what they need of the room, and no more: the numbers follow them.
int PathWidth(int columns) {
    const bool withSpeed = columns >= kSpeedFrom;
    const int fixed = 2 + 1 + kDoneColumns + (withSpeed ? 1 + kSpeedColumns : 0) + 2 + kStatusColumns;
    return columns - 1 - fixed;
}

using Cells = std::array<std::u16string, kColumnCount>;

std::u16string Untranslated(const std::u16string& text) { return text; }

Cells CellsOf(const ItemTable& table, int32_t row) {
    Cells cells;
    for (int column = kColumnName; column < kColumnCount; ++column)
        cells[static_cast<size_t>(column)] = CellText(table, row, column, Untranslated);
    return cells;
}

// A row that waits says why in the place of its speed and status.
std::string RowLine(const Cells& cells, const std::u16string& waitNote, int columns, int pathWidth) {
    std::string line = "  " + FitToWidth(cells[kColumnName], pathWidth, true, true) + " " +
                       RightAligned(cells[kColumnDone], kDoneColumns);
    if (!waitNote.empty()) {
        const int room = columns - 1 - (2 + pathWidth + 1 + kDoneColumns) - 1;
        return line + " " + FitToWidth(waitNote, room, false, false) + "\n";
    }
    if (columns >= kSpeedFrom) line += " " + RightAligned(cells[kColumnSpeed], kSpeedColumns);
    return line + "  " + FitToWidth(cells[kColumnStatus], kStatusColumns, false, false) + "\n";
}

// The run's line in `width` columns: narrower spacing first, then without
// the parts before the last (the speed, then the bytes), so that the time
// left stays in view.
std::u16string RunLine(std::vector<std::u16string> parts, int width) {
    for (;;) {
        std::u16string line;
        for (const char16_t* separator : {u"    ", u"  "}) {
            line.clear();
            for (const std::u16string& part : parts) line += (line.empty() ? u"" : separator) + part;
            if (DisplayWidth(line) <= width) return line;
        }
        if (parts.size() <= 2) return line;  // the caller cuts it
        parts.erase(parts.end() - 2);
    }
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

TerminalView::TerminalView(DownloadRun& run, std::FILE* out, ViewMode mode)
    : run_(run), table_(run.table()), out_(out), mode_(mode), live_(mode == ViewMode::kLive) {
    // Every change of a row's state is a line, even one that lasted less than a tick.
    if (mode_ != ViewMode::kQuiet) table_.KeepJournal(true);
    if (mode_ == ViewMode::kLive) {
        struct sigaction action {};
        action.sa_handler = OnResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);
    }
}

TerminalView::~TerminalView() { table_.KeepJournal(false); }

std::string TerminalView::ChangeLine(const RowSnapshot& change) {
    const size_t row = static_cast<size_t>(change.row);
    if (printed_.size() <= row) printed_.resize(row + 1, RowStatus::kNone);
    const RowStatus status = StatusOf(change);
    const std::u16string statusText = StatusWord(status);
    const std::u16string name = table_.RelativePath(change.row);
    if (change.wait.pauseMs > 0) {
        // The live table shows it in the row; scripts hear of the row again when its state changes.
        if (mode_ != ViewMode::kLines) return {};
        return TerminalSafe(statusText) + '\t' + TerminalSafe(name) + '\t' +
               TerminalSafe(WithoutCredentials(Utf16ToUtf8(RetryNote(change.wait, Untranslated)))) + '\n';
    }
    // A state change that does not change what the row says is no news.
    if (status == printed_[row] || status == RowStatus::kNone) return {};
    printed_[row] = status;
    // A failed row says why after its path ("Error<TAB>a.txt<TAB>HTTP 404").
    const bool failed = status == RowStatus::kError || status == RowStatus::kFolderNotExist;
    const std::u16string reason = failed ? table_.FailureReason(change.row) : std::u16string();
    if (mode_ == ViewMode::kJson) {
        JsonObject object;
        object.Text("event", "state").Text("status", Utf16ToUtf8(statusText));
        AddRowFields(object, table_, change.row);
        if (!reason.empty()) object.Text("reason", WithoutCredentials(Utf16ToUtf8(reason)));
        return object.Line();
    }
    std::string line = TerminalSafe(statusText) + '\t' + TerminalSafe(name);
    if (!reason.empty()) line += '\t' + TerminalSafe(WithoutCredentials(Utf16ToUtf8(reason)));
    return line + '\n';
}

void TerminalView::WriteChanges() {
    const std::vector<RowSnapshot> changes = table_.TakeJournal();
    if (live_.load() || mode_ == ViewMode::kQuiet) return;
    // A thousand rows found already there cost one write, not a thousand.
    std::string lines;
    for (const RowSnapshot& change : changes) lines += ChangeLine(change);
    std::fwrite(lines.data(), 1, lines.size(), out_);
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
    std::vector<std::pair<Cells, std::u16string>> shown;  // the cells, and why the row waits
    int widest = 0;
    for (int32_t row = 0; row < table_.rowCount(); ++row) {
        const uint8_t state = table_.State(row);
        if (state != kDownloading && state != kCancelled) continue;
        shown.emplace_back(CellsOf(table_, row), state == kDownloading
                                                     ? RetryNote(table_.RetryWaitOf(row), Untranslated)
                                                     : std::u16string());
        widest = std::max(widest, DisplayWidth(shown.back().first[kColumnName]));
    }
    const int pathWidth = std::min(PathWidth(columns), widest);
    for (const auto& [cells, waitNote] : shown) add(RowLine(cells, waitNote, columns, pathWidth));
    // The last frame says what the summary below it says; rows that wait meanwhile are "not started" then.
    const RunCounts c = final_ ? *final_ : run_.Counts();
    const auto n = [&c](RowOutcome o) { return std::to_string(c[o]); };
    std::string counts = std::to_string(c[RowOutcome::kCompleted] + c[RowOutcome::kAlreadyThere]) + " completed, " +
                         n(RowOutcome::kFailed) + " failed, ";
    if (c[RowOutcome::kCancelled] > 0 || final_) counts += n(RowOutcome::kCancelled) + " cancelled, ";
    counts += n(RowOutcome::kNotStarted) + (final_ ? " not started, " : " waiting, ") +
              std::to_string(table_.rowCount()) + " rows";
    add("  " + FitToWidth(Ascii(counts), columns - 3, false, false) + "\n");
    // The whole run, from the numbers the transfers report, as the window's status line says it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Once the run has ended nothing is going on: no speed, no time left for rows a stop left waiting.
    const std::u16string run =
        final_ ? std::u16string()
               : RunLine(StatusLineParts(run_.Totals(seconds), Untranslated), columns - 3);
    add("  " + FitToWidth(run, columns - 3, false, false) + "\n");
    drawnWidths_ = std::move(widths);
    return frame + "\x1b[J";
}

void TerminalView::WriteProgressLines() {
    const auto now = std::chrono::steady_clock::now();
    std::string lines;
    for (auto it = reported_.begin(); it != reported_.end();)
        it = table_.State(it->first) == kDownloading ? std::next(it) : reported_.erase(it);
    for (int32_t row = 0; row < table_.rowCount(); ++row) {
        if (table_.State(row) != kDownloading) continue;
        const uint64_t bytes = table_.BytesDone(row);
        const auto [seen, first] = reported_.try_emplace(row, Reported{now, bytes});
        const double seconds = std::chrono::duration<double>(now - seen->second.at).count();
        if (first || seconds < 1.0) continue;
        const uint64_t arrived = bytes > seen->second.bytes ? bytes - seen->second.bytes : 0;
        JsonObject line;
        line.Text("event", "progress").Text("path", Utf16ToUtf8(table_.RelativePath(row)));
        line.Number("bytes_done", static_cast<int64_t>(bytes));
        if (const std::optional<int64_t> size = KnownSize(table_, row)) line.Number("size", *size);
        line.Number("speed", static_cast<int64_t>(static_cast<double>(arrived) / seconds));
        lines += line.Line();
        seen->second = Reported{now, bytes};
    }
    std::fwrite(lines.data(), 1, lines.size(), out_);
}

void TerminalView::Refresh() {
    WriteChanges();
    if (mode_ != ViewMode::kLive) {
        if (mode_ == ViewMode::kJson) WriteProgressLines();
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

void TerminalView::Finish(const RunCounts& counts) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        final_ = counts;
    }
    Refresh();
}

}  // namespace quennet
