// Prompts as message boxes owned by the main window: OK only, no icon, the
// application's name as caption; the confirmation with Yes and No.
#pragma once

#include <QApplication>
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
