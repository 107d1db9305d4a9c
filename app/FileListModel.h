// The file list as a table model: rows in flat arrays, six columns, a check
// box in column 0 and one text colour for the whole list. A row costs
// little: texts other than names recur (types, states, sizes, speeds) and
// are kept once each, and reasons only for the rows that have one. Workers change
// cells from their own threads; such a change is carried out on the thread
// that owns the model, and the call returns once the cell holds the text.
#pragma once

#include <atomic>

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QString>
#include <array>
#include <vector>

#include "ItemTable.h"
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

class FileListModel : public QAbstractTableModel, public FileList {
    Q_OBJECT
public:
    // The rows' names and sizes are the paths and sizes of `table`'s rows,
    // appended in the same order: the model reads them from there instead
    // of keeping them twice.
    explicit FileListModel(const ItemTable& table, QObject* parent = nullptr);

    void SetHeaders(const std::array<QString, kWindowColumnCount>& headers);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // FileList
    int32_t RowCount() const override;
    int32_t AppendRow() override;
    void SetCellText(int32_t row, int column, const std::u16string& text) override;
    void SetStatusReason(int32_t row, const std::u16string& reason) override;
    void SetSavedPath(int32_t row, const std::u16string& path) override;
    void SetWaitNote(int32_t row, const std::u16string& note) override;
    bool IsRowChecked(int32_t row) const override;
    void DeleteAllRows() override;
    void SetTextColor(uint32_t rgb) override;

    // Appends the rows the item table has gained, with their types, in one
    // insertion (the UI thread only).
    void AppendRows(const std::vector<QString>& types);
    void SetRowChecked(int32_t row, bool checked);
    // How the name's tooltip tells a numbered copy's path: "%1" stands for it.
    void SetSavedAsText(const QString& pattern) { savedAsText_ = pattern; }
    // Where the row's file was saved when not under its listed path; empty otherwise.
    QString SavedPath(int32_t row) const { return savedPaths_.value(row); }
    QString CellText(int32_t row, int column) const;
    // Why the row failed; empty for a row that did not end in Error.
    QString StatusReason(int32_t row) const;
    // Why the lowest row that waits to try again waits; empty while none does.
    QString FirstWaitNote() const;
    QColor textColor() const { return textColor_; }

private:
    // Runs `apply` on the model's thread and waits for it.
    template <typename Apply>
    void OnOwnerThread(Apply&& apply);
    void ApplyCellText(int32_t row, int column, const QString& text);

    // The id of `text` in texts_, made on first sight.
    uint32_t Intern(const QString& text);
    QString Cell(int32_t row, int column) const;
    // The number a Done or Speed cell shows, from the item table.
    double CellNumber(int32_t row, int column) const;
    QVariant DoneFraction(int32_t row) const;

    struct Row {
        std::array<uint32_t, kColumnCount> cells{};  // ids of texts_; the name's is unused
        bool checked = false;
    };
    const ItemTable& table_;
    std::vector<Row> rows_;
    QHash<int32_t, QString> statusReasons_;  // why a row failed: the status cell's tooltip
    QHash<int32_t, QString> savedPaths_;     // a numbered copy's path: in the name's tooltip
    // Why a running row waits to try again: the status cell's tooltip while
    // it waits. Apart from the reasons, as the row has not failed.
    QHash<int32_t, QString> waitNotes_;
    QString savedAsText_ = QStringLiteral("Saved as %1");
    std::vector<QString> texts_{QString()};
    QHash<QString, uint32_t> textIds_{{QString(), 0}};
    std::array<QString, kWindowColumnCount> headers_;
    QColor textColor_;
    std::atomic<uint32_t> textColorRgb_{0xFFFFFFFFu};  // textColor_ as 0xRRGGBB once set, for workers to read
};

}  // namespace quennet
