// The two seams through which the engine reaches the user: the file list
// and the prompts. The window, the terminal front end and tests implement
// them. Texts arrive already translated.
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

class FileList {
public:
    virtual ~FileList() = default;
    virtual int32_t RowCount() const = 0;
    // Appends a row with empty cells and an unticked box; returns its index.
    virtual int32_t AppendRow() = 0;
    // Callable from any thread: returns once the cell holds the text.
    virtual void SetCellText(int32_t row, int column, const std::u16string& text) = 0;
    // Callable from any thread, like SetCellText: why the row failed, kept
    // beside its status text (the window shows it as the status cell's
    // tooltip); empty clears it.
    virtual void SetStatusReason(int32_t row, const std::u16string& reason) = 0;
    // Callable from any thread, like SetCellText: the path the row's file was
    // saved under where that is not its listed path (a numbered copy); empty
    // clears it. A list that does not show it need not keep it.
    virtual void SetSavedPath(int32_t /*row*/, const std::u16string& /*path*/) {}
    // Why a running row waits ("retrying in 2 s: HTTP 503"), kept where its
    // reason is; empty once it goes on.
    virtual void SetWaitNote(int32_t row, const std::u16string& note) { SetStatusReason(row, note); }
    virtual bool IsRowChecked(int32_t row) const = 0;
    virtual void DeleteAllRows() = 0;
    // Callable from any thread, like SetCellText. 0xRRGGBB.
    virtual void SetTextColor(uint32_t rgb) = 0;
};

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
