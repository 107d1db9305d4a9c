#include "FileListProxy.h"

#include "FileListModel.h"

namespace quennet {

FileListProxy::FileListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setFilterKeyColumn(kColumnName);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setNumericMode(true);
    // Cells change all the time during a run: the order is made when a header
    // is clicked, and again when the filter or the rows change.
    setDynamicSortFilter(false);
}

void FileListProxy::SetFilterText(const QString& text) {
    filterText_ = text;
    setFilterFixedString(text);
    Resort();  // rows the filter lets in again come unsorted
}

void FileListProxy::Resort() {
    if (sortColumn() >= 0) sort(sortColumn(), sortOrder());
}

QList<int> FileListProxy::ShownRows() const {
    QList<int> rows;
    rows.reserve(rowCount());
    for (int row = 0; row < rowCount(); ++row) rows.append(mapToSource(index(row, 0)).row());
    return rows;
}

bool FileListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Sizes, amounts and speeds by their numbers, empty and unknown ones first; check boxes by their state.
    if (left.column() == kColumnSize || left.column() == kColumnDone || left.column() == kColumnSpeed)
        return left.data(kSortRole).toDouble() < right.data(kSortRole).toDouble();
    if (left.column() == kColumnCheck)
        return left.data(Qt::CheckStateRole).toInt() < right.data(Qt::CheckStateRole).toInt();
    return collator_.compare(left.data().toString(), right.data().toString()) < 0;
}

}  // namespace quennet
