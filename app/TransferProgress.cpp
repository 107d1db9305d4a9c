/*
 * Keeps a per-row cache of downloaded bytes, parsed from the text of the Done cells, and folds it
 * with row states, check marks and speed texts into one summary. The list's model signals drive
 * the cache: a cell change re-reads the rows it covers, inserted rows extend it and a reset
 * empties it. Each handler also raises the changed flag, which a caller can take before
 * summarizing again.
 */
#include "TransferProgress.h"

#include <algorithm>

#include "FileListModel.h"

namespace quennet {

TransferProgress::TransferProgress(const ItemTable& table, const FileListModel& list, QObject* parent)
    : QObject(parent), table_(table), list_(list) {
    connect(&list_, &QAbstractItemModel::dataChanged, this, &TransferProgress::OnCellsChanged);
    connect(&list_, &QAbstractItemModel::rowsInserted, this, &TransferProgress::Resize);
    connect(&list_, &QAbstractItemModel::modelReset, this, [this] {
        // Resizing alone would keep the old counts of rows that exist again after the reset.
        doneBytes_.clear();
        Resize();
    });
}

void TransferProgress::Resize() {
    changed_ = true;
    doneBytes_.resize(static_cast<size_t>(list_.RowCount()), 0);
}

void TransferProgress::OnCellsChanged(const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
    // Set before the filters below, because a tick or a new speed alters the summary without
    // touching the cache.
    changed_ = true;
    // An empty role list means that any role may have changed.
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole)) return;
    if (from.column() > kColumnDone || to.column() < kColumnDone) return;
    Resize();
    const int last = std::min(to.row(), static_cast<int>(doneBytes_.size()) - 1);
    for (int row = std::max(0, from.row()); row <= last; ++row) {
        const std::optional<uint64_t> bytes = ReadSizeText(list_.CellText(row, kColumnDone).toStdU16String());
        doneBytes_[static_cast<size_t>(row)] = bytes.value_or(0);
    }
}

TransferSummary TransferProgress::Summarize(int32_t* firstRunning) const {
    TransferSummary summary;
    uint64_t total = 0;
    bool totalKnown = static_cast<bool>(knownSize_);
    int32_t first = -1;
    const int32_t rows = std::min(table_.rowCount(), static_cast<int32_t>(doneBytes_.size()));
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t state = table_.State(row);
        if (state == kWaiting || state == kDownloading) ++summary.active;
        if (state == kDownloading) {
            if (first < 0) first = row;
            summary.bytesPerSecond += ReadSpeedText(list_.CellText(row, kColumnSpeed).toStdU16String());
        }
        if (!list_.IsRowChecked(row)) continue;
        ++summary.filesTicked;
        if (state == kCompleted) ++summary.filesDone;
        summary.bytesDone += doneBytes_[static_cast<size_t>(row)];
        if (totalKnown) {
            const std::optional<uint64_t> size = knownSize_(row);
            if (size) total += *size;
            else totalKnown = false;
        }
    }
    // Counts read back from cell text can exceed the listed sizes: "1.0 KB" counts as 1024 bytes
    // even for a file of 1000. The maximum keeps the total from falling below the done amount.
    if (totalKnown && summary.filesTicked > 0) summary.bytesTotal = std::max(total, summary.bytesDone);
    if (firstRunning) *firstRunning = first;
    return summary;
}

}  // namespace quennet
