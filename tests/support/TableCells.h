// The cells of an item table's rows as a front end shows them: what tests of
// the engine read to see what a user would, with no front end around.
#pragma once

#include <string>

#include "ItemTable.h"
#include "RowTexts.h"

namespace quennet::test {

class TableCells {
public:
    explicit TableCells(ItemTable& table, Translator translate = [](const std::u16string& t) { return t; })
        : table_(table), translate_(std::move(translate)) {}

    std::u16string CellText(int32_t row, int column) const { return quennet::CellText(table_, row, column, translate_); }
    // Why the row failed; empty unless it ended in Error.
    std::u16string StatusReason(int32_t row) const {
        return EndedInError(table_, row) ? table_.FailureReason(row) : std::u16string();
    }
    bool IsRowChecked(int32_t row) const { return table_.Ticked(row); }
    void SetRowChecked(int32_t row, bool checked) { table_.SetTicked(row, checked); }
    int32_t RowCount() const { return table_.rowCount(); }

private:
    ItemTable& table_;
    Translator translate_;
};

}  // namespace quennet::test
