/*
 * Pins down how an encoding is guessed from a file's content, by two independent functions.
 * SniffDeclaredEncoding takes text and returns the name written in an XML declaration or an HTML
 * meta element, or an empty string. LooksLikeUtf8 takes raw bytes and gives a deliberately loose
 * verdict, so several of its cases record input that passes although it is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "TextFile.h"

using namespace quennet;

namespace {

TEST(SniffDeclaredEncoding, Declarations) {
    // A refresh meta is passed over, but the first Content-Type meta settles the matter: with no
    // content attribute the result is empty, even if a second one names a charset. Nothing after
    // the end of the head, or in a body, is considered.
    const struct {
        std::u16string text;
        std::u16string name;
    } cases[] = {
        {u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", u"ISO-8859-1"},
        {u"<?XML Version='1.0' Encoding='euc-jp' ?>", u"euc-jp"},
        {u"<?xml encoding=\"a&amp;b \"?>", u"a&amp;b "},  // as written: nothing decoded or trimmed
        {u"<?xml version=\"1.0\" encoding=utf-8 ?>", u"utf-8"},
        {u"<?xml version=\"1.0\" encoding=\"windows-1252\"", u""},  // cut off: an unterminated node
        {u"<?xml version=\"1.0\"?><?xml encoding=\"x\"?>", u""},
        {u" <?xml version=\"1.0\" encoding=\"gb2312\"?>", u""},  // only at offset 0
        {u"<?xml-stylesheet encoding=\"gb2312\"?>", u""},
        {u"<a encoding=\"gb2312\"/>", u""},
        {u"", u""},
        {u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head>", u"gb2312"},
        {u"<HTML><HEAD><META HTTP-EQUIV=content-type CONTENT=\"text/html;charset=Big5\">", u"Big5"},
        {u"<html><!-- x --><meta http-equiv=\"refresh\" content=\"5\">"
         u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset = koi8-r\">",
         u"koi8-r"},
        {u"<html><meta http-equiv=\"Content-Type\"><meta http-equiv=\"Content-Type\" content=\"charset=x\">", u""},
        {u"<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset\">", u""},
        {u"<html><head></head><meta http-equiv=\"Content-Type\" content=\"charset=gb2312\">", u""},
        {u"<body><meta http-equiv=\"Content-Type\" content=\"charset=gb2312\">", u""},
        {u"<html><meta content=\"charset=gb2312\">", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(SniffDeclaredEncoding(c.text), c.name) << testing::PrintToString(c.text);
}

TEST(LooksLikeUtf8, LooseCheck) {
    // Strings with a zero byte inside are built with an explicit length. From the bare literal,
    // the case of ok, zero, FF would shrink to two bytes and no longer show that the FF behind the
    // zero goes unread.
    const struct {
        std::string bytes;
        bool passes;
    } cases[] = {
        {"", true},
        {"plain ASCII text, longer than one word", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"caf\xE9", false},
        {"caf\xE9s", false},
        {"\x80\x80\x9F\xBF", true},  // continuation bytes act as lead bytes
        {"\xC0\xAF", true},          // overlong forms pass
        {"\xED\xA0\x80", true},      // so do surrogates
        {"\xC3\xC3", true},          // continuations are not tested for bit 0x40
        {"\xE2\x82", false},         // cut off
        {"\xF8\x80\x80\x80\x80", false},
        {std::string("ok\0\xFF", 4), true},  // a zero byte ends the check with a pass
        {std::string("\xC3\0", 2), false},
        {std::string(37, 'a') + "\xFF", false},
    };
    for (const auto& c : cases) {
        // The length goes along as a number, so a zero byte reaches the function as data and does
        // not shorten the input.
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(LooksLikeUtf8(bytes, static_cast<int32_t>(c.bytes.size())), c.passes)
            << testing::PrintToString(c.bytes);
    }
}

}  // namespace
