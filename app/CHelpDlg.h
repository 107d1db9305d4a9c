// The help window: what a resid is and where to find it, with a picture.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace quennet {

class CHelpDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHelpDlg(QWidget* owner);
    // Gives the texts set before to their controls.
    void OnInitDialog();
    static QString BuiltInHelpText();

    QString m_strHelpText;
    QString m_strCloseText;

    QLabel* helpText() const { return helpText_; }
    QPushButton* closeButton() const { return close_; }

private:
    QLabel* helpText_;
    QPushButton* close_;
};

}  // namespace quennet
