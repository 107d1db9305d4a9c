// nginx's json index from hostile bytes. Whatever the reader takes from an
// answer it accepts, written out again as plain json, reads back the same:
// names keep their bytes, escapes and nesting lose nothing and add nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "JsonIndex.h"

using namespace quennet;

namespace {

// Writes a JSON string that keeps the bytes as they are, except for quotes, backslashes and
// control characters, which JSON requires to be escaped.
std::string Quoted(const std::string& bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Written(const std::vector<JsonIndexEntry>& entries) {
    std::string out = "[";
    for (const JsonIndexEntry& e : entries) {
        // The opening bracket alone has length 1, so the first entry gets no comma.
        if (out.size() > 1) out += ",\n";
        out += "{\"name\":" + Quoted(e.name) + ",\"type\":\"" + (e.folder ? "directory" : "file") + "\"";
        if (!e.mtime.empty()) out += ",\"mtime\":" + Quoted(e.mtime);
        // The size is kept as text and written without quotes, as a JSON number; an empty one is
        // left out.
        if (!e.size.empty()) out += ",\"size\":" + e.size;
        out += "}";
    }
    return out + "]";
}

bool Same(const JsonIndexEntry& a, const JsonIndexEntry& b) {
    return a.name == b.name && a.folder == b.folder && a.size == b.size && a.mtime == b.mtime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<JsonIndexEntry> first;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A refused answer proves nothing, so entries collected before the refusal are dropped. The
    // callback's comma expression gives true after storing each entry.
    if (!ReadJsonIndex(text, [&](const JsonIndexEntry& e) { return first.push_back(e), true; })) return 0;
    const std::string again = Written(first);
    std::vector<JsonIndexEntry> second;
    if (!ReadJsonIndex(again, [&](const JsonIndexEntry& e) { return second.push_back(e), true; })) {
        std::fprintf(stderr, "property broken: written entries are not read back:\n%s\n", again.c_str());
        std::abort();
    }
    bool same = first.size() == second.size();
    // With unequal counts the loop does not run, so second is not read past its end.
    for (size_t i = 0; same && i < first.size(); ++i) same = Same(first[i], second[i]);
    if (!same) {
        std::fprintf(stderr, "property broken: entries read back otherwise:\n%s\n", again.c_str());
        std::abort();
    }
    return 0;
}
