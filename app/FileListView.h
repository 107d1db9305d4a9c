// The file list's view: Tab leaves it (rather than walking every cell), and
// Space ticks or unticks every selected row at once, unless it is part of a
// name being typed to find a row.
#pragma once

#include <QElapsedTimer>
#include <QTableView>

namespace quennet {

class FileListView : public QTableView {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void TickSelectedRows();
    bool Searching() const;  // a letter was typed within the keyboard search's interval

    QElapsedTimer lastSearchKey_;
};

}  // namespace quennet
