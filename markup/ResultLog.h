// The result log: a short XML text of empty elements, one per diagnostic,
// edited through the engine's own element writer.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {

enum RecordFlag : uint32_t {
    kRecordNumberToCount = 0x1,
    kRecordValueToType = 0x2,
    kRecordNumberToN = 0x4,
    kRecordValueToEncoding = 0x8,
    kRecordNumberToLength = 0x10,
    kRecordUpdate = 0x20,  // change the first entry of this name instead of adding one
    kRecordValueToMsg = 0x40,
};

constexpr int32_t kNoNumber = -1;
constexpr size_t kResultLogCap = 1000;  // entries are recorded only below this many characters

// Adds (or with kRecordUpdate, changes) the entry `name` in `log`. `value` may
// be null for none; `number` and `number2` are kNoNumber for none.
void RecordResult(std::u16string& log, const char16_t* name, const char16_t* value, uint32_t flags,
                  int32_t number, int32_t number2 = kNoNumber);

}  // namespace quennet
