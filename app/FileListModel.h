// The file list as a table model over the run's item table: it keeps no
// cell of its own, but makes each text when the view asks for it, from the
// row's numbers (amounts and speeds with a point, whatever the locale). On
// its tick it takes the rows the table has gained and tells the view which
// rows changed since; workers never reach it.
#pragma once

#include <array>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include "ItemTable.h"
#include "RowTexts.h"
#include "UiSeams.h"

namespace quennet {

// The window's own seventh column, after the engine's six: the file's size
// as the listing gave it.
constexpr int kColumnSize = kColumnCount;
constexpr int kWindowColumnCount = kColumnCount + 1;
// What sorts a column by its numbers rather than its text: Size and Done in
// bytes, Speed in bytes a second; -1 where the cell is empty or unknown.
constexpr int kSortRole = Qt::UserRole + 1;
// The Done cell's part of the file that is there (0 to 1), from bytes done
// and the listed size; none where the size is unknown or the cell empty.
constexpr int kDoneFractionRole = Qt::UserRole + 2;

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The rows are `table`'s; the ticks are kept there too. `translate`
    // gives the Status texts.
    FileListModel(ItemTable& table, Translator translate, QObject* parent = nullptr);

    void SetHeaders(const std::array<QString, kWindowColumnCount>& headers);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Catches up with the table: a new listing, the rows appended since, and
    // the rows whose numbers changed (the UI thread, on its tick).
    void Refresh();
    // The Status texts are made again from the translations, as they are now.
    void Retranslate();

    int32_t RowCount() const { return rows_; }
    bool IsRowChecked(int32_t row) const;
    void SetRowChecked(int32_t row, bool checked);
    // How the name's tooltip tells a numbered copy's path: "%1" stands for it.
    void SetSavedAsText(const QString& pattern) { savedAsText_ = pattern; }
    // Where the row's file was saved when not under its listed path; empty otherwise.
    QString SavedPath(int32_t row) const;
    QString CellText(int32_t row, int column) const;
    // Why the row failed; empty for a row that did not end in Error.
    QString StatusReason(int32_t row) const;
    // Why the lowest row that waits to try again waits; empty while none does.
    QString FirstWaitNote() const;
    // The whole list's text colour as the table has it now; invalid before a file is in.
    QColor textColor() const;

private:
    QString Cell(int32_t row, int column) const;
    const QString& StatusText(RowStatus status) const;
    // The number a Done or Speed cell shows, from the item table.
    double CellNumber(int32_t row, int column) const;
    QVariant DoneFraction(int32_t row) const;
    bool Shown(int32_t row) const { return row >= 0 && row < rows_; }

    ItemTable& table_;
    Translator translate_;
    int32_t rows_ = 0;         // the table's rows the view knows of
    uint32_t listing_ = 0;     // the table's listing they belong to
    std::vector<uint32_t> seen_;  // by row: the table's change count when last shown
    uint64_t seenChanges_ = 0;    // the table's count of all changes at the last tick
    QString savedAsText_ = QStringLiteral("Saved as %1");
    std::array<QString, kWindowColumnCount> headers_;
    mutable std::array<QString, static_cast<size_t>(RowStatus::kFolderNotExist) + 1> statusTexts_;
    mutable bool statusTextsMade_ = false;
    QColor textColor_;  // as last told to the view
};

}  // namespace quennet
