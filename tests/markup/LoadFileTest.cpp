/*
 * Writes byte strings to temporary files, loads them and compares the decoded text, the log, the
 * result and the flags. A table covers how the encoding is chosen, and two tests pin the search
 * for a declared encoding to the first 1,024 bytes. The last two compare decoding in pieces with a
 * single Utf8ToUtf16 pass over the same content. Their input is pseudo-random with fixed seeds, so
 * a failing round comes back on the next run.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "TextFile.h"
#include "Utf8.h"
#include "XmlDocument.h"

using namespace quennet;
using namespace std::string_literals;

namespace {

std::u16string U16(const std::filesystem::path& path) { return path.u16string(); }

// "<a/>" as UTF-16LE and UTF-16BE bytes.
const std::string kLeA = "<\0a\0/\0>\0"s;
// This starts with a zero byte: without the s suffix the string would be empty.
const std::string kBeA = "\0<\0a\0/\0>"s;

// One file's bytes and what must be seen after LoadFile. In the rows below the result is true
// exactly when decoding leaves some text, since each of those texts has one well-formed root.
struct LoadCase {
    const char* what;
    std::string bytes;
    std::u16string text;
    std::u16string log;
    bool result;
    uint32_t flags;
};

// The rows show the order of choice. A mark decides first, even against a declaration. Then comes
// a name from an XML declaration at offset 0 or from an HTML meta tag; an unlisted name is logged
// as written but decoded as ANSI. Without either, a leading '<' means UTF-8, and other text goes
// through the check logged as utf8_detection, where a lone E9 byte leads to ANSI and plain ASCII
// passes as UTF-8.
TEST(LoadFile, EncodingsAndTheirLog) {
    // The read length leaves out the mark and counts bytes for 8-bit text but units for UTF-16. It
    // is taken before zeros are removed: FF FE 00 00 and four more units log 5 units and one null
    // removed. An odd last byte of UTF-16 is dropped, so 9 bytes after the mark log 4 units. A
    // truncated sequence such as E2 82 at the end of the text becomes a single U+FFFD.
    const LoadCase cases[] = {
        {"empty file", "", u"", u"<read encoding=\"\" length=\"0\"/>", false, 0},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", u"", u"<bom/><read encoding=\"UTF-8\" length=\"0\"/>", false, 0x4},
        {"UTF-16LE mark alone", "\xFF\xFE", u"", u"<bom/><read encoding=\"UTF-16LE\" length=\"0\"/>", false, 0x1},
        {"UTF-8 with mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", u"<a>\u00E9</a>",
         u"<bom/><read encoding=\"UTF-8\" length=\"9\"/><converted_to encoding=\"UTF-16\" length=\"8\"/>", true, 0x4},
        {"UTF-16LE with mark: taken over", "\xFF\xFE" + kLeA, u"<a/>",
         u"<bom/><read encoding=\"UTF-16LE\" length=\"4\"/>", true, 0x1},
        {"UTF-16BE with mark: swapped", "\xFE\xFF" + kBeA, u"<a/>",
         u"<bom/><read encoding=\"UTF-16BE\" length=\"4\"/><endian_swap/>", true, 0x80},
        {"UTF-16LE, non-ASCII and a pair", "\xFF\xFE<\0a\0>\0\xE9\0=\xD8\0\xDE<\0/\0a\0>\0"s,
         u"<a>\u00E9\U0001F600</a>", u"<bom/><read encoding=\"UTF-16LE\" length=\"10\"/>", true, 0x1},
        {"odd-length UTF-16LE", "\xFF\xFE" + kLeA + "x", u"<a/>",
         u"<bom/><read encoding=\"UTF-16LE\" length=\"4\"/>", true, 0x1},
        {"odd-length UTF-16BE", "\xFE\xFF" + kBeA + "x", u"<a/>",
         u"<bom/><read encoding=\"UTF-16BE\" length=\"4\"/><endian_swap/>", true, 0x80},
        {"FF FE 00 00 is UTF-16LE with a zero unit", "\xFF\xFE\0\0"s + kLeA, u"<a/>",
         u"<bom/><read encoding=\"UTF-16LE\" length=\"5\"/><nulls_removed count=\"1\"/>", true, 0x1},
        {"UTF-16LE without mark", kLeA, u"<a/>",
         u"<read encoding=\"UTF-8\" length=\"8\"/><nulls_removed count=\"4\"/>"
         u"<converted_to encoding=\"UTF-16\" length=\"4\"/>",
         true, 0},
        {"zero bytes in 8-bit text", "<a>x\0\0y</a>"s, u"<a>xy</a>",
         u"<read encoding=\"UTF-8\" length=\"11\"/><nulls_removed count=\"2\"/>"
         u"<converted_to encoding=\"UTF-16\" length=\"9\"/>",
         true, 0},
        {"Latin-1 after white space: ANSI", " <a>\xE9t</a>", u" <a>\u00E9t</a>",
         u"<read encoding=\"\" length=\"10\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"10\"/>",
         true, 0},
        {"ASCII after white space: the UTF-8 check passes", " <a>et</a>", u" <a>et</a>",
         u"<read encoding=\"UTF-8\" length=\"10\"/><utf8_detection/>"
         u"<converted_to encoding=\"UTF-16\" length=\"10\"/>",
         true, 0},
        {"UTF-8 after white space", "\n<a>\xC3\xA9</a>", u"\n<a>\u00E9</a>",
         u"<read encoding=\"UTF-8\" length=\"10\"/><utf8_detection/>"
         u"<converted_to encoding=\"UTF-16\" length=\"9\"/>",
         true, 0},
        {"invalid and truncated UTF-8", "<a>\xC3</a>\xE2\x82", u"<a>\uFFFD</a>\uFFFD",
         u"<read encoding=\"UTF-8\" length=\"10\"/><converted_to encoding=\"UTF-16\" length=\"9\"/>", true, 0},
        {"XML declaration: windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>",
         u"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\u20AC</a>",
         u"<read encoding=\"windows-1252\" length=\"53\"/><converted_to encoding=\"UTF-16\" length=\"53\"/>",
         true, 0},
        {"unlisted declared name: ANSI", "<?xml version=\"1.0\" encoding=\"klingon\"?><a>\xE9</a>",
         u"<?xml version=\"1.0\" encoding=\"klingon\"?><a>\u00E9</a>",
         u"<read encoding=\"klingon\" length=\"48\"/><converted_to encoding=\"UTF-16\" length=\"48\"/>", true, 0},
        {"HTML meta charset", "<html><head><META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; charset=gb2312\"/>"
                              "</head><body>\xD6\xD0</body></html>",
         u"<html><head><META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; charset=gb2312\"/>"
         u"</head><body>\u4E2D</body></html>",
         u"<read encoding=\"gb2312\" length=\"110\"/><converted_to encoding=\"UTF-16\" length=\"109\"/>", true, 0},
        {"the mark wins over a declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"gb2312\"?><a>\xC3\xA9</a>",
         u"<?xml version=\"1.0\" encoding=\"gb2312\"?><a>\u00E9</a>",
         u"<bom/><read encoding=\"UTF-8\" length=\"48\"/><converted_to encoding=\"UTF-16\" length=\"47\"/>", true,
         0x4},
        {"declared UTF-16 without mark: no text", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", u"",
         u"<read encoding=\"UTF-16\" length=\"43\"/><converted_to encoding=\"UTF-16\" length=\"0\"/>", false, 0},
        {"declared UTF-32 without mark: no text, nothing more", "<?xml version=\"1.0\" encoding=\"UTF-32LE\"?><a/>",
         u"", u"<read encoding=\"UTF-32LE\" length=\"45\"/>", false, 0},
        {"a declaration not at offset 0 is not one", " <?xml version=\"1.0\" encoding=\"gb2312\"?><a>\xE9t</a>",
         u" <?xml version=\"1.0\" encoding=\"gb2312\"?><a>\u00E9t</a>",
         u"<read encoding=\"\" length=\"49\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"49\"/>",
         true, 0},
    };
    TempDir dir;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        CXmlDocument doc;
        EXPECT_EQ(doc.LoadFile(U16(dir.Write("case.xml", c.bytes))), c.result);
        EXPECT_EQ(doc.docText(), c.text);
        EXPECT_EQ(doc.resultText(), c.log);
        EXPECT_EQ(doc.flags(), c.flags);
    }
}

TEST(LoadFile, FirstBlockBoundary) {
    // A declaration that ends exactly at byte 1024 is seen; one that the
    // boundary cuts off is an unterminated node, so none is found and the
    // leading '<' makes the file UTF-8.
    const std::string head = "<?xml version=\"1.0\"";
    const std::string tail = " encoding=\"windows-1252\"?>";
    for (size_t over : {0, 1, 2, 20}) {
        // Head and tail take 19 and 26 bytes, so 979 spaces put the closing '>' at byte 1024. One
        // more space pushes out the '>', two push out the '?' as well, and with twenty the block
        // ends inside the word encoding.
        const std::string bytes = head + std::string(1024 - head.size() - tail.size() + over, ' ') + tail + "<a>\x80</a>";
        TempDir dir;
        CXmlDocument doc;
        EXPECT_TRUE(doc.LoadFile(U16(dir.Write("b.xml", bytes))));
        const std::u16string name = over == 0 ? u"windows-1252" : u"UTF-8";
        EXPECT_EQ(doc.resultText().find(u"<read encoding=\"" + name + u"\""), 0u) << "over " << over;
        // The last five units are the character and the end tag. Byte 0x80 is the euro sign in
        // windows-1252, but in UTF-8 a continuation byte with no lead, hence U+FFFD.
        EXPECT_EQ(doc.docText().substr(doc.docText().size() - 5), over == 0 ? u"\u20AC</a>" : u"\uFFFD</a>");
    }
}

TEST(LoadFile, MetaBeyondFirstBlockIsNotSeen) {
    // The opening tags take 12 bytes, so the meta tag starts at offset 1112.
    const std::string bytes = "<html><head>" + std::string(1100, ' ') +
                              "<meta http-equiv=\"Content-Type\" content=\"charset=gb2312\"/></head><body>\xD6\xD0</body></html>";
    TempDir dir;
    CXmlDocument doc;
    doc.LoadFile(U16(dir.Write("m.html", bytes)));
    EXPECT_EQ(doc.resultText().find(u"<read encoding=\"UTF-8\""), 0u);
    // D6 and D0 are both lead bytes with no continuation after them, so each gives its own U+FFFD;
    // gb2312 would give one character.
    EXPECT_NE(doc.docText().find(u"<body>\uFFFD\uFFFD</body>"), std::u16string::npos);
}

// The text is decoded in pieces: sequences, valid or not, that straddle a
// piece's end must come out as from one pass over the whole.
TEST(DecodeUtf8Text, PiecesGiveWhatOnePassGives) {
    // Neighbouring parts may join: E2 82 followed by 80 is a valid sequence, while followed by the
    // letter a it is cut short.
    const char* const parts[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xBF\xBF\xBF\xBF",
                                 "\xE2\x82", "\xF0\x9F", "\xC3", "\xFF", "<x>", " "};
    uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        while (bytes.size() < 3000) {
            // Unsigned arithmetic wraps, so no step can overflow. The pick uses the upper bits,
            // since the low bits of such a generator repeat after short periods.
            state = state * 1103515245u + 12345u;
            bytes += parts[(state >> 16) % (sizeof parts / sizeof *parts)];
        }
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // One unit per byte is room enough, as no sequence, valid or not, decodes to more units
        // than it has bytes; the buffer is then cut to the count returned.
        std::u16string whole(bytes.size(), u'\0');
        whole.resize(Utf8ToUtf16(data, bytes.size(), whole.data()));
        std::u16string pieces;
        EXPECT_EQ(DecodeUtf8Text(data, static_cast<int32_t>(bytes.size()), pieces), static_cast<int32_t>(whole.size()));
        ASSERT_EQ(pieces, whole) << "round " << round;
    }
}

// UTF-8 files are read and decoded a piece at a time: zero bytes, valid and
// broken sequences and runs of zeros across the pieces' ends must give the
// text and log of decoding the whole file with its zero bytes removed.
TEST(LoadFile, Utf8ReadInPiecesAsIfWhole) {
    // Part 13 is the euro sign with zeros between its bytes: it comes out right only if the zeros
    // are removed before decoding.
    const std::string parts[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xBF\xBF\xBF\xBF",
                                 "\xE2\x82", "\xF0\x9F", "\xC3", "\xFF", "<x>", " ", "\0"s, "\xE2\0\x82\0\xAC"s,
                                 std::string(70000, '\0')};
    uint32_t state = 777;
    for (int round = 0; round < 12; ++round) {
        std::string bytes = "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>";
        while (bytes.size() < 300000) {
            state = state * 1103515245u + 12345u;
            const uint32_t pick = (state >> 16) % 100;
            // Part 14, the run of 70,000 zeros, comes up in 2 of 100 picks; an even share would
            // let it fill nearly all of the 300,000 bytes.
            bytes += pick < 2 ? parts[14] : parts[pick % 14];
        }
        std::string kept;
        for (char b : bytes)
            if (b != 0) kept += b;
        std::u16string whole(kept.size(), u'\0');
        whole.resize(Utf8ToUtf16(reinterpret_cast<const unsigned char*>(kept.data()), kept.size(), whole.data()));
        TempDir dir;
        CXmlDocument doc;
        // The result is left unchecked: r is never ended, so parsing fails in each round.
        doc.LoadFile(U16(dir.Write("p.xml", bytes)));
        ASSERT_EQ(doc.docText(), whole) << "round " << round;
        // The name is logged as the file spells it, in lower case, and the read length still
        // includes the zero bytes.
        const std::u16string log = u"<read encoding=\"utf-8\" length=\"" + Utf8ToUtf16(std::to_string(bytes.size())) +
                                   u"\"/><nulls_removed count=\"" +
                                   Utf8ToUtf16(std::to_string(bytes.size() - kept.size())) +
                                   u"\"/><converted_to encoding=\"UTF-16\" length=\"" +
                                   Utf8ToUtf16(std::to_string(whole.size())) + u"\"/>";
        // Only the start is compared, because entries for the unended elements follow those from
        // loading.
        EXPECT_EQ(doc.resultText().substr(0, log.size()), log) << "round " << round;
    }
}

}  // namespace
