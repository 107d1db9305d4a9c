// The question a protected folder brings up: why it is asked, a user name and
// a masked password, OK and Cancel.
#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace quennet {

class CredentialsDialog : public QDialog {
    Q_OBJECT
public:
    // The texts come translated.
    CredentialsDialog(QWidget* owner, const QString& text, const QString& userLabel, const QString& passwordLabel);
    // The name known so far; the password field then takes the focus.
    void SetUser(const QString& user);
    QString user() const;
    QString password() const;

    QLabel* textLabel() const { return text_; }
    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QDialogButtonBox* buttons() const { return buttons_; }

private:
    QLabel* text_;
    QLineEdit* user_;
    QLineEdit* password_;
    QDialogButtonBox* buttons_;
};

}  // namespace quennet
