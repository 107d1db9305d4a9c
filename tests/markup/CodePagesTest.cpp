/*
 * Checks the packed table behind CodePageOf, the name lookup itself, and the conversion of bytes
 * to UTF-16 by page number or by name. TableEntries unpacks the buckets into plain records, and
 * the table tests all rest on its reading of that format. The converter tests follow a two-step
 * protocol: a Convert call with a null buffer measures, then a second call on the same object
 * fills a buffer of that size. ConvertAll wraps both steps for the table of cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CodePages.h"
#include "TextConversion.h"

using namespace quennet;

namespace {

// The bucket is the one the record was found in, kept so that Shape can compare it with the bucket
// its name adds up to.
struct TableEntry {
    std::u16string name;
    int32_t page;
    int bucket;
};

// A bucket is a run of records closed by a zero unit. A record is two decimal digits of name
// length, five of page number, then the name with no terminator: 0565001utf-8 reads as length 5,
// page 65001, name utf-8, and the next record starts 7 + 5 = 12 units on.
std::vector<TableEntry> TableEntries() {
    std::vector<TableEntry> entries;
    for (int b = 0; b < kCodePageBuckets; ++b) {
        for (const char16_t* p = kCodePageTable[b]; *p != 0;) {
            const size_t length = static_cast<size_t>((p[0] - u'0') * 10 + (p[1] - u'0'));
            int32_t page = 0;
            for (int i = 2; i < 7; ++i) page = page * 10 + (p[i] - u'0');
            entries.push_back({std::u16string(p + 7, length), page, b});
            p += 7 + length;
        }
    }
    return entries;
}

TEST(CodePageTable, Shape) {
    const std::vector<TableEntry> entries = TableEntries();
    EXPECT_EQ(entries.size(), 365u);
    std::set<std::u16string> names;
    std::set<int32_t> pages;
    for (const TableEntry& e : entries) {
        // The bucket is the sum of the name's code units modulo kCodePageBuckets. Stored names
        // must be in lower case for this, since a capital is 32 less and changes the sum.
        uint32_t sum = 0;
        for (char16_t c : e.name) {
            sum += c;
            EXPECT_FALSE(c >= u'A' && c <= u'Z') << "upper case in a stored name";
        }
        EXPECT_EQ(static_cast<int>(sum % kCodePageBuckets), e.bucket);
        names.insert(e.name);
        pages.insert(e.page);
    }
    // As many distinct names as records means no name is listed twice; fewer pages than names
    // means that several names share a page.
    EXPECT_EQ(names.size(), 365u);
    EXPECT_EQ(pages.size(), 110u);
}

TEST(CodePageOf, EveryListedNameInAnyCase) {
    for (const TableEntry& e : TableEntries()) {
        std::u16string upper = e.name;
        // Only a to z change. The name utf-32le shows why the expected value is worked out anew:
        // it gives 12000 as stored, but the marker once in capitals.
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        // Names beginning "UTF-32" in upper case are the marker, not the table.
        const int32_t expected = upper.rfind(u"UTF-32", 0) == 0 ? kUtf32Marker : e.page;
        EXPECT_EQ(CodePageOf(e.name), e.page);
        EXPECT_EQ(CodePageOf(upper), expected);
    }
}

// Every page of the table converts here, except the ones the platform's
// comment lists.
TEST(CodePageTable, PagesThePlatformConverts) {
    // A page counts as missing when two ASCII bytes do not come back as exactly two units. The set
    // holds it once, however many names lead to it.
    std::set<int32_t> missing;
    for (const TableEntry& e : TableEntries()) {
        char16_t out[4] = {};
        if (MultiByteToUtf16(e.page, "Az", 2, out, 4) == 2) {
            EXPECT_EQ(std::u16string(out, 2), u"Az") << e.page;
        } else {
            missing.insert(e.page);
        }
    }
    const std::set<int32_t> expected = {720,   853,   1200,  1201,  10001, 10002, 10003, 10004, 10005,
                                        10006, 10008, 10010, 10021, 10081, 10082, 12000, 12001, 20000,
                                        20001, 20003, 20004, 20005, 29001, 52936, 57002, 57003, 57004,
                                        57005, 57006, 57007, 57008, 57009, 57010, 57011};
    // Equality fails both ways: when a page stops converting, and when one listed as missing
    // starts to.
    EXPECT_EQ(missing, expected);
}

TEST(CodePageOf, Names) {
    // The last three cases probe long names: 99 letters, 100 letters, and utf-8 with 95 blanks,
    // again 100 units. Two length digits in a table record can express 99 at most.
    const struct {
        std::u16string name;
        int32_t page;
    } cases[] = {
        {u"", 0},
        {u"UTF-8", 65001},
        {u"utf8", 65001},
        {u"Utf-8", 65001},
        {u"UTF-32", kUtf32Marker},
        {u"UTF-32LE", kUtf32Marker},
        {u"UTF-32 and anything after", kUtf32Marker},
        {u"utf-32le", 12000},
        {u"Utf-32", 12000},
        {u"cp1256 ", 1256},
        {u"cp1256", 1256},
        {u"cp1256  ", -1},
        {u"SHIFT_JIS", 932},
        {u"Shift_JIS", 932},
        {u"shifft_jis", 932},
        {u"GB2312", 936},
        {u"windows-1252", 1252},
        {u"_iso-2022-jp$sio", 50222},
        {u"no-such-encoding", -1},
        {u"utf-8\u00E9", -1},
        {u"\u0130so-8859-1", -1},  // only ASCII letters are folded
        {std::u16string(99, u'a'), -1},
        {std::u16string(100, u'a'), -1},
        {u"utf-8" + std::u16string(95, u' '), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(CodePageOf(c.name), c.page) << c.name.size();
}

// The first call names the target and returns the count, the second passes the buffer and no
// target. The count sizes the string, so it must not be negative.
std::u16string ConvertAll(const char16_t* fromName, const std::string& bytes, int32_t* measured = nullptr) {
    CCharsetConverter converter(fromName, bytes.data(), static_cast<int32_t>(bytes.size()));
    const int32_t n = converter.Convert(nullptr, u"UTF-16");
    if (measured != nullptr) *measured = n;
    std::u16string text(static_cast<size_t>(n), u'\0');
    // With a count of 0 this still passes a non-null pointer, as data() of an empty string is one,
    // so the call is not taken for another measuring one.
    const int32_t written = converter.Convert(text.data(), nullptr);
    text.resize(static_cast<size_t>(written));
    return text;
}

TEST(CCharsetConverter, MeasureThenConvertIntoUtf16) {
    const struct {
        const char16_t* from;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {u"UTF-8", "a\xC3\xA9\xF0\x9F\x98\x80", u"a\u00E9\U0001F600"},
        {u"utf8", "bad \xC3 end", u"bad \uFFFD end"},
        {u"windows-1252", "\x80 \xE9", u"\u20AC \u00E9"},
        {u"", "caf\xE9", u"caf\u00E9"},                 // the ANSI code page, 1252 here
        {u"no-such-name", "caf\xE9", u"caf\u00E9"},     // unlisted: ANSI too
        {u"gb2312", "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
        {u"Shift_JIS", "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
        {u"koi8-r", "\xF0\xD2\xC9", u"\u041F\u0440\u0438"},
        {u"iso-8859-7", "\xE1", u"\u03B1"},
        {u"utf-16", "a\x00", u""},  // 16-bit sources are never converted here
        {u"unicode", "ab", u""},
        {u"ucs-2", "ab", u""},
        {u"UTF-32", "abcd", u""},
        {u"UTF-8", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from, c.from + std::char_traits<char16_t>::length(c.from)));
        int32_t measured = -1;
        EXPECT_EQ(ConvertAll(c.from, c.bytes, &measured), c.text);
        // The count is in UTF-16 units: the first case has 7 bytes and 3 characters but measures
        // 4, as the emoji takes a surrogate pair.
        EXPECT_EQ(measured, static_cast<int32_t>(c.text.size()));
    }
}

TEST(CCharsetConverter, OnlyUtf16IsATarget) {
    const std::string bytes = "abc";
    CCharsetConverter converter(u"UTF-8", bytes.data(), 3);
    // A refused target measures 0 and does not spoil the converter: the next call on it measures
    // normally, and capacity() then gives that count.
    EXPECT_EQ(converter.Convert(nullptr, u"UTF-8"), 0);
    EXPECT_EQ(converter.Convert(nullptr, u"UTF-16LE"), 3);
    EXPECT_EQ(converter.capacity(), 3);
}

TEST(CCharsetConverter, ConvertsIntoBufferOfMeasuredSize) {
    const std::string bytes = "\xC3\xA9t\xC3\xA9";
    CCharsetConverter converter(u"UTF-8", bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(converter.Convert(nullptr, u"UTF-16"), 3);
    // Exactly the measured 3 units, from 5 bytes, with no room for a terminator; the comparison
    // below therefore passes the length itself.
    char16_t out[3];
    EXPECT_EQ(converter.Convert(out, nullptr), 3);
    EXPECT_EQ(std::u16string(out, 3), u"\u00E9t\u00E9");
}

}  // namespace
