/*
 * Builds the whole form once in the constructor, from texts handed in ready to show; afterwards
 * only its two edits change. OK and Cancel end it through QDialog's accept and reject, so the
 * caller learns the choice from the dialog's result. The getters return what the edits hold at
 * that moment, untrimmed, whichever way the dialog ended.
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

CredentialsDialog::CredentialsDialog(QWidget* owner, const Texts& texts) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Quennet"));
    text_ = new QLabel(texts.text, this);
    // A QLabel left to itself guesses the format, and would render text that looks like markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    server_ = PlainLabel(texts.server, this);
    server_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without a realm realm_ stays null, and that null also leaves out its form row below.
    if (!texts.realm.isEmpty()) {
        realm_ = PlainLabel(texts.realm, this);
        realm_->setWordWrap(true);
        realm_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    user_ = new QLineEdit(this);
    user_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* fields = new QFormLayout;
    fields->addRow(PlainLabel(texts.serverLabel, this), server_);
    if (realm_ != nullptr) fields->addRow(PlainLabel(texts.realmLabel, this), realm_);
    fields->addRow(PlainLabel(texts.userLabel, this), user_);
    fields->addRow(PlainLabel(texts.passwordLabel, this), password_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(fields);
    layout->addWidget(buttons_);
    // Measured in the font's average character, so the width follows the user's font size.
    setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    user_->setFocus();
}

void CredentialsDialog::SetUser(const QString& user) {
    user_->setText(user);
    // An empty name leaves the focus in the user edit, where the constructor put it.
    if (!user.isEmpty()) password_->setFocus();
}

QString CredentialsDialog::user() const { return user_->text(); }

QString CredentialsDialog::password() const { return password_->text(); }

}  // namespace quennet
