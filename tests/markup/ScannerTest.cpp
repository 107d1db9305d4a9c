/*
 * Feeds literal texts to the scanner and checks the nodes, names and attributes it cuts out, with
 * offsets and lengths in UTF-16 units. ScanNode runs in a loop over one cursor and one NodeInfo:
 * the cursor carries the position, and the NodeInfo keeps the diagnostics through later calls. The
 * token functions share that cursor too and leave their result in it for TokenText and
 * TokenEquals, so a token has to be read before the next call replaces it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MarkupScanner.h"

using namespace quennet;

namespace {

// The part of a NodeInfo that the cases compare, small enough to write as one row of a table.
struct Node {
    int32_t kind;
    int32_t start;
    int32_t length;
    // Rows leave this out unless the node is an empty element tag.
    bool empty = false;
    bool operator==(const Node& o) const {
        return kind == o.kind && start == o.start && length == o.length && empty == o.empty;
    }
};

// Lets gtest print nodes readably when a comparison fails. It is found through the namespace of
// Node, so it has to stay in the same one.
std::ostream& operator<<(std::ostream& os, const Node& n) {
    return os << "{kind " << n.kind << ", start " << n.start << ", length " << n.length << (n.empty ? ", empty" : "")
              << "}";
}

std::vector<Node> ScanAll(const std::u16string& text, std::u16string* diagnostics = nullptr) {
    ScanCursor cursor(text.c_str(), 0);
    // One NodeInfo serves the whole scan. A fresh one for each node would lose the diagnostics of
    // earlier nodes, which are read after the loop.
    NodeInfo node;
    std::vector<Node> nodes;
    // The end of text only stops the loop and is not stored as a node.
    while (ScanNode(cursor, node) != kEndOfText) {
        nodes.push_back({node.kind, node.start, node.length, (node.nodeFlags & kEmptyElement) != 0});
        // Nodes join without gaps: the next scan starts exactly where this node ended.
        EXPECT_EQ(cursor.next, node.start + node.length);
    }
    if (diagnostics) *diagnostics = node.diagnostics;
    return nodes;
}

struct ScanCase {
    const char* what;
    std::u16string text;
    std::vector<Node> nodes;
    std::u16string diagnostics;
};

TEST(ScanNode, CutsTextIntoNodes) {
    // In the first case a '>' closes a text node, so "a > b < c" gives "a >", then " b ", then an
    // error from offset 6 to the end. In <a b=c/> the slash belongs to the unquoted value, so the
    // tag is not empty; a space before the slash changes that. A bad declaration does not stop a
    // document type from being one node. Its reported offset is 0 if no inner declaration came
    // before, otherwise its own: 13 units of opening plus 15 of ENTITY make 28.
    const ScanCase cases[] = {
        {"text, text up to '<', error to the end", u"a > b < c",
         {{kText, 0, 3}, {kText, 3, 3}, {kError, 6, 3}},
         u"<first_tag_syntax offset=\"6\"/><unterminated_tag_syntax type=\"tag\" offset=\"6\"/>"},
        {"a lone '<'", u"<", {{kError, 0, 1}}, u"<unterminated_tag_syntax type=\"tag\" offset=\"0\"/>"},
        {"'<' and a space end after the next '>'", u"< b>x", {{kError, 0, 4}, {kText, 4, 1}},
         u"<first_tag_syntax offset=\"0\"/>"},
        {"quoted '>' inside a start tag", u"<a b=\">\">", {{kStartTag, 0, 9}}, u""},
        {"apostrophes too", u"<a b='>'/>", {{kStartTag, 0, 10, true}}, u""},
        {"empty element tags", u"<a/><a /><a b=\"c\"/>",
         {{kStartTag, 0, 4, true}, {kStartTag, 4, 5, true}, {kStartTag, 9, 10, true}}, u""},
        {"unquoted value before the slash", u"<a b=c/>", {{kStartTag, 0, 8}}, u""},
        {"unquoted value, space, slash", u"<a b=c />", {{kStartTag, 0, 9, true}}, u""},
        {"end tag with white space", u"</a  >", {{kEndTag, 0, 6}}, u""},
        {"white space then markup", u" \n\t<a>", {{kWhitespace, 0, 3}, {kStartTag, 3, 3}}, u""},
        {"text ending in white space", u"x  ", {{kText, 0, 3}}, u""},
        {"processing instruction", u"<?xml version=\"1.0\"?><r/>",
         {{kProcessingInstruction, 0, 21}, {kStartTag, 21, 4, true}}, u""},
        {"comment of five units", u"<!-->x", {{kComment, 0, 5}, {kText, 5, 1}}, u""},
        {"comment holding '>'", u"<!-- a > b -->", {{kComment, 0, 14}}, u""},
        {"CDATA, rest of the keyword unchecked", u"<![Cx]]>", {{kCData, 0, 8}}, u""},
        {"CDATA holding markup", u"<![CDATA[<b>]]>", {{kCData, 0, 15}}, u""},
        {"document type with a quoted '>'",
         u"<!DOCTYPE r [<!ENTITY e 'a>b'><!-- c > d --><?pi x?>]><r/>",
         {{kDocumentType, 0, 54}, {kStartTag, 54, 4, true}}, u""},
        {"bad declaration inside a document type", u"<!DOCTYPE r [<!x>]>",
         {{kDocumentType, 0, 19}}, u"<doctype_tag_syntax offset=\"0\"/>"},
        {"bad declaration after an inner one", u"<!DOCTYPE r [<!ENTITY a 'b'><!x>]>",
         {{kDocumentType, 0, 34}}, u"<doctype_tag_syntax offset=\"28\"/>"},
        {"exclamation", u"<!x>", {{kError, 0, 4}}, u"<exclamation_tag_syntax offset=\"0\"/>"},
        {"comment syntax", u"a<!-x>", {{kText, 0, 1}, {kError, 1, 5}}, u"<comment_tag_syntax offset=\"1\"/>"},
        {"cdata syntax", u"<![x>", {{kError, 0, 5}}, u"<cdata_section_syntax offset=\"0\"/>"},
        {"unterminated start tag", u"<a", {{kError, 0, 2}},
         u"<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/>"},
        {"unterminated end tag", u"</a", {{kError, 0, 3}},
         u"<unterminated_tag_syntax type=\"end_tag\" offset=\"0\"/>"},
        {"unterminated comment", u"<!-- x", {{kError, 0, 6}},
         u"<unterminated_tag_syntax type=\"comment\" offset=\"0\"/>"},
        {"unterminated CDATA", u"<![CDATA[x", {{kError, 0, 10}},
         u"<unterminated_tag_syntax type=\"cdata_section\" offset=\"0\"/>"},
        {"unterminated PI", u"<?x y", {{kError, 0, 5}},
         u"<unterminated_tag_syntax type=\"processing_instruction\" offset=\"0\"/>"},
        {"unterminated document type", u"<!DOCTYPE x [", {{kError, 0, 13}},
         u"<unterminated_tag_syntax type=\"document_type\" offset=\"0\"/>"},
        {"unterminated inner declaration", u"<!DOCTYPE x [<!ENTITY", {{kError, 0, 21}},
         u"<unterminated_tag_syntax type=\"document_type\" offset=\"0\"/>"},
        {"'<?>' at the start is not closed by its own '?'", u"<?>", {{kError, 0, 3}},
         u"<unterminated_tag_syntax type=\"processing_instruction\" offset=\"0\"/>"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string diagnostics;
        EXPECT_EQ(ScanAll(c.text, &diagnostics), c.nodes);
        EXPECT_EQ(diagnostics, c.diagnostics);
    }
}

TEST(ScanNode, EndOfTextEveryTime) {
    const std::u16string text = u"<a/>";
    // Offset 4 is the terminating 0. Repeated calls there must neither move the cursor nor report
    // a node.
    ScanCursor cursor(text.c_str(), 4);
    NodeInfo node;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ScanNode(cursor, node), kEndOfText);
        EXPECT_EQ(cursor.next, 4);
        EXPECT_EQ(node.length, 0);
    }
}

TEST(ScanNode, NamesOfTagsAndTargets) {
    struct {
        std::u16string text;
        std::u16string name;
    } cases[] = {
        {u"<abc x='1'>", u"abc"}, {u"<a;b>", u"a;b"}, {u"</abc >", u"abc"}, {u"</ a>", u""},
        {u"</>", u""},           {u"<?xml ?>", u"xml"}, {u"<a/>", u"a"},
    };
    for (const auto& c : cases) {
        ScanCursor cursor(c.text.c_str(), 0);
        NodeInfo node;
        ScanNode(cursor, node);
        // ScanNode leaves the tag's name as the cursor's current token. The name has to follow the
        // opening directly, so "</ a>" has none, and a ';' belongs to it here although
        // NextNameToken splits at one.
        EXPECT_EQ(TokenText(cursor), c.name) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(CompareUnits, CaseFoldingStopsAfterNonAscii) {
    EXPECT_EQ(CompareUnits(u"abc", 3, u"ABC", true), 0);
    EXPECT_NE(CompareUnits(u"abc", 3, u"ABC", false), 0);
    EXPECT_EQ(CompareUnits(u"a\u00e9b", 3, u"A\u00e9b", true), 0);
    // After the first non-ASCII unit even ASCII letters must match exactly: b and B differ here,
    // while the a and A before it in the line above are equal.
    EXPECT_NE(CompareUnits(u"\u00e9b", 2, u"\u00e9B", true), 0);
    EXPECT_LT(CompareUnits(u"a", 1, u"b", false), 0);
    EXPECT_EQ(CompareUnits(u"a\0x", 3, u"a\0x", false), 0);  // does not stop at 0
}

TEST(TokenEquals, NameStopsAndCase) {
    const std::u16string text = u"<a x>";
    // Starts past the '<', at the first unit of the name.
    ScanCursor cursor(text.c_str(), 1);
    ASSERT_TRUE(NextNameToken(cursor));
    EXPECT_TRUE(TokenEquals(cursor, u"a"));
    // The given name ends at '/' or '[', so a path step can be passed as it is and only its first
    // name is compared.
    EXPECT_TRUE(TokenEquals(cursor, u"a/b"));
    EXPECT_TRUE(TokenEquals(cursor, u"a[2]"));
    // The token has to match the whole name; being a prefix of it is not enough.
    EXPECT_FALSE(TokenEquals(cursor, u"ab"));
    EXPECT_FALSE(TokenEquals(cursor, u"A"));
    cursor.flags |= kIgnoreCase;
    EXPECT_TRUE(TokenEquals(cursor, u"A"));
}

// Leading white space is skipped, a delimiter such as ';' or '=' is a token of its own, and the
// end of the text returns false.
TEST(NextNameToken, DelimitersAndEnd) {
    const std::u16string text = u"  ab;c=";
    ScanCursor cursor(text.c_str(), 0);
    ASSERT_TRUE(NextNameToken(cursor));
    EXPECT_EQ(TokenText(cursor), u"ab");
    ASSERT_TRUE(NextNameToken(cursor));
    EXPECT_EQ(TokenText(cursor), u";");
    ASSERT_TRUE(NextNameToken(cursor));
    EXPECT_EQ(TokenText(cursor), u"c");
    ASSERT_TRUE(NextNameToken(cursor));
    EXPECT_EQ(TokenText(cursor), u"=");
    EXPECT_FALSE(NextNameToken(cursor));
}

TEST(FindAttribute, ValuesNamesAndMisses) {
    const std::u16string text = u"<e a=\"1\" b c='3' >";
    {
        // Every block starts with a new cursor, because a search moves the position and changes
        // the token.
        ScanCursor cursor(text.c_str(), 1);
        ASSERT_TRUE(FindAttribute(cursor, u"b"));
        // An attribute without a value yields its own name as the token.
        EXPECT_EQ(TokenText(cursor), u"b");
        // attrStart includes the white space before the name: the space is at 8, attrLeadLength
        // counts it as 1, and b itself is at 9.
        EXPECT_EQ(cursor.attrStart, 8);
        EXPECT_EQ(cursor.attrLeadLength, 1);
    }
    {
        ScanCursor cursor(text.c_str(), 1);
        ASSERT_TRUE(FindAttribute(cursor, u"c"));
        // The token excludes the quotes; the flag tells that there were some.
        EXPECT_EQ(TokenText(cursor), u"3");
        EXPECT_TRUE(cursor.flags & kQuotedToken);
    }
    {
        ScanCursor cursor(text.c_str(), 1);
        ASSERT_TRUE(FindAttribute(cursor, u"a"));
        EXPECT_EQ(TokenText(cursor), u"1");
    }
    {
        ScanCursor cursor(text.c_str(), 1);
        EXPECT_FALSE(FindAttribute(cursor, u"d"));
        // After a miss, next stands behind the last attribute, so text inserted there still falls
        // inside the tag.
        EXPECT_EQ(cursor.next, 16);  // the white space before '>'
    }
    {
        const std::u16string tag = u"<e a=b/>";
        ScanCursor cursor(tag.c_str(), 1);
        ASSERT_TRUE(FindAttribute(cursor, u"a"));
        // An unquoted value runs up to the '>', which is why the slash is part of it.
        EXPECT_EQ(TokenText(cursor), u"b/");
        EXPECT_FALSE(cursor.flags & kQuotedToken);
    }
    {
        const std::u16string tag = u"<e/>";
        ScanCursor cursor(tag.c_str(), 1);
        EXPECT_FALSE(FindAttribute(cursor, u"e"));  // the tag's name is never an attribute
        // Offset 2 is the slash, directly behind the name.
        EXPECT_EQ(cursor.next, 2);
    }
    {
        const std::u16string tag = u"<?xml version='1.0' encoding = \"UTF-8\"?>";
        // Starts past "<?". White space around the '=' does not separate the name from its value.
        ScanCursor cursor(tag.c_str(), 2);
        ASSERT_TRUE(FindAttribute(cursor, u"encoding"));
        EXPECT_EQ(TokenText(cursor), u"UTF-8");
    }
}

}  // namespace
