#include "FileListView.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>

#include "UiSeams.h"

namespace quennet {

FileListView::FileListView(QWidget* parent) : QTableView(parent) {
    setTabKeyNavigation(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);  // Ctrl+A selects every row
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && model() != nullptr &&
        !Searching()) {
        event->accept();
        TickSelectedRows();
        return;
    }
    // A letter typed starts or goes on with a search by the rows' first letters.
    const QString typed = event->text();
    if (!typed.isEmpty() && typed.at(0).isPrint() && (event->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier)
        lastSearchKey_.start();
    QTableView::keyPressEvent(event);
}

bool FileListView::Searching() const {
    return lastSearchKey_.isValid() && lastSearchKey_.elapsed() < QApplication::keyboardInputInterval();
}

void FileListView::TickSelectedRows() {
    const QModelIndexList rows = selectionModel()->selectedRows(kColumnCheck);
    if (rows.isEmpty()) return;
    // The row under the cursor decides, as a single box would: an unticked one ticks them all.
    const QModelIndex lead = currentIndex().isValid() && selectionModel()->isRowSelected(currentIndex().row())
                                 ? model()->index(currentIndex().row(), kColumnCheck)
                                 : rows.first();
    const bool tick = model()->data(lead, Qt::CheckStateRole).toInt() != Qt::Checked;
    for (const QModelIndex& row : rows) model()->setData(row, tick ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

}  // namespace quennet
