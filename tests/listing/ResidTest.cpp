/*
 * Checks, on fixed inputs with no server or disk, the string functions that turn a pasted address
 * into a resid, a resid into an items address, and a file name into a type and a safe path
 * component, and then the table that holds the listed rows. The string tests are tables of input
 * and exact expected output, so a new edge case is one more row. The last test is a sequence
 * instead: its checks depend on the rows and states left by the lines before them.
 */
#include <gtest/gtest.h>

#include "FolderListing.h"
#include "ItemTable.h"
#include "Resid.h"
#include "ServiceAddress.h"

using namespace quennet;

namespace {

// Narrows each UTF-16 unit to one char, so text beyond ASCII comes out garbled; it only labels
// failures and takes no part in a comparison.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Matching is case-sensitive and also hits the tail of "resid=" and "cid=". An id without "!" or
// "%21" gives an empty result, as "?id=F00D" does, whereas "?ID=F00D!7" comes back whole.
TEST(ExtractResid, Table) {
    const std::u16string prefix = u"https://skydrive.example.com";
    struct {
        std::u16string input, expected;
    } cases[] = {
        {u"F00D!7", u"F00D!7"},
        {u"F00D%217", u"F00D%217"},
        {prefix + u"/redir?resid=F00D!7&page=2", u"F00D!7"},
        {prefix + u"/?cid=f00d&id=F00D%217", u"F00D%217"},
        {prefix + u"/?id=F00D!7&sc=photos", u"F00D!7"},
        {prefix + u"/folder?id=F00D", u""},
        {prefix + u"/#!/?cid=f00d", prefix + u"/#!/?cid=f00d"},
        {u"F00D!7&x", u"F00D!7"},
        {prefix + u"?ID=F00D!7", prefix + u"?ID=F00D!7"},
        {u"", u""},
        {u"!&", u"!"},
        {u" F00D!7 ", u" F00D!7 "},
        {u"id=id=id=A!1", u"A!1"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractResid(c.input), c.expected) << U8(c.input);
}

// Seven characters after the last dot still count as a type, thirteen do not. A name with no dot
// is measured whole, so "README" is its own type.
TEST(FileTypeFromName, Table) {
    const Translator translate = [](const std::u16string& t) { return t == u"Unknown" ? u"Unbekannt" : t; };
    struct {
        std::u16string name, type;
    } cases[] = {
        {u"report.docx", u"docx"},      {u"archive.tar.gz", u"gz"},   {u"photo.jpeg", u"jpeg"},
        {u"README", u"README"},         {u"trailing.", u"Unbekannt"}, {u"data.longextension", u"Unbekannt"},
        {u"seven.abcdefg", u"abcdefg"}, {u"Mixed.JpG", u"JpG"},       {u"", u"Unbekannt"},
        {u"LongNameNoDot", u"Unbekannt"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileTypeFromName(c.name, translate), c.type) << U8(c.name);
}

// Replacement is one for one, except that "", "." and ".." each become a single "_".
TEST(SafeName, HostileNamesStayOneComponent) {
    struct {
        std::u16string name, safe;
    } cases[] = {
        {u"../../x", u".._.._x"},    {u"/etc/x", u"_etc_x"}, {u"a\\..\\..\\b", u"a_.._.._b"},
        {u"..", u"_"},               {u".", u"_"},           {u"", u"_"},
        {u"a\nb\tc", u"a_b_c"},      {std::u16string(u"a\0b", 3), u"a_b"},
        {u" spaced ", u" spaced "},  {u"Grüße.txt", u"Grüße.txt"}, {u"...", u"..."},
        // Marks that would show "rlo\u202Etxt.exe" as "rloexe.txt".
        {u"rlo\u202Etxt.exe", u"rlo_txt.exe"}, {u"\u202A\u202B\u202C\u202D", u"____"},
        {u"\u2066a\u2067b\u2068c\u2069", u"_a_b_c_"}, {u"\uFEFFbom.txt", u"_bom.txt"},
        {u"\u2065\u206A\u200F", u"\u2065\u206A\u200F"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeName(c.name), c.safe) << U8(c.name);
}

// A "%" stays only before two hex digits: "%21" is kept, "%zz" becomes "%25zz".
TEST(ItemsAddress, PlainConcatenationWithUnsafeCharactersEncoded) {
    const std::u16string base = u"http://127.0.0.1:8765";
    struct {
        std::u16string resid, address;
    } cases[] = {
        {u"F00D!7", u"http://127.0.0.1:8765/items/F00D!7"},
        {u"F00D%217", u"http://127.0.0.1:8765/items/F00D%217"},
        {u"a b", u"http://127.0.0.1:8765/items/a%20b"},
        {u"x?skq=1#f", u"http://127.0.0.1:8765/items/x%3Fskq=1%23f"},
        {u"../../admin", u"http://127.0.0.1:8765/items/..%2F..%2Fadmin"},
        {u"@evil.example/x", u"http://127.0.0.1:8765/items/@evil.example%2Fx"},
        {u"é\"<>\\", u"http://127.0.0.1:8765/items/%C3%A9%22%3C%3E%5C"},
        {u"100%", u"http://127.0.0.1:8765/items/100%25"},
        {u"%zz%4", u"http://127.0.0.1:8765/items/%25zz%254"},
        {u"", u"http://127.0.0.1:8765/items/"},
    };
    for (const auto& c : cases) EXPECT_EQ(ItemsAddress(base, c.resid), c.address) << U8(c.resid);
}

TEST(ItemTable, IndexCheckedAccessAndListings) {
    ItemTable table;
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.State(0), kNoEntry);
    EXPECT_FALSE(table.SetState(0, kWaiting));
    EXPECT_EQ(table.Address(-1), u"");
    EXPECT_EQ(table.Append(u"a", u"p/a"), 0);
    EXPECT_EQ(table.Append(u"b", u"b"), 1);
    EXPECT_EQ(table.State(1), kListed);
    EXPECT_TRUE(table.SetState(1, kDownloading));
    EXPECT_EQ(table.CountInState(kDownloading), 1);
    EXPECT_EQ(table.RelativePath(0), u"p/a");
    // Index 2 equals the row count, the first one past the end.
    EXPECT_FALSE(table.SetState(2, kWaiting));
    EXPECT_EQ(table.State(-1), kNoEntry);
    const uint32_t before = table.listing();
    table.Clear();
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_NE(table.listing(), before);

    StopFlag flag;
    EXPECT_TRUE(flag.IsRaised());
    flag.Lower();
    EXPECT_FALSE(flag.IsRaised());
}

}  // namespace
