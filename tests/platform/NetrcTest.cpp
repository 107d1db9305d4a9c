// ~/.netrc read as curl reads it: entries by host, "default" last, quoted
// words, comments and macros passed over.
#include <gtest/gtest.h>

#include "Netrc.h"

using namespace quennet;

namespace {

TEST(Netrc, EntryOfTheHost) {
    // A host named in the text gets its own entry and never the default: x gets x, y gets d. A
    // macro's body lasts until the blank line, so the entry inside it is ignored. An entry with
    // only a login or only a password still counts as found, but one with neither does not, and
    // must not borrow the next machine's.
    const struct {
        const char* what;
        const char* text;
        const char* host;
        bool found;
        const char* login;
        const char* password;
    } cases[] = {
        {"one line", "machine a.example login u password p", "a.example", true, "u", "p"},
        {"host letter case", "machine A.Example login u password p", "a.example", true, "u", "p"},
        {"over lines", "machine h\n  login u\n  password p\nmachine i login v password q\n", "i", true, "v", "q"},
        {"the first entry of a host", "machine h login one password 1\nmachine h login two password 2", "h", true,
         "one", "1"},
        {"default for others", "machine x login x password x\ndefault login d password dp\n", "y", true, "d", "dp"},
        {"default not for a named host", "machine x login x password x\ndefault login d password dp\n", "x", true,
         "x", "x"},
        {"quoted words", "machine h login \"a b\" password \"p \\\"q\\\" \\\\ r\"", "h", true, "a b",
         "p \"q\" \\ r"},
        {"comments", "# machine h login bad password bad\nmachine h login good password fine # not this", "h",
         true, "good", "fine"},
        {"a macro's body", "macdef init\nmachine h login inside\n\nmachine h login after password p\n", "h", true,
         "after", "p"},
        {"account passed over", "machine h account acc password p", "h", true, "", "p"},
        {"login only", "machine h login u", "h", true, "u", ""},
        {"another host only", "machine other login u password p", "h", false, "", ""},
        {"an entry with neither", "machine h\nmachine i login u password p", "h", false, "", ""},
        {"empty", "", "h", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand so that an output left untouched shows up: an entry with only a
        // password must return an empty login, not this text.
        std::string login = "stale", password = "stale";
        EXPECT_EQ(NetrcCredentials(c.text, c.host, login, password), c.found);
        // Without a match only the return value is checked; what the outputs then hold is left
        // open.
        if (c.found) {
            EXPECT_EQ(login, c.login);
            EXPECT_EQ(password, c.password);
        }
    }
}

}  // namespace
