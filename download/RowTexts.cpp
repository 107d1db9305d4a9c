/*
 * Derives a row's status from its state, failure and flags, and builds the cell and tooltip texts
 * on top of it. CellText picks the text by column; for the Status column the row goes through
 * StatusOf, then StatusWord, then the translator. Nothing is stored here, so a text is made afresh
 * from the table at each call.
 */
#include "RowTexts.h"

#include "Progress.h"

namespace quennet {

// The flags and the state are judged from one snapshot, not fetched one by one while a worker may
// be changing the row.
RowStatus StatusOf(const ItemTable& table, int32_t row) { return StatusOf(table.Snapshot(row)); }

RowStatus StatusOf(const RowSnapshot& row) {
    switch (row.state) {
        case kWaiting: return RowStatus::kWaiting;
        // Held by a worker that has not made its folder yet: still waiting.
        case kDownloading: return row.transferring ? RowStatus::kDownloading : RowStatus::kWaiting;
        case kCancelled: return RowStatus::kCancel;
        case kCompleted: return row.alreadyThere ? RowStatus::kAlreadyThere : RowStatus::kCompleted;
        case kFailed:
            // A stopped row, or one with no failure recorded, reads as cancelled although its
            // state is kFailed, so EndedInError is false for it.
            switch (row.failure) {
                case RowFailure::kError: return RowStatus::kError;
                case RowFailure::kNoFolder: return RowStatus::kFolderNotExist;
                case RowFailure::kStopped:
                case RowFailure::kNone: return RowStatus::kCancel;
            }
            // Reached only by a failure value outside the cases above.
            return RowStatus::kCancel;
        default: return RowStatus::kNone;
    }
}

// These words are also the keys handed to the translator, so changing one here means changing it
// in the translations.
const char16_t* StatusWord(RowStatus status) {
    switch (status) {
        case RowStatus::kNone: return u"";
        case RowStatus::kWaiting: return u"Waiting";
        case RowStatus::kDownloading: return u"Downloading";
        case RowStatus::kCompleted: return u"Completed";
        case RowStatus::kAlreadyThere: return u"Already there";
        case RowStatus::kCancel: return u"Cancel";
        case RowStatus::kError: return u"Error";
        case RowStatus::kFolderNotExist: return u"Folder Not Exist";
    }
    return u"";
}

bool EndedInError(const ItemTable& table, int32_t row) {
    const RowStatus status = StatusOf(table, row);
    return status == RowStatus::kError || status == RowStatus::kFolderNotExist;
}

std::u16string DoneText(const ItemTable& table, int32_t row) {
    // This must come before the size check, or a row without a report would show "--" instead of
    // an empty cell.
    if (!table.AmountShown(row)) return {};
    if (!table.SizeAnnounced(row)) return u"--";
    return FormatSize(table.BytesDone(row));
}

std::u16string SpeedCellText(const ItemTable& table, int32_t row) {
    const double speed = table.Speed(row);
    // Zero is a known speed and reads "0.0 B/s"; a negative value means there is none to show. A
    // file that was already there then gets an empty cell, since only kCompleted gives "--".
    if (speed >= 0) return FormatSpeed(speed).text;
    return StatusOf(table, row) == RowStatus::kCompleted ? u"--" : u"";
}

std::u16string RetryNote(const RetryWait& wait, const Translator& translate) {
    if (wait.pauseMs == 0) return {};
    std::u16string note = translate(u"retrying in %1 s");
    const size_t at = note.find(u"%1");
    // Rounds up, so a short pause never reads as 0 s: 1 ms gives 1, and 1500 ms gives 2.
    const std::string seconds = std::to_string((wait.pauseMs + 999) / 1000);
    // A translation without the marker keeps its text and just lacks the number.
    if (at != std::u16string::npos) note.replace(at, 2, std::u16string(seconds.begin(), seconds.end()));
    return note + u": " + wait.why;
}

std::u16string CellText(const ItemTable& table, int32_t row, int column, const Translator& translate) {
    switch (column) {
        case kColumnName: return table.RelativePath(row);
        case kColumnType: return table.Type(row);
        case kColumnDone: return DoneText(table, row);
        case kColumnSpeed: return SpeedCellText(table, row);
        case kColumnStatus: {
            const RowStatus status = StatusOf(table, row);
            // kNone returns early so that the translator is not asked for an empty text.
            return status == RowStatus::kNone ? std::u16string() : translate(StatusWord(status));
        }
        default: return {};
    }
}

std::u16string StatusNote(const ItemTable& table, int32_t row, const Translator& translate) {
    // The wait takes precedence: a failure reason is looked up only when the retry note is empty.
    const std::u16string waiting = RetryNote(table.RetryWaitOf(row), translate);
    if (!waiting.empty()) return waiting;
    return EndedInError(table, row) ? table.FailureReason(row) : std::u16string();
}

}  // namespace quennet
