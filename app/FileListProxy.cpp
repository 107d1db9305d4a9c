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
    // Sizes by their bytes, unknown ones first; check boxes by their state.
    if (left.column() == kColumnSize)
        return left.data(kSortRole).toLongLong() < right.data(kSortRole).toLongLong();
    if (left.column() == kColumnCheck)
        return left.data(Qt::CheckStateRole).toInt() < right.data(Qt::CheckStateRole).toInt();
    return collator_.compare(left.data().toString(), right.data().toString()) < 0;
}

}  // namespace quennet
