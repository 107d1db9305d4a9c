// The About box: name, version and the maker's addresses.
#pragma once

#include <QDialog>

class QLabel;

namespace quennet {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
    QLabel* contactLine() const { return contact_; }

private:
    QLabel* contact_;
};

}  // namespace quennet
