// The prompts of a run as the window gives them: a question asked on the
// UI thread is shown at once; one the run's walk asks on its own thread is
// shown by the window's prompts on the UI thread while the walk waits for
// the answer or for the run's token, so that a window closing never waits
// on a box it cannot show.
#pragma once

#include <QObject>
#include <functional>
#include <mutex>

#include "CancelToken.h"
#include "UiSeams.h"

namespace quennet {

class QueuedPrompts : public QObject, public Prompts {
    Q_OBJECT
public:
    // `shown` are the window's, used on this object's thread only.
    QueuedPrompts(Prompts& shown, QObject* parent);
    // The run's token, which ends a wait for an answer, and its count of
    // walks: a question of an earlier walk still on its way is dropped.
    void Attach(CancelToken& token, std::function<uint32_t()> walk);

    void ShowMessage(const std::u16string& text) override;
    bool AskYesNo(const std::u16string& text, const std::u16string& caption) override;
    bool AskPassword(const std::u16string& text, std::u16string& password) override;
    bool AskCredentials(const CredentialsQuestion& question, std::u16string& user, std::u16string& password) override;

private:
    // The question and its answer, shared: an answer that comes after the
    // token ended the wait lands there and nowhere else.
    struct Exchange {
        std::u16string user;
        std::u16string password;
        bool answer = false;
        bool done = false;
    };
    using Show = std::function<bool(Prompts& shown, Exchange& exchange)>;
    bool Ask(const Show& show, std::u16string* user = nullptr, std::u16string* password = nullptr);

    Prompts& shown_;
    CancelToken* token_ = nullptr;
    std::function<uint32_t()> walk_;
    std::mutex mutex_;  // guards the exchanges
};

}  // namespace quennet
