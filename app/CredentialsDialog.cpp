/*
 * Asks for a user name and a password in a small form. The constructor builds the fields and ties
 * OK and Cancel to the dialog's own accept and reject; SetUser can then fill in a known name. The
 * two getters read the fields as they stand, whichever button closed the dialog, so only its
 * result tells a confirmed entry from a cancelled one.
 */
#include "CredentialsDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "PlainText.h"

namespace quennet {

CredentialsDialog::CredentialsDialog(QWidget* owner, const QString& text, const QString& userLabel,
                                     const QString& passwordLabel)
    : QDialog(owner) {
    setWindowTitle(QStringLiteral("Quennet"));
    text_ = new QLabel(text, this);
    // Left to itself a QLabel guesses the format, and a text that looks like markup would be
    // rendered instead of shown as written.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    user_ = new QLineEdit(this);
    user_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* fields = new QFormLayout;
    fields->addRow(PlainLabel(userLabel, this), user_);
    fields->addRow(PlainLabel(passwordLabel, this), password_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(fields);
    layout->addWidget(buttons_);
    setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    user_->setFocus();
}

void CredentialsDialog::SetUser(const QString& user) {
    user_->setText(user);
    // An empty name leaves the focus on the user field, where the constructor put it.
    if (!user.isEmpty()) password_->setFocus();
}

QString CredentialsDialog::user() const { return user_->text(); }

QString CredentialsDialog::password() const { return password_->text(); }

}  // namespace quennet
