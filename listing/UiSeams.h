// The seam through which the engine reaches the user, the prompts, and the
// columns every front end's file list shows. The window, the terminal front
// end and tests implement the prompts. Texts arrive already translated.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quennet {

enum FileColumn : int {
    kColumnCheck = 0,
    kColumnName = 1,
    kColumnType = 2,
    kColumnDone = 3,
    kColumnSpeed = 4,
    kColumnStatus = 5,
};
constexpr int kColumnCount = 6;

// A protected folder's question, and who asks it, as browsers show it: the
// server's origin ("https://host:port") and the realm its 401 names (the
// server's own words, made plain: no control or direction marks; may be "").
struct CredentialsQuestion {
    std::u16string text;  // translated
    std::u16string server;
    std::u16string realm;
};

class Prompts {
public:
    virtual ~Prompts() = default;
    // A message with an OK button only.
    virtual void ShowMessage(const std::u16string& text) = 0;
    // The Yes/No confirmation; true for Yes.
    virtual bool AskYesNo(const std::u16string& text, const std::u16string& caption) = 0;
    // Asks for a password (never shown, never kept beyond the run); false
    // when the user gives none.
    virtual bool AskPassword(const std::u16string& text, std::u16string& password) = 0;
    // Asks for a user name and a password at once (the password never shown,
    // never kept beyond the run); `user` comes with the name known so far.
    // False when the user gives none.
    virtual bool AskCredentials(const CredentialsQuestion& question, std::u16string& user, std::u16string& password) = 0;
};

// Looks up the translation of an interface text (the text itself when none).
using Translator = std::function<std::u16string(const std::u16string&)>;

}  // namespace quennet
