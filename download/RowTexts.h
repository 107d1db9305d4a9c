// What a row shows, made from its numbers in the item table: the texts of
// the list's cells, the same in every front end. Amounts and speeds keep a
// point whatever the locale.
#pragma once

#include <cstdint>
#include <string>

#include "ItemTable.h"
#include "UiSeams.h"

namespace quennet {

// The Status cell of a row, one kind for each of its texts.
enum class RowStatus : uint8_t {
    kNone,
    kWaiting,
    kDownloading,
    kCompleted,
    kAlreadyThere,
    kCancel,
    kError,
    kFolderNotExist,
};

RowStatus StatusOf(const ItemTable& table, int32_t row);
RowStatus StatusOf(const RowSnapshot& row);
// The untranslated text: "Waiting", "Downloading", "Completed", "Already there",
// "Cancel", "Error", "Folder Not Exist"; empty for kNone.
const char16_t* StatusWord(RowStatus status);
// A failed row that did not end by Stop: it has a reason to show.
bool EndedInError(const ItemTable& table, int32_t row);

// The Done cell: the bytes so far ("1.5 MB"), "--" while the answer gave no
// size, empty before the first report.
std::u16string DoneText(const ItemTable& table, int32_t row);
// The Speed cell: the last speed, a finished transfer's average, "--" for a
// finished transfer that took no measurable time, empty while none is known.
std::u16string SpeedCellText(const ItemTable& table, int32_t row);
// "retrying in 2 s: HTTP 503"; empty while the row does not wait.
std::u16string RetryNote(const RetryWait& wait, const Translator& translate);
// The text of `column` (a FileColumn) of the row; the check box has none.
std::u16string CellText(const ItemTable& table, int32_t row, int column, const Translator& translate);
// What the row's Status tooltip says: why it waits, else why it failed.
std::u16string StatusNote(const ItemTable& table, int32_t row, const Translator& translate);

}  // namespace quennet
