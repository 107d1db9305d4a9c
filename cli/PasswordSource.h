// Where quennet-cli finds the secrets of a protected share or folder: the
// password in --password-file, in QUENNET_SHARE_PASSWORD, or asked on the
// terminal without echo; the user name from --user (or the address), else
// asked on the terminal. Asked again only on a terminal: a wrong password
// from a file or the environment ends the run.
#pragma once

#include <string>

namespace quennet {

class PasswordSource {
public:
    PasswordSource(std::string file, std::string user) : file_(std::move(file)), user_(std::move(user)) {}

    bool Ask(const std::u16string& question, std::u16string& password);
    // For a folder that wants a user name too; `user` comes with the one the
    // address gave, if any.
    bool AskCredentials(const std::u16string& question, std::u16string& user, std::u16string& password);

private:
    std::string file_;
    std::string user_;
    int asked_ = 0;
};

}  // namespace quennet
