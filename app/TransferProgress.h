// Gathers the overall progress of a run from the item table's states and
// the list's check boxes and Done and Speed cells. A Done cell is read back
// once, when it changes, so a summary costs one pass over the rows.
#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ItemTable.h"
#include "TransferSummary.h"

class QModelIndex;

namespace quennet {

class FileListModel;

class TransferProgress : public QObject {
    Q_OBJECT
public:
    // The size of a row's file as the listing gave it, when it gave one.
    using KnownSize = std::function<std::optional<uint64_t>(int32_t row)>;

    TransferProgress(const ItemTable& table, const FileListModel& list, QObject* parent);
    void SetKnownSize(KnownSize knownSize) {
        knownSize_ = std::move(knownSize);
        changed_ = true;
    }

    // Also gives the lowest row being downloaded (-1 when none) in `firstRunning`.
    TransferSummary Summarize(int32_t* firstRunning = nullptr) const;
    // Whether a cell, a tick or the rows changed since the last call: a row's
    // state changes only together with its cells or the number of workers,
    // so without either the last summary still holds.
    bool TakeChanged() { return std::exchange(changed_, false); }

private:
    void OnCellsChanged(const QModelIndex& from, const QModelIndex& to, const QList<int>& roles);
    void Resize();

    const ItemTable& table_;
    const FileListModel& list_;
    KnownSize knownSize_;
    std::vector<uint64_t> doneBytes_;  // per row, read back from its Done cell
    bool changed_ = true;
};

}  // namespace quennet
