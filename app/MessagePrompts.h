// Prompts as message boxes owned by the main window: OK only, no icon, the
// application's name as caption; the confirmation with Yes and No.
#pragma once

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>

#include "UiSeams.h"

namespace quennet {

class MessagePrompts : public Prompts {
public:
    explicit MessagePrompts(QWidget* owner) : owner_(owner) {}

    void ShowMessage(const std::u16string& text) override {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromStdU16String(text),
                        QMessageBox::Ok, owner_);
        Run(box);
    }
    bool AskYesNo(const std::u16string& text, const std::u16string& caption) override {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(caption), QString::fromStdU16String(text),
                        QMessageBox::Yes | QMessageBox::No, owner_);
        return Run(box) == QMessageBox::Yes;
    }
    bool AskPassword(const std::u16string& text, std::u16string& password) override {
        QInputDialog dialog(owner_);
        dialog.setWindowTitle(QApplication::applicationName());
        dialog.setLabelText(QString::fromStdU16String(text));
        dialog.setTextEchoMode(QLineEdit::Password);
        dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        const bool waiting = QApplication::overrideCursor() != nullptr;
        if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
        const bool given = dialog.exec() == QDialog::Accepted;
        if (waiting) QApplication::restoreOverrideCursor();
        if (given) password = dialog.textValue().toStdU16String();
        return given;
    }

private:
    // A box may come up while a long command shows the wait cursor.
    static int Run(QMessageBox& box) {
        const bool waiting = QApplication::overrideCursor() != nullptr;
        if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
        const int answer = box.exec();
        if (waiting) QApplication::restoreOverrideCursor();
        return answer;
    }

    QWidget* owner_;
};

}  // namespace quennet
