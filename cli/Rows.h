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

// The text with the user name and password of every "scheme://user:pass@host"
// in it removed: a --service address may carry them, and output lands in logs.
std::string WithoutCredentials(std::string text);

}  // namespace quennet
