// JSON lines for scripts: one object a line. Texts come from listings and
// file names, which anyone may write, so every string is escaped here and
// nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quennet {

// Appends `utf8` as a JSON string literal, quotes included. Quotes,
// backslashes and every character that steers a terminal (SteersTerminal:
// C0, DEL and C1 controls, U+2028/U+2029, direction marks) are escaped; a
// byte sequence that is not valid UTF-8 becomes \ufffd (one per maximal
// invalid subpart), so the output is always valid UTF-8 and valid JSON.
void AppendJsonString(std::string& out, std::string_view utf8);

// One JSON object, built field by field in the order the fields are added.
class JsonObject {
public:
    // Names are ours and plain ASCII; values are escaped.
    JsonObject& Text(std::string_view name, std::string_view utf8);
    JsonObject& Number(std::string_view name, int64_t number);
    JsonObject& Bool(std::string_view name, bool value);
    JsonObject& Texts(std::string_view name, const std::vector<std::string>& utf8);
    JsonObject& Objects(std::string_view name, const std::vector<JsonObject>& objects);

    // The object's text, without a line end.
    std::string Str() const { return body_ + "}"; }
    // The object's text and a line end: one line of output.
    std::string Line() const { return Str() + "\n"; }

private:
    void Name(std::string_view name);

    std::string body_ = "{";
};

}  // namespace quennet
