#include "ScriptedPrompts.h"

namespace quennet {

void ScriptedPrompts::ShowMessage(const std::u16string& text) {
    messages.push_back(text);
    if (onMessage) onMessage(text);
}

bool ScriptedPrompts::AskYesNo(const std::u16string& text, const std::u16string& caption) {
    questions.push_back(caption + u": " + text);
    return answerYes;
}

bool ScriptedPrompts::AskPassword(const std::u16string& text, std::u16string& password) {
    passwordQuestions.push_back(text);
    if (onPassword) return onPassword(text, password);
    if (passwords.empty()) return false;
    password = passwords.front();
    passwords.pop_front();
    return true;
}

bool ScriptedPrompts::AskCredentials(const CredentialsQuestion& question, std::u16string& user,
                                     std::u16string& password) {
    credentialQuestions.push_back(question.text);
    credentialAsks.push_back(question);
    credentialUsers.push_back(user);
    if (onCredentials) return onCredentials(question, user, password);
    if (credentials.empty()) return false;
    user = credentials.front().first;
    password = credentials.front().second;
    credentials.pop_front();
    return true;
}

}  // namespace quennet
