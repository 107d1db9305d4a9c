#include "MemoryFileList.h"

#include "ItemTable.h"

namespace quennet {

int32_t MemoryFileList::RowCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(rows_.size());
}

int32_t MemoryFileList::AppendRow() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new ids are all zero, and id 0 is the empty text, so a fresh row reads as blank. The
    // containers beside rows_ grow with it because one row number indexes them all.
    rows_.emplace_back();
    if (!names_) ownNames_.emplace_back();
    checked_.push_back(false);
    return static_cast<int32_t>(rows_.size()) - 1;
}

uint32_t MemoryFileList::Intern(const std::u16string& text) {
    // The current size of texts_ becomes the id only if the text is new: the first non-empty text
    // gets 1, the next new one 2, a repeat of the first 1 again.
    const auto [it, added] = ids_.try_emplace(text, static_cast<uint32_t>(texts_.size()));
    if (added) texts_.push_back(text);
    return it->second;
}

// Relies on the caller for the lock and the bounds check. With an item table, list row n shows the
// path of table row n, so both must keep the same order.
std::u16string MemoryFileList::Text(const Cells& cells, int32_t row, int column) const {
    if (column != kColumnName) return texts_[cells[static_cast<size_t>(column)]];
    return names_ ? names_->RelativePath(row) : ownNames_[static_cast<size_t>(row)];
}

void MemoryFileList::SetCellText(int32_t row, int column, const std::u16string& text) {
    CellListener listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (row < 0 || row >= static_cast<int32_t>(rows_.size()) || column < 0 || column >= kColumnCount) return;
        if (column != kColumnName)
            rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] = Intern(text);
        else if (!names_)
            ownNames_[static_cast<size_t>(row)] = text;
        // The copy is called after the lock is released, so a listener may read the list without
        // locking the mutex twice. A name is reported even when the item table supplies names and
        // nothing was stored.
        listener = listener_;
    }
    if (listener) listener(row, column, text);
}

void MemoryFileList::SetStatusReason(int32_t row, const std::u16string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return;
    if (reason.empty())
        reasons_.erase(row);
    else
        reasons_[row] = reason;
}

std::u16string MemoryFileList::StatusReason(int32_t row) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = reasons_.find(row);
    return it != reasons_.end() ? it->second : std::u16string();
}

bool MemoryFileList::IsRowChecked(int32_t row) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return row >= 0 && row < static_cast<int32_t>(checked_.size()) && checked_[static_cast<size_t>(row)];
}

void MemoryFileList::DeleteAllRows() {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.clear();
    ownNames_.clear();
    checked_.clear();
    // Reasons are keyed by row number; one left behind would reappear on a new row with that
    // number.
    reasons_.clear();
}

void MemoryFileList::SetTextColor(uint32_t rgb) {
    std::lock_guard<std::mutex> lock(mutex_);
    textColor_ = rgb;
}

void MemoryFileList::SetRowChecked(int32_t row, bool checked) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row >= 0 && row < static_cast<int32_t>(checked_.size())) checked_[static_cast<size_t>(row)] = checked;
}

std::u16string MemoryFileList::CellText(int32_t row, int column) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row < 0 || row >= static_cast<int32_t>(rows_.size()) || column < 0 || column >= kColumnCount) return {};
    return Text(rows_[static_cast<size_t>(row)], row, column);
}

MemoryFileList::Row MemoryFileList::RowAt(int32_t row) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Row cells;
    if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return cells;
    for (int column = 0; column < kColumnCount; ++column)
        cells[static_cast<size_t>(column)] = Text(rows_[static_cast<size_t>(row)], row, column);
    return cells;
}

uint32_t MemoryFileList::textColor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return textColor_;
}

void MemoryFileList::SetCellListener(CellListener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

void MemoryFileList::SetWaitNote(int32_t row, const std::u16string& note) {
    SetStatusReason(row, note);
    CellListener listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener = noteListener_;
    }
    if (listener) listener(row, kColumnStatus, note);
}

void MemoryFileList::SetWaitNoteListener(CellListener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    noteListener_ = std::move(listener);
}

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
    // The callback takes precedence and leaves the queue alone. With neither, the answer is false
    // and the password keeps its value.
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
