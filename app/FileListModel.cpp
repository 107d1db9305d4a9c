#include "FileListModel.h"

#include <algorithm>

#include <QApplication>
#include <QMetaObject>
#include <QStyle>
#include <QThread>

#include "PlainText.h"
#include "Progress.h"

namespace quennet {

FileListModel::FileListModel(const ItemTable& table, QObject* parent) : QAbstractTableModel(parent), table_(table) {}

uint32_t FileListModel::Intern(const QString& text) {
    const auto it = textIds_.constFind(text);
    if (it != textIds_.constEnd()) return it.value();
    const auto id = static_cast<uint32_t>(texts_.size());
    texts_.push_back(text);
    textIds_.insert(text, id);
    return id;
}

QString FileListModel::Cell(int32_t row, int column) const {
    if (column != kColumnName) return texts_[rows_[static_cast<size_t>(row)].cells[static_cast<size_t>(column)]];
    return QString::fromStdU16String(table_.RelativePath(row));
}

double FileListModel::CellNumber(int32_t row, int column) const {
    if (Cell(row, column).isEmpty()) return -1;
    if (column == kColumnSpeed) return table_.Speed(row);
    // A file found there shows its size; the others the bytes so far.
    const int64_t size = table_.Size(row);
    if (table_.AlreadyThere(row) && size >= 0) return static_cast<double>(size);
    return static_cast<double>(table_.BytesDone(row));
}

QVariant FileListModel::DoneFraction(int32_t row) const {
    const int64_t size = table_.Size(row);
    if (size < 0 || Cell(row, kColumnDone).isEmpty()) return {};
    if (table_.AlreadyThere(row) || size == 0) return 1.0;
    return std::min(1.0, static_cast<double>(table_.BytesDone(row)) / static_cast<double>(size));
}

void FileListModel::SetHeaders(const std::array<QString, kWindowColumnCount>& headers) {
    headers_ = headers;
    emit headerDataChanged(Qt::Horizontal, 0, kWindowColumnCount - 1);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kWindowColumnCount; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    if (index.column() == kColumnSize) {
        const int64_t size = table_.Size(index.row());
        if (role == Qt::DisplayRole)
            return size >= 0 ? QString::fromStdU16String(FormatSize(static_cast<uint64_t>(size))) : QString();
        if (role == kSortRole) return static_cast<qlonglong>(size);
        if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ForegroundRole && textColor_.isValid()) return textColor_;
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return index.column() == kColumnCheck ? QVariant() : QVariant(Cell(index.row(), index.column()));
        case Qt::CheckStateRole:
            return index.column() == kColumnCheck ? QVariant(row.checked ? Qt::Checked : Qt::Unchecked) : QVariant();
        case Qt::DecorationRole:
            // A failed row stands out: its reason is the tooltip beside it.
            if (index.column() == kColumnStatus && statusReasons_.contains(index.row()))
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            return {};
        case Qt::ForegroundRole:
            return textColor_.isValid() ? QVariant(textColor_) : QVariant();
        case kSortRole:
            if (index.column() == kColumnDone || index.column() == kColumnSpeed)
                return CellNumber(index.row(), index.column());
            return {};
        case kDoneFractionRole:
            return index.column() == kColumnDone ? DoneFraction(index.row()) : QVariant();
        case Qt::ToolTipRole:
            if (index.column() == kColumnName) {
                const QString name = Cell(index.row(), kColumnName);
                const auto saved = savedPaths_.constFind(index.row());
                if (saved == savedPaths_.constEnd()) return PlainToolTip(name);
                return PlainToolTip(name + QLatin1Char('\n') + QString(savedAsText_).replace(QStringLiteral("%1"), *saved));
            }
            if (index.column() == kColumnStatus && waitNotes_.contains(index.row()))
                return PlainToolTip(waitNotes_.value(index.row()));
            if (index.column() == kColumnStatus && statusReasons_.contains(index.row()))
                return PlainToolTip(statusReasons_.value(index.row()));
            return {};
        default:
            return {};
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != kColumnCheck || role != Qt::CheckStateRole) return false;
    rows_[static_cast<size_t>(index.row())].checked = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == kColumnCheck) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kWindowColumnCount)
        return {};
    return headers_[static_cast<size_t>(section)];
}

template <typename Apply>
void FileListModel::OnOwnerThread(Apply&& apply) {
    if (QThread::currentThread() == thread()) {
        apply();
    } else {
        QMetaObject::invokeMethod(this, std::forward<Apply>(apply), Qt::BlockingQueuedConnection);
    }
}

int32_t FileListModel::RowCount() const { return static_cast<int32_t>(rows_.size()); }

int32_t FileListModel::AppendRow() {
    const int row = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), row, row);
    rows_.emplace_back();
    endInsertRows();
    return row;
}

void FileListModel::AppendRows(const std::vector<QString>& types) {
    if (types.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(types.size()) - 1);
    for (const QString& type : types) {
        Row row;
        row.cells[kColumnType] = Intern(type);
        rows_.push_back(row);
    }
    endInsertRows();
}

void FileListModel::ApplyCellText(int32_t row, int column, const QString& text) {
    // The name is the item table's.
    if (row < 0 || row >= static_cast<int32_t>(rows_.size()) || column < 0 || column == kColumnName ||
        column >= kColumnCount)
        return;
    if (Cell(row, column) == text) return;
    rows_[static_cast<size_t>(row)].cells[static_cast<size_t>(column)] = Intern(text);
    const QModelIndex at = index(row, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
}

void FileListModel::SetCellText(int32_t row, int column, const std::u16string& text) {
    const QString value = QString::fromStdU16String(text);
    OnOwnerThread([this, row, column, value] { ApplyCellText(row, column, value); });
}

void FileListModel::SetStatusReason(int32_t row, const std::u16string& reason) {
    const QString value = QString::fromStdU16String(reason);
    OnOwnerThread([this, row, value] {
        if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return;
        if (statusReasons_.value(row) == value) return;
        if (value.isEmpty())
            statusReasons_.remove(row);
        else
            statusReasons_.insert(row, value);
        const QModelIndex at = index(row, kColumnStatus);
        emit dataChanged(at, at, {Qt::ToolTipRole, Qt::DecorationRole});
    });
}

void FileListModel::SetSavedPath(int32_t row, const std::u16string& path) {
    const QString value = QString::fromStdU16String(path);
    OnOwnerThread([this, row, value] {
        if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return;
        if (savedPaths_.value(row) == value) return;
        if (value.isEmpty())
            savedPaths_.remove(row);
        else
            savedPaths_.insert(row, value);
        const QModelIndex at = index(row, kColumnName);
        emit dataChanged(at, at, {Qt::ToolTipRole});
    });
}

void FileListModel::SetWaitNote(int32_t row, const std::u16string& note) {
    const QString value = QString::fromStdU16String(note);
    OnOwnerThread([this, row, value] {
        if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return;
        if (waitNotes_.value(row) == value) return;
        if (value.isEmpty())
            waitNotes_.remove(row);
        else
            waitNotes_.insert(row, value);
        const QModelIndex at = index(row, kColumnStatus);
        emit dataChanged(at, at, {Qt::ToolTipRole});
    });
}

QString FileListModel::FirstWaitNote() const {
    int32_t first = -1;
    for (auto it = waitNotes_.constBegin(); it != waitNotes_.constEnd(); ++it)
        if (first < 0 || it.key() < first) first = it.key();
    return first < 0 ? QString() : waitNotes_.value(first);
}

bool FileListModel::IsRowChecked(int32_t row) const {
    return row >= 0 && row < static_cast<int32_t>(rows_.size()) && rows_[static_cast<size_t>(row)].checked;
}

void FileListModel::DeleteAllRows() {
    beginResetModel();
    rows_.clear();
    statusReasons_.clear();
    savedPaths_.clear();
    waitNotes_.clear();
    endResetModel();
}

void FileListModel::SetTextColor(uint32_t rgb) {
    // Every finished transfer sets the same colour: once it holds, a worker
    // need not wait for this thread to hear it again.
    if (textColorRgb_.load() == rgb) return;
    const QColor color(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>(rgb & 0xFF));
    OnOwnerThread([this, color, rgb] {
        textColorRgb_.store(rgb);
        if (textColor_ == color) return;
        textColor_ = color;
        if (!rows_.empty())
            emit dataChanged(index(0, 0), index(RowCount() - 1, kWindowColumnCount - 1), {Qt::ForegroundRole});
    });
}

void FileListModel::SetRowChecked(int32_t row, bool checked) {
    if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return;
    setData(index(row, kColumnCheck), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

QString FileListModel::StatusReason(int32_t row) const {
    if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return {};
    return statusReasons_.value(row);
}

QString FileListModel::CellText(int32_t row, int column) const {
    if (row < 0 || row >= static_cast<int32_t>(rows_.size()) || column < 0 || column >= kColumnCount) return {};
    return Cell(row, column);
}

}  // namespace quennet
