/*
 * Feeds texts to SetText and checks the element index, the log and the result. Elements take slots
 * from 1 in the order of their start tags, and slot 0 stands for the whole document. An element
 * left open is logged and shrinks to its start tag, and its children move up to the nearest ended
 * ancestor, or to the top level if there is none. Later tests cover the limits: growth of the
 * index, tag lengths and levels too large for their bit fields, and end tags matched deep in the
 * stack of open elements.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlDocument.h"

using namespace quennet;

namespace {

// One expected record, with offsets and lengths in UTF-16 units. A next sibling of 0 ends the
// level, while the previous sibling of a first child is the last child, so an only child names
// itself.
struct Expected {
    int32_t slot, start, length, startTag, endTag, level, parent, firstChild, nextSibling, prevSibling;
    uint32_t flags;
};

void ExpectRecords(const CXmlDocument& doc, std::initializer_list<Expected> records) {
    // Slot 0 is not in the list, hence the one added. ASSERT stops on a wrong count, before slots
    // that may not be in use are read.
    ASSERT_EQ(doc.nextFreeSlot(), static_cast<int32_t>(records.size()) + 1);
    for (const Expected& e : records) {
        SCOPED_TRACE("slot " + std::to_string(e.slot));
        const ElementRecord& r = doc.record(e.slot);
        EXPECT_EQ(r.start, e.start);
        EXPECT_EQ(r.length, e.length);
        EXPECT_EQ(r.startTagLength(), static_cast<uint32_t>(e.startTag));
        EXPECT_EQ(r.endTagLength(), static_cast<uint32_t>(e.endTag));
        EXPECT_EQ(r.level(), static_cast<uint32_t>(e.level));
        EXPECT_EQ(r.parent, e.parent);
        EXPECT_EQ(r.firstChild, e.firstChild);
        EXPECT_EQ(r.nextSibling, e.nextSibling);
        EXPECT_EQ(r.prevSibling, e.prevSibling);
        EXPECT_EQ(r.levelFlags & ~kLevelMask, e.flags);
    }
}

constexpr uint32_t F = kFirstChild, U = kUnended, E = kErrorInside;

TEST(ParseDocument, WellFormedNesting) {
    CXmlDocument doc;
    EXPECT_TRUE(doc.SetText(u"<a><b/>x<c></c></a>"));
    EXPECT_EQ(doc.resultText(), u"");
    // b is an empty-element tag at offsets 3 to 6: its start tag is its whole length and its end
    // tag length is 0. c starts at 8, after the x, and its 3 + 4 units give 7.
    ExpectRecords(doc, {
                           {1, 0, 19, 3, 4, 0, 0, 2, 0, 1, F},
                           {2, 3, 4, 4, 0, 1, 1, 0, 3, 3, F},
                           {3, 8, 7, 3, 4, 1, 1, 0, 0, 2, 0},
                       });
    const ElementRecord& slot0 = doc.record(0);
    EXPECT_EQ(slot0.length, 19);
    EXPECT_EQ(slot0.firstChild, 1);
    EXPECT_EQ(slot0.levelFlags, 0u);
}

TEST(ParseDocument, UnendedElementInsideEndedOne) {
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetText(u"<a><b></a>"));
    // offset2 is one past the '<' of the end tag that forced b shut, here 6 + 1; where the text
    // simply runs out it is the text length.
    EXPECT_EQ(doc.resultText(), u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"7\"/>");
    ExpectRecords(doc, {
                           {1, 0, 10, 3, 4, 0, 0, 2, 0, 1, F},
                           {2, 3, 3, 3, 0, 1, 1, 0, 0, 2, F | U},
                       });
    EXPECT_TRUE(doc.record(0).has(kIllFormed));
}

TEST(ParseDocument, ChildrenOfAnUnendedElementMoveUp) {
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetText(u"<a><b><c/></a>"));
    // c now hangs under a, behind b, but keeps level 2.
    ExpectRecords(doc, {
                           {1, 0, 14, 3, 4, 0, 0, 2, 0, 1, F},
                           {2, 3, 3, 3, 0, 1, 1, 0, 3, 3, F | U},
                           {3, 6, 4, 4, 0, 2, 1, 0, 0, 2, 0},
                       });
}

TEST(ParseDocument, ChildrenMoveUpThroughSeveralUnendedLevels) {
    CXmlDocument doc;
    // b, c and d are never ended; e and f end up as children of a, after d.
    EXPECT_FALSE(doc.SetText(u"<a><x/><b><c><d><e/><f/></a><g/>"));
    const std::u16string log = doc.resultText();
    // Entries come innermost first, as the open elements are unwound from the deepest. The last
    // one is due to g, a second top-level element.
    EXPECT_EQ(log,
              u"<unended_start_tag tagname=\"d\" offset=\"13\" offset2=\"25\"/>"
              u"<unended_start_tag tagname=\"c\" offset=\"10\" offset2=\"25\"/>"
              u"<unended_start_tag tagname=\"b\" offset=\"7\" offset2=\"25\"/>"
              u"<root_has_sibling/>");
    // Children of a in order: x b c d e f.
    int32_t expectedOrder[] = {2, 3, 4, 5, 6, 7};
    int32_t s = doc.record(1).firstChild;
    for (int32_t want : expectedOrder) {
        ASSERT_EQ(s, want);
        EXPECT_EQ(doc.record(s).parent, 1);
        s = doc.record(s).nextSibling;
    }
    EXPECT_EQ(s, 0);
    EXPECT_EQ(doc.record(2).prevSibling, 7);
    EXPECT_EQ(doc.record(7).prevSibling, 6);
    EXPECT_EQ(doc.record(5).prevSibling, 4);
    for (int32_t slot : {3, 4, 5}) EXPECT_EQ(doc.record(slot).firstChild, 0);
    EXPECT_EQ(doc.record(6).level(), 4u);  // levels stay where the start tag was met
    EXPECT_EQ(doc.record(8).parent, 0);
}

TEST(ParseDocument, LoneEndTag) {
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetText(u"<a></b></a>"));
    EXPECT_EQ(doc.resultText(), u"<lone_end_tag tagname=\"b\" offset=\"3\"/>");
    ExpectRecords(doc, {{1, 0, 11, 3, 4, 0, 0, 0, 0, 1, F | E}});
    EXPECT_TRUE(doc.record(0).has(kIllFormed));
}

TEST(ParseDocument, ErrorInsideMovesOutWithAnUnendedElement) {
    CXmlDocument doc;
    // The stray end tag is met while b is open, but b shrinks to its start tag, so the error
    // belongs to a.
    doc.SetText(u"<a><b></x></a>");
    EXPECT_TRUE(doc.record(1).has(kErrorInside));
    EXPECT_FALSE(doc.record(2).has(kErrorInside));
    doc.SetText(u"</x><a/>");
    EXPECT_TRUE(doc.record(0).has(kErrorInside));
}

// In these cases the result is false whenever the log has an entry, and also for an empty text,
// which logs nothing. With a and b both left open, b moves up beside a, and the two top-level
// elements then bring root_has_sibling.
TEST(ParseDocument, TopLevelAndEmptyTexts) {
    struct {
        std::u16string text;
        bool result;
        std::u16string log;
        int32_t elements;
    } cases[] = {
        {u"<a/><b/>", false, u"<root_has_sibling/>", 2},
        {u"just text", false, u"<no_root_element/>", 0},
        {u"", false, u"", 0},
        {u"<a>", false, u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"3\"/>", 1},
        {u"<a", false, u"<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/><no_root_element/>", 0},
        {u"<a>< b>< c></a>", false,
         u"<first_tag_syntax offset=\"3\"/><first_tag_syntax offset=\"7\"/>", 1},
        {u"<?xml version=\"1.0\"?>\n<!-- c --><r a='1'>t</r>\n", true, u"", 1},
        {u"<a><b>", false,
         u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"6\"/>"
         u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"6\"/>"
         u"<root_has_sibling/>",
         2},
        {u"<a=x></a>", true, u"", 1},  // the end tag's name stops where the stack name goes on with '='
        {u"<a></a=x>", false,
         u"<lone_end_tag tagname=\"a=x\" offset=\"3\"/><unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"9\"/>", 1},
        {u"<A></a>", false,
         u"<lone_end_tag tagname=\"a\" offset=\"3\"/><unended_start_tag tagname=\"A\" offset=\"0\" offset2=\"7\"/>", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        CXmlDocument doc;
        EXPECT_EQ(doc.SetText(c.text), c.result);
        EXPECT_EQ(doc.resultText(), c.log);
        EXPECT_EQ(doc.nextFreeSlot() - 1, c.elements);
        EXPECT_EQ(doc.record(0).length, static_cast<int32_t>(c.text.size()));
    }
}

TEST(ParseDocument, PositionIsResetAndIndexReused) {
    CXmlDocument doc(u"<r><a/></r>");
    ASSERT_TRUE(doc.FindChildElement(u"a"));
    EXPECT_TRUE(doc.SetText(u"<r/>"));
    EXPECT_EQ(doc.parentSlot(), 0);
    EXPECT_EQ(doc.currentSlot(), 0);
    EXPECT_EQ(doc.childSlot(), 0);
    EXPECT_EQ(doc.currentKind(), 0);
    // Numbering starts over with each text: r takes slot 1.
    EXPECT_EQ(doc.nextFreeSlot(), 2);
}

TEST(ParseDocument, EmptyDocumentHasEightSlots) {
    CXmlDocument doc;
    EXPECT_EQ(doc.index().slotCount, 8);
    EXPECT_EQ(doc.nextFreeSlot(), 1);
    EXPECT_EQ(doc.resultText(), u"");
}

TEST(GrowIndex, SegmentsGrowOneAtATime) {
    std::u16string text(4000000, u' ');
    text.replace(0, 3, u"<r>");
    CXmlDocument doc(text);
    // The first size fits text length / 64 + 8: here 62,500 + 8, and 8 for an empty document.
    EXPECT_EQ(doc.index().slotCount, 62508);
    // Fill enough elements to need slot 62,508.
    std::u16string many = u"<r>";
    for (int i = 0; i < 62508; ++i) many += u"<a/>";
    many += u"</r>";
    // Padding to the same length keeps the first size at 62,508, so the growth must happen during
    // parsing.
    many.resize(4000000, u' ');
    ASSERT_TRUE(doc.SetText(many));
    // 62,508 slots end at number 62,507, but r and its 62,508 children need numbers up to 62,509.
    // The index grew by half: 62,508 + 31,254 = 93,762.
    EXPECT_EQ(doc.index().slotCount, 93762);
    EXPECT_EQ(doc.nextFreeSlot(), 62510);
    // Slot 2 is the first child, at offset 3, so slot 62,509 is child 62,507 counted from 0, at 4
    // units each.
    EXPECT_EQ(doc.record(62509).start, 3 + 4 * 62507);
}

TEST(GrowIndex, FromEmptyAcrossSegments) {
    ElementIndex index;
    GrowIndex(index, 100000);  // at most one segment past the last
    EXPECT_EQ(index.slotCount, 100000);
    index[99999].start = 7;
    index[0].start = 3;
    GrowIndex(index, 1000000);
    // The request is cut back: 100,000 slots reach into the second segment of 65,536, so one
    // segment more makes 196,608.
    EXPECT_EQ(index.slotCount, 3 * 65536);
    EXPECT_EQ(index[99999].start, 7);
    EXPECT_EQ(index[0].start, 3);
    ReleaseIndex(index);
    EXPECT_EQ(index.slotCount, 0);
    EXPECT_EQ(index.segmentCapacity, 0);
}

TEST(ParseDocument, OverlongTagsAreErrorsNotWrongLengths) {
    // A start tag of 4,194,304 units does not fit 22 bits.
    std::u16string text = u"<r><a x='";
    // The value alone has 4,194,304 units, one more than the largest number 22 bits hold.
    text.append(4194304, u'v');
    text += u"'></a></r>";
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetText(text));
    EXPECT_EQ(doc.nextFreeSlot(), 2);  // only r
    EXPECT_TRUE(doc.record(1).has(kErrorInside));
    EXPECT_NE(doc.resultText().find(u"<tag_too_long type=\"start_tag\" offset=\"3\"/>"), std::u16string::npos);
    // r still ends at its own end tag, so its length covers the refused tag too.
    EXPECT_EQ(doc.record(1).length, static_cast<int32_t>(text.size()));

    // An end tag of 1,024 units does not fit 10 bits: it closes nothing.
    std::u16string end = u"<r></r";
    end.append(1020, u' ');  // "</r" + 1020 spaces + ">" = 1024 units
    end += u">";
    EXPECT_FALSE(doc.SetText(end));
    EXPECT_TRUE(doc.record(1).has(kUnended));
    EXPECT_EQ(doc.resultText(),
              u"<tag_too_long type=\"end_tag\" offset=\"3\"/>"
              u"<unended_start_tag tagname=\"r\" offset=\"0\" offset2=\"1027\"/>");
    // One unit less fits.
    end.erase(10, 1);
    EXPECT_TRUE(doc.SetText(end));
    EXPECT_EQ(doc.record(1).endTagLength(), 1023u);
}

TEST(ParseDocument, DeepNestingSaturatesLevel) {
    std::u16string text;
    for (int i = 0; i < 70000; ++i) text += u"<a>";
    CXmlDocument doc(text);
    // Slot n is met at level n - 1, which fits up to slot 65,536; beyond it the level stays at
    // 65,535 and does not run over into the flags.
    EXPECT_EQ(doc.record(70000).level(), kLevelMask);
    EXPECT_EQ(doc.record(65536).level(), kLevelMask);
    EXPECT_EQ(doc.record(65535).level(), 65534u);
    // All were unended, so every element ends up at the top level.
    for (int32_t s : {1, 2, 35000, 70000}) EXPECT_EQ(doc.record(s).parent, 0);
    EXPECT_EQ(doc.record(1).nextSibling, 2);
    EXPECT_EQ(doc.record(1).prevSibling, 70000);
}

TEST(ParseDocument, DeepMismatchedEndTagsUseTheNameIndex) {
    // Twenty open elements of varied names; end tags that match deep entries,
    // names with '=' and '[' in them, and names that match nothing.
    std::u16string text = u"<r>";
    // These are na to nt in slots 2 to 21; q=1 then takes slot 22 and s[2] slot 23.
    for (int i = 0; i < 20; ++i) text += u"<n" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u">";
    text += u"<q=1><s[2]>";
    text += u"</zz></q></na></r>";
    CXmlDocument doc(text);
    // </zz> is lone; </q> closes s[2] and q=1; </na> closes the twenty down to na; </r> ends r.
    const std::u16string& log = doc.resultText();
    EXPECT_EQ(log.find(u"<lone_end_tag tagname=\"zz\""), 0u);
    EXPECT_NE(log.find(u"<unended_start_tag tagname=\"s[2]\""), std::u16string::npos);
    // An end tag's name may stop where the open name goes on with '=', so the end tag q fits q=1,
    // and s[2], opened after it, is left unended.
    EXPECT_EQ(doc.record(22).endTagLength(), 4u);        // q=1 ended by </q>
    EXPECT_TRUE(doc.record(23).has(kUnended));           // s[2]
    EXPECT_EQ(doc.record(2).endTagLength(), 5u);         // na
    EXPECT_EQ(doc.record(1).endTagLength(), 4u);         // r
    EXPECT_EQ(doc.record(3).parent, 2);                  // nb moved up under na
}

}  // namespace
