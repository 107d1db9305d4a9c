// Prompts that answer from a script and remember what they were shown: for
// the terminal front end and tests.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "UiSeams.h"

namespace quennet {

class ScriptedPrompts : public Prompts {
public:
    void ShowMessage(const std::u16string& text) override;
    bool AskYesNo(const std::u16string& text, const std::u16string& caption) override;
    // Answers with the next of `passwords`, or with `onPassword` when set.
    bool AskPassword(const std::u16string& text, std::u16string& password) override;

    std::vector<std::u16string> messages;
    std::vector<std::u16string> questions;
    bool answerYes = false;
    std::vector<std::u16string> passwordQuestions;
    std::deque<std::u16string> passwords;
    std::function<bool(const std::u16string& text, std::u16string& password)> onPassword;
    // Answers with the next of `credentials` (user name, password), or with
    // `onCredentials` when set; remembers each question (its text, and all of
    // it) and the name it came with.
    bool AskCredentials(const CredentialsQuestion& question, std::u16string& user, std::u16string& password) override;
    std::vector<std::u16string> credentialQuestions;
    std::vector<CredentialsQuestion> credentialAsks;
    std::vector<std::u16string> credentialUsers;
    std::deque<std::pair<std::u16string, std::u16string>> credentials;
    std::function<bool(const CredentialsQuestion& question, std::u16string& user, std::u16string& password)>
        onCredentials;
    // When set, messages are passed on here as well (the terminal prints them).
    std::function<void(const std::u16string&)> onMessage;
};

}  // namespace quennet
