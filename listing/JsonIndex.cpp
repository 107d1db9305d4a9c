/*
 * Reads a JSON array of objects in one forward pass over the bytes, without building a tree. Read
 * drives the array and hands each finished object to the callback; Object picks out the keys it
 * knows and sends other values through Skip. The methods share one position, at_, which Peek moves
 * past white space and the others move past what they accept. A false result travels straight up
 * and ends the reading, but entries handed over before it stay with the caller.
 */
#include "JsonIndex.h"

#include "Utf8.h"

namespace quennet {
namespace {

// Nesting deeper than this is no directory listing.
constexpr int kMaxDepth = 64;

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {
        // A leading UTF-8 byte order mark is stepped over, since Peek would not take it for white
        // space and the '[' would be missed.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    }

    bool Read(const std::function<bool(const JsonIndexEntry&)>& take) {
        if (!Expect('[')) return false;
        if (Expect(']')) return End();
        for (;;) {
            JsonIndexEntry entry;
            if (!Object(entry)) return false;
            // A stop asked for by the callback counts as success, and the rest of the text goes
            // unchecked.
            if (!take(entry)) return true;
            if (Peek() == ',') {
                ++at_;
                // Object must follow a comma, so "[{},]" fails at the ']'.
                continue;
            }
            return Expect(']') && End();
        }
    }

private:
    // Answers '\0' at the end of the text, but also for a NUL byte in it; End compares the
    // position as well to tell the two apart.
    char Peek() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    bool Expect(char c) {
        if (Peek() != c) return false;
        ++at_;
        return true;
    }
    bool End() { return Peek() == '\0' && at_ == text_.size(); }

    bool Object(JsonIndexEntry& entry) {
        if (!Expect('{')) return false;
        // An empty object is accepted and reaches the callback with the default fields.
        if (Peek() == '}') return Expect('}');
        for (;;) {
            std::string key;
            if (!String(key) || !Expect(':')) return false;
            // A key given twice counts with its last value.
            if (key == "name") {
                entry.name.clear();
                if (!String(entry.name)) return false;
            } else if (key == "type") {
                std::string type;
                if (Peek() == '"') {
                    if (!String(type)) return false;
                } else if (!Skip()) {
                    return false;
                }
                // A type that is no string leaves `type` empty, which makes the entry a file.
                entry.folder = type == "directory";
            } else if (key == "mtime" && Peek() == '"') {
                entry.mtime.clear();
                if (!String(entry.mtime)) return false;
            } else if (key == "size") {
                // Moves to the value's first character, so that the slice up to where Skip stops
                // has no leading white space: from "size": 12 it keeps 12. A quoted size keeps its
                // quotes.
                Peek();
                const size_t from = at_;
                if (!Skip()) return false;
                entry.size.assign(text_.substr(from, at_ - from));
            } else if (!Skip()) {
                return false;
            }
            if (Peek() == ',') {
                ++at_;
                continue;
            }
            return Expect('}');
        }
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Takes exactly four digits. On a bad digit the position has already moved, so the caller must
    // fail or put it back.
    bool Hex4(uint32_t& value) {
        if (at_ + 4 > text_.size()) return false;
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = Hex(text_[at_++]);
            if (h < 0) return false;
            value = value * 16 + static_cast<uint32_t>(h);
        }
        return true;
    }
    // A \u escape, with the second half of a surrogate pair when one follows;
    // a lone half becomes U+FFFD.
    bool Escape(std::string& out) {
        uint32_t cp = 0;
        if (!Hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            const size_t mark = at_;
            at_ += 2;
            uint32_t low = 0;
            if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                // What follows is no low half: going back to its backslash lets String read that
                // escape as a character of its own.
                at_ = mark;
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(cp, out);
        return true;
    }
    // Appends to `out` without clearing it, so callers pass an empty string or clear it first.
    bool String(std::string& out) {
        if (!Expect('"')) return false;
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            if (c != '\\') {
                out.push_back(c);  // bytes as they are: a bad sequence stays the server's own
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'u':
                    if (!Escape(out)) return false;
                    break;
                // Covers the quote, the backslash and the slash, which stand for themselves; an
                // unknown escape likewise loses only its backslash.
                default: out.push_back(e);
            }
        }
        // The loop stops at a quote or at the end of the text; in the latter case this fails, so
        // an unterminated string is refused.
        return Expect('"');
    }
    // Passes over one value of any kind, nested ones without recursion.
    bool Skip() {
        // Counts open brackets, and the value ends when the count is back at 0. A plain 12 ends
        // after one round; [1,{"a":2}] climbs to 2 and ends at the last ']'. A comma, colon or
        // closing bracket at depth 0 means the value is absent.
        int depth = 0;
        do {
            const char c = Peek();
            if (c == '"') {
                std::string ignored;
                if (!String(ignored)) return false;
            } else if (c == '{' || c == '[') {
                if (++depth > kMaxDepth) return false;
                ++at_;
            } else if (c == '}' || c == ']') {
                if (depth == 0) return false;
                --depth;
                ++at_;
            } else if (c == ',' || c == ':') {
                if (depth == 0) return false;
                ++at_;
            } else if (c == '\0') {
                return false;
            } else {
                const size_t from = at_;
                while (at_ < text_.size() && std::string_view(",:]} \t\r\n\"{[").find(text_[at_]) == std::string_view::npos)
                    ++at_;
                if (at_ == from) return false;
            }
        } while (depth > 0);
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

bool ReadJsonIndex(std::string_view text, const std::function<bool(const JsonIndexEntry&)>& take) {
    return JsonReader(text).Read(take);
}

}  // namespace quennet
