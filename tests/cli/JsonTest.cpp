// What quennet-cli writes for scripts: every string valid JSON and valid
// UTF-8, whatever bytes it was given, and no password of an address.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Json.h"
#include "Rows.h"
#include "Utf8.h"

namespace {

using quennet::AppendJsonString;
using quennet::JsonObject;

std::string Quoted(const std::string& bytes) {
    std::string out;
    AppendJsonString(out, bytes);
    return out;
}

TEST(JsonString, EscapesWhatJsonAndLineReadersNeed) {
    const struct {
        std::string bytes, json;
    } cases[] = {
        {"", R"("")"},
        {"plain text 1.txt", R"("plain text 1.txt")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\", R"("C:\\dir\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        {"\x1b[2J", R"("\u001b[2J")"},
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
        {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0", "\"\\u0080\\u0085\\u009b\\u009f\xc2\xa0\""},
        {"rlo\xe2\x80\xae" "txt\xe2\x81\xa6\xe2\x80\x8f\xd8\x9c", R"("rlo\u202etxt\u2066\u200f\u061c")"},
        {"/", R"("/")"},
    };
    for (const auto& c : cases) EXPECT_EQ(Quoted(c.bytes), c.json) << c.bytes;
}

TEST(JsonString, PassesValidUtf8AndReplacesEveryInvalidSubpart) {
    const struct {
        std::string bytes, json;
    } cases[] = {
        {"Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", "\"Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80\""},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                     // U+FFFD itself is valid
        {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},             // U+10FFFF, the last code point
        {"\xff", R"("\ufffd")"},                                  // never a lead byte
        {"\x80x", R"("\ufffdx")"},                                // a lone continuation byte
        {"\xc3", R"("\ufffd")"},                                  // cut at the end
        {"\xc3(", R"("\ufffd(")"},                                // cut before ASCII
        {"\xe2\x82(", R"("\ufffd(")"},                            // one maximal subpart, one replacement
        {"\xf0\x9f\x98x", R"("\ufffdx")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                        // overlong '/'
        {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},              // overlong, three bytes
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},              // a surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},    // above U+10FFFF
        {"\"\xff\\", R"("\"\ufffd\\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(Quoted(c.bytes), c.json) << c.json;
}

// Random bytes: the result is always a quoted string of valid UTF-8 with no
// raw control character, quote or backslash left unescaped.
TEST(JsonString, AnyBytesGiveValidOutput) {
    std::mt19937 random(14);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 12, '\0');
        for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random());
        const std::string json = Quoted(bytes);
        ASSERT_GE(json.size(), 2u);
        ASSERT_EQ(json.front(), '"');
        ASSERT_EQ(json.back(), '"');
        // Decoding replaces anything invalid, so only valid UTF-8 survives the round trip.
        ASSERT_EQ(quennet::Utf16ToUtf8(quennet::Utf8ToUtf16(json)), json);
        for (size_t i = 1; i + 1 < json.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(json[i]);
            ASSERT_GE(c, 0x20) << json;
            ASSERT_NE(c, 0x7F) << json;
            if (c == '\\') {
                ASSERT_NE(std::string("\"\\/bfnrtu").find(json[i + 1]), std::string::npos) << json;
                ++i;  // the escaped character
            } else {
                ASSERT_NE(c, '"') << json;
            }
        }
    }
}

TEST(JsonObject, KeepsFieldOrderAndNestsArrays) {
    JsonObject failure;
    failure.Text("path", "gone.txt").Text("reason", "HTTP 404");
    JsonObject object;
    object.Text("event", "summary")
        .Number("completed", 3)
        .Number("big", -9007199254740993LL)
        .Bool("yes", true)
        .Bool("no", false)
        .Texts("problems", {"a\"b", "\xff"})
        .Texts("none", {})
        .Objects("failures", {failure, JsonObject()});
    EXPECT_EQ(object.Line(),
              R"({"event":"summary","completed":3,"big":-9007199254740993,"yes":true,"no":false,)"
              R"("problems":["a\"b","\ufffd"],"none":[],"failures":[{"path":"gone.txt","reason":"HTTP 404"},{}]})"
              "\n");
    EXPECT_EQ(JsonObject().Str(), "{}");
}

TEST(WithoutCredentials, TakesUserAndPasswordOutOfEveryAddress) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"http://alice:s3cret@127.0.0.1:8765/items/A!1", "http://127.0.0.1:8765/items/A!1"},
        {"https://alice@host", "https://host"},
        {"http://a:b@h/x: HTTP 503 and https://c:d@i:1?q=1", "http://h/x: HTTP 503 and https://i:1?q=1"},
        {"http://p:a@ss@host/", "http://host/"},  // an unescaped @ in the password
        {"http://host/items/x@y", "http://host/items/x@y"},  // an @ in the path is no password
        {"http://host?mail=a@b", "http://host?mail=a@b"},
        {"http://host#a@b", "http://host#a@b"},
        {"no address: a@b", "no address: a@b"},
        {"http://", "http://"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(quennet::WithoutCredentials(c.text), c.expected) << c.text;
}

}  // namespace
