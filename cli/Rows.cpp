#include "Rows.h"

#include "Utf8.h"

namespace quennet {

std::optional<int64_t> KnownSize(const ItemTable& table, int32_t row) {
    const int64_t size = table.Size(row);
    return size >= 0 ? std::optional<int64_t>(size) : std::nullopt;
}

JsonObject& AddRowFields(JsonObject& object, const ItemTable& table, const MemoryFileList& list, int32_t row) {
    object.Text("path", Utf16ToUtf8(table.RelativePath(row)));
    object.Text("type", Utf16ToUtf8(list.CellText(row, kColumnType)));
    if (const std::optional<int64_t> size = KnownSize(table, row)) object.Number("size", *size);
    object.Text("address", WithoutCredentials(Utf16ToUtf8(table.Address(row))));
    return object;
}

std::string WithoutCredentials(std::string text) {
    for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const size_t start = scheme + 3;
        const size_t end = text.find_first_of("/?# \t\n", start);
        const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
        if (at != std::string::npos && at >= start && (end == std::string::npos || at < end))
            text.erase(start, at + 1 - start);
    }
    return text;
}

}  // namespace quennet
