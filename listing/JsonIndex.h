// nginx's autoindex in JSON: [{"name":"a b","type":"file","size":12}, ...].
// Read from the answer's bytes, as UTF-8: a name keeps its bytes exactly
// (one that is no valid UTF-8 is still asked for as the server wrote it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quennet {

struct JsonIndexEntry {
    std::string name;  // bytes, escapes decoded
    bool folder = false;
    std::string size;  // as written, "" when none
    std::string mtime;  // the string's bytes, "" when none
};

// Calls `take` for every object of the top-level array; values of other
// keys, nested objects and arrays among them, are passed over. `take`
// returns false to stop. False when the text is no such array (nothing
// is taken after the first fault).
bool ReadJsonIndex(std::string_view text, const std::function<bool(const JsonIndexEntry&)>& take);

}  // namespace quennet
