// What the list shows of the file list: sorted by the column whose header
// was clicked (again: reversed), and only the rows whose path holds the
// filter's text. Only the view changes: rows keep their places in the
// model, and files download in the model's order.
#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>

namespace quennet {

class FileListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FileListProxy(QObject* parent);
    // Shows only the rows whose path contains `text`, in any letter case; empty shows all.
    void SetFilterText(const QString& text);
    bool filtering() const { return !filterText_.isEmpty(); }
    // Puts rows that came since the last sort in their places (the order is
    // not kept up as cells change: rows would jump about during a run).
    void Resort();
    // The model's rows shown, in the order shown.
    QList<int> ShownRows() const;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString filterText_;
    QCollator collator_;  // the user's language's order, letter case aside, "2" before "10"
};

}  // namespace quennet
