#include "PasswordSource.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "TerminalText.h"
#include "Utf8.h"

namespace quennet {
namespace {

bool Refuse(const std::string& why) {
    std::fprintf(stderr, "quennet-cli: %s\n", why.c_str());
    return false;
}

// A line from the terminal after `prompt`, echoed or not.
bool ReadFromTerminal(const std::u16string& prompt, bool echo, std::u16string& answer) {
    std::fprintf(stderr, "%s ", TerminalSafe(prompt).c_str());
    std::fflush(stderr);
    termios saved{};
    const bool quiet = !echo && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (quiet) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (got) answer = Utf8ToUtf16(line);
    return got;
}

}  // namespace

bool PasswordSource::Ask(const std::u16string& question, std::u16string& password) {
    const bool again = asked_++ > 0;
    if (!file_.empty()) {
        if (again) return Refuse("the password in " + file_ + " is wrong");
        std::ifstream in(file_);
        std::string line;
        if (!in || !std::getline(in, line)) return Refuse("cannot read the password file " + file_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        password = Utf8ToUtf16(line);
        return true;
    }
    if (const char* env = std::getenv("QUENNET_SHARE_PASSWORD"); env != nullptr) {
        if (again) return Refuse("the password in QUENNET_SHARE_PASSWORD is wrong");
        password = Utf8ToUtf16(env);
        return true;
    }
    if (isatty(STDIN_FILENO) == 0)
        return Refuse("this share is protected by a password: give --password-file FILE or set "
                      "QUENNET_SHARE_PASSWORD");
    return ReadFromTerminal(question, false, password);
}

bool PasswordSource::AskCredentials(const std::u16string& question, std::u16string& user, std::u16string& password) {
    if (!user_.empty()) {
        user = Utf8ToUtf16(user_);
    } else if (isatty(STDIN_FILENO) != 0) {
        // Enter keeps the name known so far.
        std::fprintf(stderr, "%s\n", TerminalSafe(question).c_str());
        std::u16string typed;
        if (!ReadFromTerminal(user.empty() ? u"User name:" : u"User name [" + user + u"]:", true, typed)) return false;
        if (!typed.empty() || user.empty()) user = typed;
        return Ask(u"Password:", password);
    } else if (user.empty()) {
        return Refuse("this folder wants a user name and password: give --user NAME, with the password in "
                      "--password-file FILE or QUENNET_SHARE_PASSWORD");
    }
    return Ask(question + u" Password:", password);
}

}  // namespace quennet
