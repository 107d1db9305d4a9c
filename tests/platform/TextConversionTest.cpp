/*
 * Compares the UTF-16 converter with three kinds of reference: glibc's iconv for valid UTF-8, a
 * plain decoder written here for short byte strings of any kind, and literal texts for malformed
 * input and other code pages. Many of the tests go through one helper that asks for the length
 * first and then fills a buffer of exactly that size. The ANSI code page setting is read once per
 * process, so the tests that vary it do so in child processes and read the verdict from the exit
 * code.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TextConversion.h"
#include "Utf8.h"

using namespace quennet;

namespace {

// The first call has no buffer and returns the number of units needed; the second must write
// exactly that many. A conversion that is refused gives 0 and so an empty string, which the
// caller's own comparison has to catch.
std::u16string Convert(int32_t page, const std::string& bytes) {
    const int32_t count = static_cast<int32_t>(bytes.size());
    const int32_t n = MultiByteToUtf16(page, bytes.data(), count, nullptr, 0);
    std::u16string text(static_cast<size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToUtf16(page, bytes.data(), count, text.data(), n), n);
    return text;
}

// glibc's own UTF-8 decoder, as a reference for valid input.
std::u16string IconvUtf8(const std::string& bytes) {
    // Naming the byte order keeps glibc from putting a byte order mark in front, which would shift
    // the whole comparison.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    std::u16string out(bytes.size() + 1, u'\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = reinterpret_cast<char*>(out.data());
    size_t dstLeft = out.size() * 2;
    EXPECT_NE(iconv(cd, &in, &inLeft, &dst, &dstLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    // dstLeft counts unused bytes, two to a unit: for the two bytes of "\xC3\xA9" out has 3 units,
    // 4 bytes stay unused, and 3 - 4 / 2 leaves 1.
    out.resize(out.size() - dstLeft / 2);
    return out;
}

TEST(Utf8ToUtf16, NonAsciiAtEveryPositionOfTheAsciiBlocks) {
    const char* sequences[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    for (const char* seq : sequences) {
        // The bound is inclusive: at 40 the sequence stands after the last letter and ends the
        // input.
        for (size_t at = 0; at <= 40; ++at) {
            std::string bytes(40, 'x');
            // The letters differ from their neighbours, so a block copied to or from the wrong
            // offset shows up as a mismatch.
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
            bytes.insert(at, seq);
            EXPECT_EQ(Convert(65001, bytes), IconvUtf8(bytes)) << "at " << at;
        }
    }
}

// A byte-at-a-time decoder written from the rules: each maximal invalid
// subpart becomes one U+FFFD.
std::u16string PlainUtf8(const std::string& text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    std::u16string out;
    for (size_t i = 0; i < n;) {
        const unsigned lead = b[i];
        int need = 0;
        // The range allowed for the next continuation byte. Some leads narrow it, but only for the
        // second byte; the loop below widens it again.
        unsigned low = 0x80, high = 0xBF;
        uint32_t cp = 0;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms. Like stray continuation bytes and F5 to FF
        // they match no branch, keep need at 0 and become one U+FFFD each.
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            // After E0 a second byte below A0 would encode a value under 0x800; after ED one above
            // 9F would encode a surrogate.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            // After F0 a second byte below 90 would encode a value under 0x10000; after F4 one
            // above 8F would pass U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        size_t j = i + 1;
        bool valid = need > 0;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n || b[j] < low || b[j] > high) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (b[j] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (!valid) {
            out += u'\uFFFD';
            // j stands on the byte that did not fit, which is looked at again as a possible lead.
            // In E2 82 'z' it stops at 'z', so two bytes give one U+FFFD and the letter survives.
            i = need > 0 ? j : i + 1;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits give 0x3D, so D83D, and the low ten
            // bits 0x200 give DE00. The low half needs no subtraction, as 0x10000 has no bits
            // there.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i = j;
    }
    return out;
}

TEST(Utf8ToUtf16, EveryShortSequenceAsDecodedByteByByte) {
    // Leads, continuations and bytes that are neither, around the edges of
    // each range; every combination of up to three, between ASCII letters
    // and at the very end.
    const unsigned char probes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                    0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> shorts;
    for (unsigned char a : probes) {
        // Built with a length, not from a C string, so that the 0x00 probe is kept.
        shorts.push_back(std::string(1, static_cast<char>(a)));
        for (unsigned char b : probes) {
            shorts.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
            for (unsigned char c : probes)
                shorts.push_back(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        }
    }
    for (const std::string& seq : shorts) {
        for (const std::string& around : {std::string(), std::string("xy")}) {
            const std::string bytes = around + seq + around;
            // One unit per byte is enough room: no sequence, valid or not, yields more units than
            // it has bytes. Utf8ToUtf16 is given no capacity, so the buffer has to be this large
            // beforehand.
            std::u16string got(bytes.size(), u'\0');
            got.resize(Utf8ToUtf16(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), got.data()));
            ASSERT_EQ(got, PlainUtf8(bytes)) << "bytes " << bytes.size();
        }
    }
}

TEST(Utf8ToUtf16, InvalidSequencesBecomeReplacementCharacters) {
    // A \x escape takes in every hex digit that follows, so the character after one must not be
    // 0-9 or a-f in either case; 'z' is not.
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"\x80", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                                 // cut off at the end
        {"\xE2\x82z", u"\uFFFDz"},                             // one per maximal invalid subpart
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                         // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},               // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},     // past U+10FFFF
        {std::string(20, 'a') + "\xFF" + std::string(20, 'b'),
         std::u16string(20, u'a') + u"\uFFFD" + std::u16string(20, u'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(Convert(65001, c.bytes), c.text);
}

TEST(MultiByteToUtf16, RefusesWhatDoesNotFit) {
    const std::string ascii(40, 'a');
    // Larger than any size passed below, so the stated capacity alone decides what fits.
    std::vector<char16_t> out(64);
    EXPECT_EQ(MultiByteToUtf16(65001, ascii.data(), 40, out.data(), 40), 40);
    EXPECT_EQ(MultiByteToUtf16(65001, ascii.data(), 40, out.data(), 39), 0);
    EXPECT_EQ(MultiByteToUtf16(1252, ascii.data(), 40, out.data(), 39), 0);
    EXPECT_EQ(MultiByteToUtf16(1252, ascii.data(), 40, nullptr, 40), 0);  // room but no buffer
    EXPECT_EQ(MultiByteToUtf16(65001, ascii.data(), 0, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToUtf16(65001, ascii.data(), -1, nullptr, 0), 0);
}

TEST(MultiByteToUtf16, CodePagesThroughIconv) {
    const struct {
        int32_t page;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {0, "\x80", u"\u20AC"},  // the ANSI code page: 1252 unless the environment says otherwise
        {1251, "\xCF\xF0", u"\u041F\u0440"},
        {936, "\xD6\xD0", u"\u4E2D"},
        {932, "\x82\xA0", u"\u3042"},
        {50220, "\x1B$B$\"\x1B(B", u"\u3042"},  // a shift state, back to ASCII at the end
        {65000, "+AOk-", u"\u00E9"},
        {20127, "a\xE9", u"a\uFFFD"},  // invalid in the code page
        {936, "a\xD6", u"a\uFFFD"},    // cut off in the middle of a character
    };
    for (const auto& c : cases) EXPECT_EQ(Convert(c.page, c.bytes), c.text) << c.page;
}

TEST(MultiByteToUtf16, LongInputCrossesTheScratchBuffer) {
    std::string bytes;
    // Code page 1252 gives one unit per byte, so 5000 pairs make 10000 units with the accented
    // letter at even indexes. A byte lost or doubled at a buffer's edge would change the size.
    for (int i = 0; i < 5000; ++i) bytes += "\xE9-";
    const std::u16string text = Convert(1252, bytes);
    ASSERT_EQ(text.size(), 10000u);
    EXPECT_EQ(text[9998], u'\u00E9');
}

TEST(MultiByteToUtf16, PagesWithoutConversionHere) {
    // The full list is checked against the name table in the markup tests.
    const int32_t unavailable[] = {720, 1200, 12000, 52936, 65005, 12345};
    for (int32_t page : unavailable) {
        EXPECT_EQ(IconvNameOf(page), nullptr) << page;
        EXPECT_EQ(MultiByteToUtf16(page, "a", 1, nullptr, 0), 0) << page;
    }
}

TEST(AnsiCodePage, SettingFromTheEnvironment) {
    // The setting is read once per process: check it in fresh children.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* value;
        int32_t page;
    } cases[] = {{"1251", 1251}, {"65001", 65001}, {"", 1252}, {"12x", 1252}, {"-5", 1252}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                setenv("QUENNET_ANSI_CODEPAGE", c.value, 1);
                std::_Exit(AnsiCodePage() == c.page && MultiByteToUtf16(0, "a", 1, nullptr, 0) == 1 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.value;
    }
    // The setting must also reach the conversion through page 0: 0xCF is U+041F in 1251 but would
    // be U+00CF in 1252.
    EXPECT_EXIT(
        {
            setenv("QUENNET_ANSI_CODEPAGE", "1251", 1);
            char16_t out[1] = {};
            std::_Exit(MultiByteToUtf16(0, "\xCF", 1, out, 1) == 1 && out[0] == u'\u041F' ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
