/*
 * Checks moving through the parsed tree by a position of three slots, parent, current and child,
 * and reading names and text at a slot. A find starts after the child position and moves it only
 * on success, so repeated calls walk the siblings in order. EnterElement and LeaveElement shift
 * the three slots one level down or up, and RewindLevel makes the next find start from the first
 * child again. ParsePath is static and is tested without a document.
 */
#include <gtest/gtest.h>

#include "XmlDocument.h"

using namespace quennet;

namespace {

TEST(Navigation, RepeatedFindsWalkTheLevel) {
    CXmlDocument doc(u"<r><a>x</a><a>y</a></r>");
    // The first find on a new document makes the root element current and then searches its
    // children.
    ASSERT_TRUE(doc.FindChildElement(u"a"));
    EXPECT_EQ(doc.currentSlot(), 1);
    EXPECT_EQ(doc.childSlot(), 2);
    EXPECT_EQ(doc.GetChildText(), u"x");
    ASSERT_TRUE(doc.FindChildElement(u"a"));
    EXPECT_EQ(doc.GetChildText(), u"y");
    EXPECT_FALSE(doc.FindChildElement(u"a"));
    EXPECT_EQ(doc.childSlot(), 3);
}

TEST(Navigation, EnterAndLeave) {
    CXmlDocument doc(u"<r><Item><k>A</k><v>B</v></Item></r>");
    ASSERT_TRUE(doc.FindChildElement(u"Item"));
    doc.EnterElement();
    EXPECT_EQ(doc.parentSlot(), 1);
    EXPECT_EQ(doc.currentSlot(), 2);
    ASSERT_TRUE(doc.FindChildElement(u"k"));
    EXPECT_EQ(doc.GetChildText(), u"A");
    ASSERT_TRUE(doc.FindChildElement(u"v"));
    EXPECT_EQ(doc.GetChildText(), u"B");
    // Item becomes the child again, so the next find looks only at what follows it and fails.
    doc.LeaveElement();
    EXPECT_EQ(doc.currentSlot(), 1);
    EXPECT_EQ(doc.childSlot(), 2);
    EXPECT_EQ(doc.parentSlot(), 0);
    EXPECT_FALSE(doc.FindChildElement(u"Item"));
    doc.RewindLevel();
    EXPECT_EQ(doc.parentSlot(), 0);
    ASSERT_TRUE(doc.FindChildElement(u"Item"));  // rewound: the walk starts again
}

TEST(Navigation, NamesThatDoNotMatch) {
    CXmlDocument doc(u"<r><b/><a id='1'/><c/></r>");
    EXPECT_FALSE(doc.FindChildElement(u"A"));  // letter case counts
    ASSERT_TRUE(doc.FindChildElement(u"c"));
    EXPECT_FALSE(doc.FindChildElement(u"a"));  // stands before the current child
    doc.RewindLevel();
    EXPECT_FALSE(doc.FindChildElement(u"/r"));
    EXPECT_FALSE(doc.FindChildElement(u"//a"));
    EXPECT_FALSE(doc.FindElement(u"/r"));
    // The only a is found in slot 3, though the predicate asks for a second one.
    ASSERT_TRUE(doc.FindChildElement(u"a[2]"));  // predicates are checked, then ignored
    EXPECT_EQ(doc.childSlot(), 3);
    doc.RewindLevel();
    ASSERT_TRUE(doc.FindChildElement(u"a[@id='9']"));
    EXPECT_EQ(doc.childSlot(), 3);
    doc.RewindLevel();
    EXPECT_FALSE(doc.FindChildElement(u"a[@id='9"));  // invalid
    ASSERT_TRUE(doc.FindChildElement(nullptr));       // any element
    // Slot 2 is b, the first child: the invalid path left the rewound position alone.
    EXPECT_EQ(doc.childSlot(), 2);
}

TEST(Navigation, EnterAfterFailedFindAndLeaveAtTop) {
    CXmlDocument doc(u"<r/>");
    EXPECT_FALSE(doc.FindChildElement(u"x"));
    EXPECT_EQ(doc.currentSlot(), 1);  // step one made r current
    // With no child to enter, r becomes the parent and no element is current, which slot 0 stands
    // for.
    doc.EnterElement();
    EXPECT_EQ(doc.parentSlot(), 1);
    EXPECT_EQ(doc.currentSlot(), 0);
    EXPECT_EQ(doc.currentKind(), 0);
    doc.LeaveElement();
    EXPECT_EQ(doc.currentSlot(), 1);
    const int32_t parent = doc.parentSlot(), current = doc.currentSlot(), child = doc.childSlot();
    doc.LeaveElement();  // at the top level: nothing changes
    EXPECT_EQ(doc.parentSlot(), parent);
    EXPECT_EQ(doc.currentSlot(), current);
    EXPECT_EQ(doc.childSlot(), child);
}

// An attribute step must come last, so a/@b is valid and a/@b/c is not. A second predicate on a
// step is refused, and one that starts with a digit must be digits up to the bracket: [2] and [0]
// pass, [12x] does not. After a leading // a further step is refused, as are = and ] outside a
// predicate.
TEST(ParsePath, Kinds) {
    struct {
        const char16_t* name;
        int32_t kind;
    } cases[] = {
        {nullptr, kPathNone},       {u"", kPathNone},           {u"a", kPathRelative},
        {u"/a", kPathAbsolute},     {u"//a", kPathAnywhere},    {u"/", kPathInvalid},
        {u"//", kPathInvalid},      {u"a/", kPathInvalid},      {u"a/b", kPathRelative},
        {u"a/@b", kPathRelative},   {u"a/@b/c", kPathInvalid},  {u"//a/b", kPathInvalid},
        {u"a[2]", kPathRelative},   {u"a[0]", kPathRelative},    {u"a[12x]", kPathInvalid},
        {u"a[@id]", kPathRelative}, {u"a[@id=x]", kPathRelative}, {u"a[@id=\"x\"]", kPathRelative},
        {u"a[@id='x", kPathInvalid}, {u"a[@id=x", kPathInvalid}, {u"a[foo]", kPathRelative},
        {u"a[foo", kPathInvalid},   {u"a]", kPathInvalid},      {u"a=b", kPathInvalid},
        {u"a[1][2]", kPathInvalid}, {u"a/b[3]/c", kPathRelative},
    };
    for (const auto& c : cases) {
        const ElementPath path = CXmlDocument::ParsePath(c.name);
        EXPECT_EQ(path.kind, c.kind) << (c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                                                : std::string("(none)"));
    }
}

// White space in front of a comment or CDATA section is dropped, but after a comment it is kept;
// text of white space alone is returned whole. References are resolved once, so &amp;lt; becomes
// &lt; and is not decoded again. A processing instruction is stepped over and the text on both
// sides is joined. An element that begins with a child gives an empty string.
TEST(GetElementText, ContentForms) {
    struct {
        std::u16string text;
        std::u16string expected;
    } cases[] = {
        {u"<a>x &amp;lt; y</a>", u"x &lt; y"},
        {u"<a> <![CDATA[<b>]]> </a>", u"<b>"},
        {u"<a> <!-- c --> z</a>", u" z"},
        {u"<a> <!-- c -->z</a>", u"z"},
        {u"<a>   </a>", u"   "},
        {u"<a><b/></a>", u""},
        {u"<a/>", u""},
        {u"<a>", u""},
        {u"<a>x<?pi?>y &#65;</a>", u"xy A"},
        {u"<a><![CDATA[]]></a>", u""},
        {u"<a>1 > 0</a>", u"1 > 0"},
    };
    for (const auto& c : cases) {
        CXmlDocument doc(c.text);
        EXPECT_EQ(doc.GetElementText(1), c.expected) << std::string(c.text.begin(), c.text.end());
    }
    CXmlDocument doc(u"<a>x</a>");
    // Slot 0 stands for the document, not for an element, and gives empty text.
    EXPECT_EQ(doc.GetElementText(0), u"");
}

TEST(GetElementName, StopsAtTokenDelimiters) {
    CXmlDocument doc(u"<a;b><c:d x='1'/></a;b>");
    EXPECT_EQ(doc.GetElementName(1), u"a");
    EXPECT_EQ(doc.GetElementName(2), u"c:d");
    EXPECT_EQ(doc.GetElementName(0), u"");
    ASSERT_TRUE(doc.FindElement(u"a"));  // the parser's name is a;b, navigation sees a
    EXPECT_EQ(doc.currentSlot(), 1);
}

}  // namespace
