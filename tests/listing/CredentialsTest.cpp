// A user name and password pasted with an address: taken out before the
// address is read, percent-decoded, and nothing else of the input touched.
#include <gtest/gtest.h>

#include "Credentials.h"
#include "Utf8.h"

using namespace quennet;

namespace {

TEST(SplitUserInfo, TakesUserAndPasswordOutOfTheAddress) {
    const struct {
        const char* input;
        const char* rest;
        bool given;
        const char* user;
        const char* password;
    } cases[] = {
        {"http://alice:s3cret@host/dav/", "http://host/dav/", true, "alice", "s3cret"},
        {"  DAVS://bob@nas.example.org:8443/x/ ", "  DAVS://nas.example.org:8443/x/ ", true, "bob", ""},
        {"https://u%40x:p%3Aw%20d%25@host/a@b", "https://host/a@b", true, "u@x", "p:w d%"},
        {"https://u:p@ss@host/", "https://host/", true, "u", "p@ss"},  // the last '@' ends it
        {"http://j%C3%BCrgen:%E5%AF%86@host/", "http://host/", true, "j\xC3\xBCrgen", "\xE5\xAF\x86"},
        {"http://:only-a-password@host/", "http://host/", true, "", "only-a-password"},
        // A '!' in the password must not make the input a resid.
        {"http://u:pa!ss@127.0.0.1:8765/redir?resid=X!1", "http://127.0.0.1:8765/redir?resid=X!1", true, "u",
         "pa!ss"},
        {"http://host/items/x@y", "http://host/items/x@y", false, "", ""},
        {"http://host?q=a@b", "http://host?q=a@b", false, "", ""},
        {"http://host#a@b", "http://host#a@b", false, "", ""},
        {"ABC!12", "ABC!12", false, "", ""},
        {"mailto:a@b", "mailto:a@b", false, "", ""},
        {"1http://a:b@host/", "1http://a:b@host/", false, "", ""},
        {"", "", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Credentials credentials;
        credentials.user = "left over";
        const std::u16string rest = SplitUserInfo(Utf8ToUtf16(c.input), credentials);
        EXPECT_EQ(Utf16ToUtf8(rest), c.rest);
        EXPECT_EQ(WithoutUserInfo(Utf8ToUtf16(c.input)), rest);
        EXPECT_EQ(credentials.given, c.given);
        EXPECT_EQ(credentials.user, c.user);
        EXPECT_EQ(credentials.password, c.password);
    }
}

}  // namespace
