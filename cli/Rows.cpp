#include "Rows.h"

#include "Utf8.h"

namespace quennet {

std::optional<int64_t> KnownSize(const ItemTable& table, int32_t row) {
    const int64_t size = table.Size(row);
    return size >= 0 ? std::optional<int64_t>(size) : std::nullopt;
}

JsonObject& AddRowFields(JsonObject& object, const ItemTable& table, int32_t row) {
    const std::u16string type = table.Type(row);
    return AddRowFields(object,
                        StreamedRow{table.RelativePath(row), type, table.Address(row), table.Size(row), table.Time(row)});
}

JsonObject& AddRowFields(JsonObject& object, const StreamedRow& row) {
    object.Text("path", Utf16ToUtf8(row.path));
    object.Text("type", Utf16ToUtf8(row.type));
    if (row.size >= 0) object.Number("size", row.size);
    object.Text("address", WithoutCredentials(Utf16ToUtf8(row.address)));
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
