// Answer the modal boxes and dialogs a window test brings up, and remember
// what they showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <deque>

#include "CredentialsDialog.h"

namespace quennet::test {

// Answers every message box that comes up while it lives with `answer`;
// `text` and `caption` are the last one's, `texts` all of them.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                caption = box->windowTitle();
                format = box->textFormat();
                texts << text;
                box->button(answer_)->click();
            }
        });
        timer_.start();
    }
    QString text, caption;
    Qt::TextFormat format = Qt::AutoText;
    QStringList texts;

private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

// Answers the user name and password dialog from a script: each answer a
// password typed in, then OK, or Cancel when it is empty. Remembers what
// each dialog showed.
class CredentialsAnswerer : public QObject {
public:
    struct Seen {
        QString text, userLabel, passwordLabel, user;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        bool passwordHasFocus = false;
        QString serverLabel, server, realmLabel, realm;  // no realm row: both empty
    };

    explicit CredentialsAnswerer(std::deque<QString> passwords) : passwords_(std::move(passwords)) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<CredentialsDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            auto* form = dialog->findChild<QFormLayout*>();
            auto labelOf = [form](QWidget* field) {
                auto* label = form ? qobject_cast<QLabel*>(form->labelForField(field)) : nullptr;
                return label ? label->text() : QString();
            };
            seen.push_back({dialog->textLabel()->text(), labelOf(dialog->userEdit()), labelOf(dialog->passwordEdit()),
                            dialog->userEdit()->text(), dialog->passwordEdit()->echoMode(),
                            dialog->focusWidget() == dialog->passwordEdit(), labelOf(dialog->serverText()),
                            dialog->serverText()->text(), dialog->realmText() ? labelOf(dialog->realmText()) : QString(),
                            dialog->realmText() ? dialog->realmText()->text() : QString()});
            const QString password = passwords_.empty() ? QString() : passwords_.front();
            if (!passwords_.empty()) passwords_.pop_front();
            if (password.isEmpty()) {
                dialog->buttons()->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            QTest::keyClicks(dialog->passwordEdit(), password);
            dialog->buttons()->button(QDialogButtonBox::Ok)->click();
        });
        timer_.start();
    }
    std::vector<Seen> seen;

private:
    std::deque<QString> passwords_;
    QTimer timer_;
};

}  // namespace quennet::test
