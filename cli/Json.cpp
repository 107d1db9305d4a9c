#include "Json.h"

#include <cstdio>

#include "TerminalText.h"

namespace quennet {
namespace {

// The range the byte after a lead byte may take (Unicode table 3-7); later
// continuation bytes are always 80..BF. {0, 0} for a byte that cannot lead.
struct Lead {
    int length;
    unsigned char low, high;
};

Lead LeadOf(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

// The code point of a valid sequence of `n` bytes.
char32_t CodePoint(const unsigned char* bytes, size_t n) {
    char32_t c = n == 2 ? bytes[0] & 0x1F : n == 3 ? bytes[0] & 0x0F : bytes[0] & 0x07;
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (bytes[k] & 0x3F);
    return c;
}

void AppendEscape(std::string& out, unsigned code) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t size = utf8.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (b < 0x20 || b == 0x7F) AppendEscape(out, b);
                    else out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        const Lead lead = LeadOf(b);
        size_t n = 1;  // bytes of a valid sequence, or of the maximal invalid subpart
        bool valid = lead.length > 0;
        for (; valid && n < static_cast<size_t>(lead.length); ++n) {
            const unsigned char low = n == 1 ? lead.low : 0x80, high = n == 1 ? lead.high : 0xBF;
            if (i + n >= size || bytes[i + n] < low || bytes[i + n] > high) {
                valid = false;
                break;
            }
        }
        if (!valid) {
            out += "\\ufffd";
        } else if (const char32_t c = CodePoint(bytes + i, n); c <= 0xFFFF && SteersTerminal(c)) {
            // C1 controls, line separators and direction marks: a reader that
            // prints the line as it is must not meet them raw.
            AppendEscape(out, static_cast<unsigned>(c));
        } else {
            out.append(utf8.data() + i, n);
        }
        i += n;
    }
    out += '"';
}

void JsonObject::Name(std::string_view name) {
    if (body_.size() > 1) body_ += ',';
    AppendJsonString(body_, name);
    body_ += ':';
}

JsonObject& JsonObject::Text(std::string_view name, std::string_view utf8) {
    Name(name);
    AppendJsonString(body_, utf8);
    return *this;
}

JsonObject& JsonObject::Number(std::string_view name, int64_t number) {
    Name(name);
    body_ += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
    Name(name);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Texts(std::string_view name, const std::vector<std::string>& utf8) {
    Name(name);
    body_ += '[';
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (i > 0) body_ += ',';
        AppendJsonString(body_, utf8[i]);
    }
    body_ += ']';
    return *this;
}

JsonObject& JsonObject::Objects(std::string_view name, const std::vector<JsonObject>& objects) {
    Name(name);
    body_ += '[';
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i > 0) body_ += ',';
        body_ += objects[i].Str();
    }
    body_ += ']';
    return *this;
}

}  // namespace quennet
