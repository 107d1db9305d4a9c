// A file list and prompts kept in memory, for the terminal front end and
// tests. Cell changes may come from any thread; a listener hears of each.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "UiSeams.h"

namespace quennet {

class MemoryFileList : public FileList {
public:
    using Row = std::array<std::u16string, kColumnCount>;
    // Called after a cell changed, on the thread that changed it, outside the lock.
    using CellListener = std::function<void(int32_t row, int column, const std::u16string& text)>;

    int32_t RowCount() const override;
    int32_t AppendRow() override;
    void SetCellText(int32_t row, int column, const std::u16string& text) override;
    void SetStatusReason(int32_t row, const std::u16string& reason) override;
    bool IsRowChecked(int32_t row) const override;
    void DeleteAllRows() override;
    void SetTextColor(uint32_t rgb) override;

    void SetRowChecked(int32_t row, bool checked);
    std::u16string CellText(int32_t row, int column) const;
    Row RowAt(int32_t row) const;
    std::u16string StatusReason(int32_t row) const;
    uint32_t textColor() const;
    void SetCellListener(CellListener listener);

private:
    mutable std::mutex mutex_;
    std::deque<Row> rows_;
    std::deque<bool> checked_;
    std::deque<std::u16string> reasons_;
    uint32_t textColor_ = 0;
    CellListener listener_;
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
    // `onCredentials` when set; remembers each question and the name it came with.
    bool AskCredentials(const std::u16string& text, std::u16string& user, std::u16string& password) override;
    std::vector<std::u16string> credentialQuestions;
    std::vector<std::u16string> credentialUsers;
    std::deque<std::pair<std::u16string, std::u16string>> credentials;
    std::function<bool(const std::u16string& text, std::u16string& user, std::u16string& password)> onCredentials;
    // When set, messages are passed on here as well (the terminal prints them).
    std::function<void(const std::u16string&)> onMessage;
};

}  // namespace quennet
