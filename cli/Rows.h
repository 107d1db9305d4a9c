// What quennet-cli tells scripts about a row: its JSON fields, and
// addresses with any password taken out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FolderListing.h"
#include "ItemTable.h"
#include "Json.h"

namespace quennet {

// The file's size in bytes when the listing reported one.
std::optional<int64_t> KnownSize(const ItemTable& table, int32_t row);

// Adds "path", "type", "size" (only when known) and "address".
JsonObject& AddRowFields(JsonObject& object, const ItemTable& table, int32_t row);
// The same for a row as the listing passes it on.
JsonObject& AddRowFields(JsonObject& object, const StreamedRow& row);

// How the rows of a run stand, counted one way for the live table and the summary.
struct RowCounts {
    int32_t completed = 0;     // transferred in this run
    int32_t alreadyThere = 0;  // found in the destination (--existing)
    int32_t failed = 0;
    int32_t cancelled = 0;     // abandoned after Stop (Ctrl-C)
    int32_t skipped = 0;       // left unticked (--select)
    int32_t notStarted = 0;    // ticked but never begun: waiting while the run goes on
    int32_t downloading = 0;
};
// Rows from `picked` on were never ticked or left out: the run ended before
// the walk's rows reached them.
RowCounts CountRows(const ItemTable& table, int32_t picked);

// The text with the user name and password of every "scheme://user:pass@host"
// in it removed: a --service address may carry them, and output lands in logs.
std::string WithoutCredentials(std::string text);

}  // namespace quennet
