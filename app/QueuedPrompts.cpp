#include "QueuedPrompts.h"

#include <QMetaObject>
#include <QThread>
#include <memory>

namespace quennet {

QueuedPrompts::QueuedPrompts(Prompts& shown, QObject* parent) : QObject(parent), shown_(shown) {}

void QueuedPrompts::Attach(CancelToken& token, std::function<uint32_t()> walk) {
    token_ = &token;
    walk_ = std::move(walk);
}

void QueuedPrompts::ShowMessage(const std::u16string& text) {
    Ask([text](Prompts& p, Exchange&) {
        p.ShowMessage(text);
        return true;
    });
}

bool QueuedPrompts::AskYesNo(const std::u16string& text, const std::u16string& caption) {
    return Ask([text, caption](Prompts& p, Exchange&) { return p.AskYesNo(text, caption); });
}

bool QueuedPrompts::AskPassword(const std::u16string& text, std::u16string& password) {
    return Ask([text](Prompts& p, Exchange& e) { return p.AskPassword(text, e.password); }, nullptr, &password);
}

bool QueuedPrompts::AskCredentials(const CredentialsQuestion& question, std::u16string& user,
                                   std::u16string& password) {
    return Ask([question](Prompts& p, Exchange& e) { return p.AskCredentials(question, e.user, e.password); }, &user,
               &password);
}

bool QueuedPrompts::Ask(const Show& show, std::u16string* user, std::u16string* password) {
    if (QThread::currentThread() == thread() || token_ == nullptr) {
        Exchange here;
        if (user) here.user = *user;
        const bool answer = show(shown_, here);
        if (user) *user = std::move(here.user);
        if (password) *password = std::move(here.password);
        return answer;
    }
    auto exchange = std::make_shared<Exchange>();
    if (user) exchange->user = *user;
    const uint32_t walk = walk_ ? walk_() : 0;
    CancelToken* token = token_;
    // Dropped unseen when this object is gone, or the walk that asked cancelled, before the UI thread gets to it.
    QMetaObject::invokeMethod(
        this,
        [this, token, exchange, show, walk] {
            if (token->IsCancelled() || (walk_ && walk_() != walk)) return;
            Exchange answer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                answer.user = exchange->user;
            }
            answer.answer = show(shown_, answer);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                exchange->user = std::move(answer.user);
                exchange->password = std::move(answer.password);
                exchange->answer = answer.answer;
                exchange->done = true;
            }
            token->Notify();
        },
        Qt::QueuedConnection);
    const bool answered = token->WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return exchange->done;
    });
    if (!answered) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (user) *user = std::move(exchange->user);
    if (password) *password = std::move(exchange->password);
    return exchange->answer;
}

}  // namespace quennet
