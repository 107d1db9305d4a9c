// Prompts as message boxes owned by the main window: OK only, no icon, the
// program's name, "Quennet", as caption; the confirmation with Yes and No; the
// password box and the user name and password dialog. Their texts are plain
// text, whatever a translation or a server put in them.
#pragma once

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>

#include "CredentialsDialog.h"
#include "UiSeams.h"

namespace quennet {

class MessagePrompts : public Prompts {
public:
    MessagePrompts(QWidget* owner, Translator translate) : owner_(owner), translate_(std::move(translate)) {}

    void ShowMessage(const std::u16string& text) override {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quennet"), QString::fromStdU16String(text),
                        QMessageBox::Ok, owner_);
        box.setTextFormat(Qt::PlainText);
        Run(box);
    }
    bool AskYesNo(const std::u16string& text, const std::u16string& caption) override {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(caption), QString::fromStdU16String(text),
                        QMessageBox::Yes | QMessageBox::No, owner_);
        box.setTextFormat(Qt::PlainText);
        return Run(box) == QMessageBox::Yes;
    }
    bool AskPassword(const std::u16string& text, std::u16string& password) override {
        QInputDialog dialog(owner_);
        dialog.setWindowTitle(QStringLiteral("Quennet"));
        dialog.setLabelText(QString::fromStdU16String(text));
        for (QLabel* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
        dialog.setTextEchoMode(QLineEdit::Password);
        dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        const bool given = Run(dialog) == QDialog::Accepted;
        if (given) password = dialog.textValue().toStdU16String();
        return given;
    }
    bool AskCredentials(const CredentialsQuestion& question, std::u16string& user, std::u16string& password) override {
        CredentialsDialog dialog(owner_, {QString::fromStdU16String(question.text), Translate(u"Server:"),
                                          QString::fromStdU16String(question.server), Translate(u"Realm:"),
                                          QString::fromStdU16String(question.realm), Translate(u"User name:"),
                                          Translate(u"Password:")});
        dialog.SetUser(QString::fromStdU16String(user));
        if (Run(dialog) != QDialog::Accepted) return false;
        user = dialog.user().toStdU16String();
        password = dialog.password().toStdU16String();
        return true;
    }

private:
    // A box may come up while a long command shows the wait cursor.
    static int Run(QDialog& dialog) {
        const bool waiting = QApplication::overrideCursor() != nullptr;
        if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
        const int answer = dialog.exec();
        if (waiting) QApplication::restoreOverrideCursor();
        return answer;
    }
    QString Translate(const std::u16string& text) const {
        return QString::fromStdU16String(translate_ ? translate_(text) : text);
    }

    QWidget* owner_;
    Translator translate_;
};

}  // namespace quennet
