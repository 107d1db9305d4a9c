/*
 * Checks the exact text RecordResult appends to a log string, and the text and element records
 * CXmlDocument holds after an edit. Records are offsets into the document text, with slot 0
 * spanning the whole document and elements numbered from 1. An edit therefore has to lengthen the
 * changed element and those around it and move the start of what follows, which the tests check
 * slot by slot.
 */
#include <gtest/gtest.h>

#include "ResultLog.h"
#include "XmlDocument.h"

using namespace quennet;

namespace {

TEST(RecordResult, EntriesAndAttributesInOrder) {
    std::u16string log;
    RecordResult(log, u"bom", nullptr, 0, kNoNumber);
    RecordResult(log, u"read", u"", kRecordValueToEncoding | kRecordNumberToLength, 120);
    // The update goes into the "read" entry already logged: no second entry appears, and its
    // length stays 120.
    RecordResult(log, u"read", u"UTF-8", kRecordUpdate | kRecordValueToEncoding, kNoNumber);
    RecordResult(log, u"converted_to", u"UTF-16", kRecordValueToEncoding | kRecordNumberToLength, 118);
    EXPECT_EQ(log,
              u"<bom/><read encoding=\"UTF-8\" length=\"120\"/>"
              u"<converted_to encoding=\"UTF-16\" length=\"118\"/>");
}

TEST(RecordResult, AttributeForms) {
    // Without flags the value becomes tagname and the numbers become offset and offset2. A null
    // value or kNoNumber leaves its attribute out, while -1 is written like other numbers, so
    // kNoNumber cannot be -1.
    struct {
        const char16_t* value;
        uint32_t flags;
        int32_t number, number2;
        std::u16string expected;
    } cases[] = {
        {u"No \"such\" file & dir", kRecordValueToMsg | kRecordNumberToN, 2, kNoNumber,
         u"<e msg=\"No &quot;such&quot; file &amp; dir\" n=\"2\"/>"},
        {nullptr, kRecordNumberToCount, 7, kNoNumber, u"<e count=\"7\"/>"},
        {u"comment", kRecordValueToType, 12, kNoNumber, u"<e type=\"comment\" offset=\"12\"/>"},
        {u"<b>", 0, 3, 7, u"<e tagname=\"&lt;b&gt;\" offset=\"3\" offset2=\"7\"/>"},
        {u"'", kRecordValueToEncoding, kNoNumber, kNoNumber, u"<e encoding=\"&apos;\"/>"},
        {nullptr, kRecordNumberToLength, -1, kNoNumber, u"<e length=\"-1\"/>"},
    };
    for (const auto& c : cases) {
        std::u16string log;
        RecordResult(log, u"e", c.value, c.flags, c.number, c.number2);
        EXPECT_EQ(log, c.expected);
    }
}

TEST(RecordResult, UpdateOfMissingEntryChangesNothing) {
    std::u16string log = u"<bom/>";
    RecordResult(log, u"read", u"UTF-8", kRecordUpdate | kRecordValueToEncoding, kNoNumber);
    EXPECT_EQ(log, u"<bom/>");
}

TEST(RecordResult, UpdateReplacesValueInPlace) {
    // Two "read" entries: only the first takes the new value, and its other attribute and the
    // neighbouring entries keep their text.
    std::u16string log = u"<x a=\"1\"/><read encoding=\"\" length=\"5\"/><read encoding=\"q\"/>";
    RecordResult(log, u"read", u"windows-1252", kRecordUpdate | kRecordValueToEncoding, kNoNumber);
    EXPECT_EQ(log, u"<x a=\"1\"/><read encoding=\"windows-1252\" length=\"5\"/><read encoding=\"q\"/>");
}

TEST(RecordResult, CapOfAThousandCharacters) {
    // One unit below the limit, so the next entry is still accepted.
    std::u16string log(999, u' ');
    RecordResult(log, u"entry", u"a long value to cross the limit", kRecordValueToMsg, kNoNumber);
    EXPECT_GT(log.size(), 1000u);  // the entry that crosses the limit is written whole
    const std::u16string full = log;
    RecordResult(log, u"more", nullptr, 0, kNoNumber);
    EXPECT_EQ(log, full);
    // A log of exactly 1000 units already counts as full.
    std::u16string exactly(1000, u' ');
    RecordResult(exactly, u"more", nullptr, 0, kNoNumber);
    EXPECT_EQ(exactly.size(), 1000u);
}

TEST(ElementWriter, InsertIntoEmptyDocument) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.InsertElement(u"x"));
    EXPECT_EQ(doc.docText(), u"<x/>");
    // Slot 0 is the document and the new element takes slot 1, which leaves 2 as the next one.
    EXPECT_EQ(doc.nextFreeSlot(), 2);
    EXPECT_EQ(doc.record(1).start, 0);
    EXPECT_EQ(doc.record(1).length, 4);
    EXPECT_EQ(doc.record(0).length, 4);
    EXPECT_EQ(doc.currentSlot(), 1);
    EXPECT_TRUE(doc.record(1).has(kFirstChild));
}

TEST(ElementWriter, SetAttributeShiftsLaterElements) {
    CXmlDocument doc(u"<a/><b/><c/>");
    ASSERT_TRUE(doc.FindElement(u"b"));
    // The attribute with its leading space adds 6 units: b grows from 4 to 10, c moves from 8 to
    // 14 and the document grows from 12 to 18. Element a lies before the edit and stays put.
    ASSERT_TRUE(doc.SetAttribute(u"k", u"v"));
    EXPECT_EQ(doc.docText(), u"<a/><b k=\"v\"/><c/>");
    EXPECT_EQ(doc.record(2).length, 10);
    EXPECT_EQ(doc.record(2).startTagLength(), 10u);
    EXPECT_EQ(doc.record(3).start, 14);
    EXPECT_EQ(doc.record(1).start, 0);
    EXPECT_EQ(doc.record(0).length, 18);
    // Setting an existing attribute replaces its value. Five digits for one letter add 4 units, so
    // c moves from 14 to 18.
    ASSERT_TRUE(doc.SetAttribute(u"k", 12345));
    EXPECT_EQ(doc.docText(), u"<a/><b k=\"12345\"/><c/>");
    EXPECT_EQ(doc.record(3).start, 18);
    EXPECT_EQ(doc.GetElementName(3), u"c");
    // The new element goes after the last sibling c, not after b, which is the current element.
    ASSERT_TRUE(doc.InsertElement(u"d"));
    EXPECT_EQ(doc.docText(), u"<a/><b k=\"12345\"/><c/><d/>");
    EXPECT_EQ(doc.record(4).start, 22);
    EXPECT_EQ(doc.record(3).nextSibling, 4);
    // The first sibling's prevSibling refers to the last sibling, so an append has to update it as
    // well.
    EXPECT_EQ(doc.record(1).prevSibling, 4);
}

TEST(ElementWriter, SetAttributeInsideNestedElement) {
    CXmlDocument doc(u"<r><a/><b>t</b></r>");
    ASSERT_TRUE(doc.FindChildElement(u"a"));
    doc.EnterElement();  // a is now the current element
    ASSERT_EQ(doc.currentSlot(), 2);
    // The 6 added units also count for the parent: r grows from 19 to 25, and b, a later sibling,
    // moves from 7 to 13.
    ASSERT_TRUE(doc.SetAttribute(u"x", u"1"));
    EXPECT_EQ(doc.docText(), u"<r><a x=\"1\"/><b>t</b></r>");
    EXPECT_EQ(doc.record(1).length, 25);
    EXPECT_EQ(doc.record(3).start, 13);
    EXPECT_EQ(doc.GetElementText(3), u"t");
}

TEST(ElementWriter, NoCurrentElement) {
    CXmlDocument doc(u"<a/>");
    // Loading a document selects no element, and the call fails rather than falling back to the
    // root.
    EXPECT_FALSE(doc.SetAttribute(u"x", u"1"));
    EXPECT_EQ(doc.docText(), u"<a/>");
}

TEST(ElementWriter, ReplaceText) {
    CXmlDocument doc(u"abcdef");
    // The arguments are a start, a count of units to drop and the new text: "bc" gives way to
    // "XYZ".
    doc.ReplaceText(1, 2, u"XYZ");
    EXPECT_EQ(doc.docText(), u"aXYZdef");
    // A start equal to the length with a count of 0 appends.
    doc.ReplaceText(7, 0, u"!");
    EXPECT_EQ(doc.docText(), u"aXYZdef!");
    doc.ReplaceText(0, 8, u"");
    EXPECT_EQ(doc.docText(), u"");
}

}  // namespace
