/*
 * Pins down how character and entity references are decoded, how the entity table is laid out, and
 * how markup is escaped. The decoding tests hand whole strings to a helper and compare the result,
 * either with the decoded text or with the unchanged input. The table test walks the raw bucket
 * data itself, so it depends on the storage layout as well as on the hash.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "References.h"

using namespace quennet;

namespace {

std::u16string Decode(const std::u16string& s) { return DecodeReferences(s.c_str(), static_cast<int32_t>(s.size())); }

TEST(DecodeReferences, Recognised) {
    struct {
        std::u16string in, out;
    } cases[] = {
        {u"&lt;&amp;&gt;&quot;&apos;", u"<&>\"'"},
        {u"&#65;&#x42;&#X43;", u"ABC"},
        {u"&#x1F600;", u"\xD83D\xDE00"},
        {u"&eacute;&Eacute;&EACUTE;&AMP;", u"\u00e9\u00c9\u00c9&"},
        {u"&thetasym;", u"\u03d1"},
        {u"&#x0x41;&# 66;&#+67;", u"ABC"},  // read the way strtol reads
        {u"&#x10FFFF;", u"\xDBFF\xDFFF"},
        {u"a&amp;b&nbsp;", u"a&b\u00a0"},
        {u"&Dagger;&dagger;&Prime;&prime;", u"\u2021\u2020\u2033\u2032"},
        {u"&diams;&lArr;&larr;", u"\u2666\u21d0\u2190"},
    };
    // The message narrows each unit to one byte, so non-ASCII input prints garbled there; the
    // comparison itself uses the full units.
    for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(DecodeReferences, LeftAsWritten) {
    const std::u16string unchanged[] = {
        u"&abcdefghij;",  // ten letters
        u"&amp",          u"&nosuch;", u"&\u00e9;", u"&#0;", u"&#x0;", u"&#-5;", u"&#x110000;",
        u"&#99999999;",   u"&;",       u"& amp;",   u"&&",   u"a & b",
    };
    for (const auto& s : unchanged) EXPECT_EQ(Decode(s), s) << std::string(s.begin(), s.end());
    // The ';' just outside the given length.
    const std::u16string text = u"x&amp;";
    EXPECT_EQ(DecodeReferences(text.c_str(), 5), u"x&amp");
    // After an unrecognised '&' the rest is plain text, and later references still decode.
    EXPECT_EQ(Decode(u"&bogus;&lt;"), u"&bogus;<");
}

TEST(EntityTable, Shape) {
    int entries = 0, empty = 0;
    std::set<std::u16string> names;
    for (int b = 0; b < kEntityBuckets; ++b) {
        int inBucket = 0;
        const char16_t* e = kEntityTable[b];
        if (*e == 0) ++empty;
        // Entries lie back to back until a 0 unit. Each is one digit for the name's length, four
        // units not read here, then the name without a terminator: a four-letter name starts with
        // '4' and puts the next entry 9 units on.
        while (*e != 0) {
            const int length = e[0] - u'0';
            const std::u16string name(e + 5, static_cast<size_t>(length));
            EXPECT_EQ(EntityBucketOf(name.c_str(), length), b);
            // The set spans all buckets, so a name stored twice fails even if the copies are far
            // apart.
            EXPECT_TRUE(names.insert(name).second);
            ++entries;
            ++inBucket;
            e += 5 + length;
        }
        EXPECT_LE(inBucket, 6);
    }
    EXPECT_EQ(entries, 253);
    EXPECT_EQ(empty, 37);
}

TEST(EscapeMarkup, Modes) {
    EXPECT_EQ(EscapeMarkup(u"<&>\"'", false), u"&lt;&amp;&gt;\"'");
    EXPECT_EQ(EscapeMarkup(u"<&>\"'", true), u"&lt;&amp;&gt;&quot;&apos;");
    // References already in the input are not recognised: their '&' is escaped again, so the text
    // survives a later decode.
    EXPECT_EQ(EscapeMarkup(u"&amp;", true), u"&amp;amp;");
    EXPECT_EQ(EscapeMarkup(u"", true), u"");
    std::u16string many(1000, u'&');
    EXPECT_EQ(EscapeMarkup(many.c_str(), false).size(), 5000u);
}

}  // namespace
