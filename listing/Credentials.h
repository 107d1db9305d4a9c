// A user name and password pasted in front of a host ("https://user:pw@host/"):
// taken out of the input before it is read as an address, so that they never
// reach a row, a message, a log or the settings.
#pragma once

#include <string>

namespace quennet {

struct Credentials {
    std::string user;      // UTF-8, percent-decoded
    std::string password;  // UTF-8, percent-decoded; kept in memory only
    bool given = false;    // the address (or the user) gave them
};

// The input without the "user:password@" (or "user@") of its address; the
// decoded user name and password go to `credentials`. Other text is returned
// as it is, with `credentials.given` false.
std::u16string SplitUserInfo(const std::u16string& input, Credentials& credentials);

// The input without the user name and password of its address: what may be
// shown or remembered.
std::u16string WithoutUserInfo(const std::u16string& input);

}  // namespace quennet
