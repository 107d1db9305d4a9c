// A file list and prompts kept in memory, for the terminal front end and
// tests. Cell changes may come from any thread; a listener hears of each.
// A row costs little: texts other than names recur (types, states, sizes,
// speeds) and are kept once each, reasons only for the rows that have one,
// and names may be read from the item table that holds them anyway.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "UiSeams.h"

namespace quennet {
class ItemTable;
}

namespace quennet {

class MemoryFileList : public FileList {
public:
    using Row = std::array<std::u16string, kColumnCount>;
    // Called after a cell changed, on the thread that changed it, outside the lock.
    using CellListener = std::function<void(int32_t row, int column, const std::u16string& text)>;

    MemoryFileList() = default;
    // The names are the paths of `table`'s rows, as the walk writes them:
    // the list reads them from there instead of keeping them twice.
    explicit MemoryFileList(const ItemTable& names) : names_(&names) {}

    int32_t RowCount() const override;
    int32_t AppendRow() override;
    void SetCellText(int32_t row, int column, const std::u16string& text) override;
    void SetStatusReason(int32_t row, const std::u16string& reason) override;
    void SetWaitNote(int32_t row, const std::u16string& note) override;
    bool IsRowChecked(int32_t row) const override;
    void DeleteAllRows() override;
    void SetTextColor(uint32_t rgb) override;

    void SetRowChecked(int32_t row, bool checked);
    std::u16string CellText(int32_t row, int column) const;
    Row RowAt(int32_t row) const;
    std::u16string StatusReason(int32_t row) const;
    uint32_t textColor() const;
    void SetCellListener(CellListener listener);
    // Called after a row's wait note changed (to empty too), as the cell
    // listener is; the column is kColumnStatus.
    void SetWaitNoteListener(CellListener listener);

private:
    using Cells = std::array<uint32_t, kColumnCount>;  // ids of texts_
    // The id of `text` in texts_, made on first sight. Called with mutex_ held.
    uint32_t Intern(const std::u16string& text);
    std::u16string Text(const Cells& cells, int32_t row, int column) const;

    const ItemTable* names_ = nullptr;
    mutable std::mutex mutex_;
    std::deque<Cells> rows_;
    std::deque<std::u16string> ownNames_;  // without names_
    std::vector<bool> checked_;
    std::unordered_map<int32_t, std::u16string> reasons_;
    std::vector<std::u16string> texts_{std::u16string()};
    std::unordered_map<std::u16string, uint32_t> ids_{{std::u16string(), 0}};
    uint32_t textColor_ = 0;
    CellListener listener_;
    CellListener noteListener_;
};

// Prompts that answer from a script and remember what they were shown.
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
