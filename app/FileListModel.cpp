/*
 * Answers the view's questions about cells from the item table, and tells the view on each Refresh
 * what has changed there. The table can be ahead of the view: rows_ is how many rows the view has
 * been told of, and the public methods that take a row number turn down those beyond it. Refresh
 * alone moves that border, and finds changed rows by comparing the table's version of each with
 * the one kept in seen_. Ticks go the other way, through setData into the table.
 */
#include "FileListModel.h"

#include <algorithm>

#include <QApplication>
#include <QStyle>

#include "PlainText.h"
#include "Progress.h"

namespace quennet {

FileListModel::FileListModel(ItemTable& table, Translator translate, QObject* parent)
    : QAbstractTableModel(parent), table_(table), translate_(std::move(translate)), listing_(table.listing()) {}

// The texts are made once for all statuses, at the first call after construction or Retranslate,
// so painting many rows does not translate the same words again. An empty status word stays empty
// and never reaches the translator.
const QString& FileListModel::StatusText(RowStatus status) const {
    if (!statusTextsMade_) {
        for (size_t s = 0; s < statusTexts_.size(); ++s) {
            const char16_t* word = StatusWord(static_cast<RowStatus>(s));
            statusTexts_[s] = *word ? QString::fromStdU16String(translate_(word)) : QString();
        }
        statusTextsMade_ = true;
    }
    return statusTexts_[static_cast<size_t>(status)];
}

// Only the flag is cleared here; the view's next question for a Status cell makes the texts anew.
void FileListModel::Retranslate() {
    statusTextsMade_ = false;
    if (rows_ > 0) emit dataChanged(index(0, kColumnStatus), index(rows_ - 1, kColumnStatus), {Qt::DisplayRole});
}

QString FileListModel::Cell(int32_t row, int column) const {
    switch (column) {
        case kColumnStatus: return StatusText(StatusOf(table_, row));
        case kColumnCheck: return {};
        default: return QString::fromStdU16String(quennet::CellText(table_, row, column, translate_));
    }
}

// Any negative speed becomes exactly -1, so rows of unknown speed compare as equal when sorted.
double FileListModel::CellNumber(int32_t row, int column) const {
    if (column == kColumnSpeed) {
        const double speed = table_.Speed(row);
        return speed >= 0 ? speed : -1;
    }
    return table_.AmountShown(row) ? static_cast<double>(table_.BytesDone(row)) : -1;
}

// An invalid result makes the delegate paint the cell without a bar. A size of 0 counts as full
// before the division is reached, which would otherwise be 0 by 0. The division is made in
// doubles: 512 of 2048 bytes gives 0.25, where whole numbers would give 0. A file that outgrew its
// listed size stays at 1.
QVariant FileListModel::DoneFraction(int32_t row) const {
    const int64_t size = table_.Size(row);
    if (size < 0 || !table_.AmountShown(row)) return {};
    if (table_.AlreadyThere(row) || size == 0) return 1.0;
    return std::min(1.0, static_cast<double>(table_.BytesDone(row)) / static_cast<double>(size));
}

void FileListModel::SetHeaders(const std::array<QString, kWindowColumnCount>& headers) {
    headers_ = headers;
    emit headerDataChanged(Qt::Horizontal, 0, kWindowColumnCount - 1);
}

// Qt asks this of cells too, as possible parents; a table's cells have no children, so a valid
// parent gets 0.
int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kWindowColumnCount; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !Shown(index.row())) return {};
    const int32_t row = index.row();
    if (role == Qt::ForegroundRole) {
        const QColor color = textColor();
        return color.isValid() ? QVariant(color) : QVariant();
    }
    // This column lies one past the engine's last, so it is answered in full here and never
    // reaches Cell.
    if (index.column() == kColumnSize) {
        const int64_t size = table_.Size(row);
        if (role == Qt::DisplayRole)
            return size >= 0 ? QString::fromStdU16String(FormatSize(static_cast<uint64_t>(size))) : QString();
        // A negative size, shown as an empty cell, is passed on as it is and so sorts below an
        // empty file's 0.
        if (role == kSortRole) return static_cast<qlonglong>(size);
        if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return index.column() == kColumnCheck ? QVariant() : QVariant(Cell(row, index.column()));
        case Qt::CheckStateRole:
            return index.column() == kColumnCheck ? QVariant(table_.Ticked(row) ? Qt::Checked : Qt::Unchecked)
                                                  : QVariant();
        case Qt::DecorationRole:
            // A failed row stands out: its reason is the tooltip beside it.
            if (index.column() == kColumnStatus && EndedInError(table_, row))
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            return {};
        case kSortRole:
            if (index.column() == kColumnDone || index.column() == kColumnSpeed) return CellNumber(row, index.column());
            return {};
        case kDoneFractionRole:
            return index.column() == kColumnDone ? DoneFraction(row) : QVariant();
        case Qt::ToolTipRole:
            if (index.column() == kColumnName) {
                const QString name = Cell(row, kColumnName);
                const QString saved = SavedPath(row);
                if (saved.isEmpty()) return PlainToolTip(name);
                // The replacement changes the string it is called on, so it works on a copy and
                // the pattern keeps its "%1" for the next row.
                return PlainToolTip(name + QLatin1Char('\n') + QString(savedAsText_).replace(QStringLiteral("%1"), saved));
            }
            if (index.column() == kColumnStatus) {
                const QString note = QString::fromStdU16String(StatusNote(table_, row, translate_));
                return note.isEmpty() ? QVariant() : PlainToolTip(note);
            }
            return {};
        default:
            return {};
    }
}

// Writes the tick into the table and tells the view at once, as the roles Refresh reports do not
// include the check state. Only Qt::Checked ticks a row; any other value unticks it.
bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != kColumnCheck || role != Qt::CheckStateRole || !Shown(index.row()))
        return false;
    table_.SetTicked(index.row(), value.toInt() == Qt::Checked);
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

// The order of the steps matters: a new listing empties the model first, then the known rows are
// compared, and only then are new ones inserted, with their versions noted so that the next tick
// does not report them as changed.
void FileListModel::Refresh() {
    if (table_.listing() != listing_) {
        // The reset leaves no rows; those of the new listing come in through the insertion further
        // down.
        beginResetModel();
        listing_ = table_.listing();
        rows_ = 0;
        seen_.clear();
        endResetModel();
    }
    // Nothing changed since the last tick: no pass over the rows.
    const uint64_t changes = table_.changes();
    // The count was read before the pass over the rows, so a change made during the pass leaves
    // the two counts different and the next tick looks again.
    const bool rowsChanged = changes != seenChanges_;
    seenChanges_ = changes;
    // The rows that changed since the last tick, told in runs of neighbours.
    const QList<int> roles = {Qt::DisplayRole, Qt::ToolTipRole, Qt::DecorationRole, kSortRole, kDoneFractionRole};
    int32_t first = -1;
    // The loop goes one step past the last row, where `changed` is false, to close a run that
    // reaches the end. With 6 rows of which 3, 4 and 5 changed, `first` is 3 and step 6 reports
    // rows 3 to 5.
    for (int32_t row = 0; rowsChanged && row <= rows_; ++row) {
        const bool changed = row < rows_ && seen_[static_cast<size_t>(row)] != table_.Version(row);
        if (changed) {
            seen_[static_cast<size_t>(row)] = table_.Version(row);
            if (first < 0) first = row;
        } else if (first >= 0) {
            emit dataChanged(index(first, 0), index(row - 1, kWindowColumnCount - 1), roles);
            first = -1;
        }
    }
    // Read once, so that rows added from here on wait for the next tick.
    const int32_t count = table_.rowCount();
    if (count > rows_) {
        // Qt wants the first and last new row, both included: growing from 10 to 14 rows announces
        // 10 to 13. rows_ may change only between the begin and end calls, as rowCount answers
        // from it.
        beginInsertRows(QModelIndex(), rows_, count - 1);
        seen_.resize(static_cast<size_t>(count));
        for (int32_t row = rows_; row < count; ++row) seen_[static_cast<size_t>(row)] = table_.Version(row);
        rows_ = count;
        endInsertRows();
    }
    // The whole list takes the colour once a file is in.
    const QColor color = textColor();
    if (color != textColor_) {
        textColor_ = color;
        if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, kWindowColumnCount - 1), {Qt::ForegroundRole});
    }
}

// Splits a packed number into its bytes, red highest: 0xFF8000 becomes 255, 128, 0. For the
// table's "no colour" mark the result is invalid, which data() turns into an empty answer, so the
// view keeps its own text colour.
QColor FileListModel::textColor() const {
    const uint32_t rgb = table_.textColor();
    if (rgb == ItemTable::kNoTextColor) return {};
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
}

bool FileListModel::IsRowChecked(int32_t row) const { return Shown(row) && table_.Ticked(row); }

void FileListModel::SetRowChecked(int32_t row, bool checked) {
    if (!Shown(row)) return;
    // Taken through setData rather than straight to the table, so that the view hears of it.
    setData(index(row, kColumnCheck), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

QString FileListModel::SavedPath(int32_t row) const {
    return Shown(row) ? QString::fromStdU16String(table_.SavedPath(row)) : QString();
}

QString FileListModel::StatusReason(int32_t row) const {
    if (!Shown(row) || !EndedInError(table_, row)) return {};
    return QString::fromStdU16String(table_.FailureReason(row));
}

// Rows are tried from the top and the first downloading one with a pause above 0 gives the note.
QString FileListModel::FirstWaitNote() const {
    for (int32_t row = 0; row < rows_; ++row) {
        if (table_.State(row) != kDownloading) continue;
        const RetryWait wait = table_.RetryWaitOf(row);
        if (wait.pauseMs > 0) return QString::fromStdU16String(RetryNote(wait, translate_));
    }
    return {};
}

// The bound is the engine's column count, so the Size column gets an empty text here.
QString FileListModel::CellText(int32_t row, int column) const {
    if (!Shown(row) || column < 0 || column >= kColumnCount) return {};
    return Cell(row, column);
}

}  // namespace quennet
