// The question a protected folder brings up: why it is asked, the server
// that asks and the realm it names (as browsers show them, so that a user
// sees where the password goes), a user name and a masked password, OK and
// Cancel.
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
    // The texts come translated; `server` and `realm` are the server's own.
    struct Texts {
        QString text;
        QString serverLabel, server;
        QString realmLabel, realm;  // no realm row when `realm` is empty
        QString userLabel, passwordLabel;
    };
    CredentialsDialog(QWidget* owner, const Texts& texts);
    // The name known so far; the password field then takes the focus.
    void SetUser(const QString& user);
    QString user() const;
    QString password() const;

    QLabel* textLabel() const { return text_; }
    QLabel* serverText() const { return server_; }
    QLabel* realmText() const { return realm_; }  // nullptr without a realm
    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QDialogButtonBox* buttons() const { return buttons_; }

private:
    QLabel* text_;
    QLabel* server_;
    QLabel* realm_ = nullptr;
    QLineEdit* user_;
    QLineEdit* password_;
    QDialogButtonBox* buttons_;
};

}  // namespace quennet
