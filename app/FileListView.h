// The file list's view: Tab leaves it (rather than walking every cell), and
// Space ticks or unticks every selected row at once.
#pragma once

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
};

}  // namespace quennet
