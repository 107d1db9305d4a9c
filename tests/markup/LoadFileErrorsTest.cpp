/*
 * Drives LoadFile through paths and files that fail, then through repeated loads on one document,
 * and checks the state left behind. The failure cases share ExpectFileError, which starts from a
 * document that already holds text, so leftovers of an earlier parse would show. Later tests check
 * that a load inherits neither text, log nor encoding bits from the one before it. A parse error
 * is kept apart from a read error: after the former the text stays available.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TempDir.h"
#include "XmlDocument.h"

using namespace quennet;

namespace {

std::u16string U16(const std::filesystem::path& path) { return path.u16string(); }

// Each failure leaves an empty document with one file_error entry.
void ExpectFileError(const std::u16string& path, const std::u16string& log) {
    CXmlDocument doc(u"<old><x/></old>");
    EXPECT_FALSE(doc.LoadFile(path));
    EXPECT_EQ(doc.resultText(), log);
    EXPECT_EQ(doc.docText(), u"");
    EXPECT_EQ(doc.nextFreeSlot(), 1);
    EXPECT_EQ(doc.record(0).firstChild, 0);
    EXPECT_FALSE(doc.FindChildElement(nullptr));
}

TEST(LoadFile, FilesThatCannotBeRead) {
    TempDir dir;
    ExpectFileError(U16(dir.path() / "missing.xml"), u"<file_error msg=\"No such file or directory\" n=\"2\"/>");
    ExpectFileError(U16(dir.path()), u"<file_error msg=\"Is a directory\" n=\"21\"/>");
    ExpectFileError(u"", u"<file_error msg=\"No such file or directory\" n=\"2\"/>");
    // A path that no file name can hold is refused rather than cut short.
    const std::filesystem::path real = dir.Write("a.xml", "<a/>");
    // C file calls stop at the first zero unit, so passing this on would open the existing a.xml
    // and succeed.
    ExpectFileError(U16(real) + std::u16string(1, u'\0') + u"x", u"<file_error msg=\"Invalid argument\" n=\"22\"/>");
    // A high surrogate with no partner has no UTF-8 form, so the path cannot be turned into a file
    // name.
    ExpectFileError(U16(real) + u"\xD800", u"<file_error msg=\"Invalid argument\" n=\"22\"/>");
    // A pipe without writer would block a plain open; it is refused at once.
    const std::filesystem::path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExpectFileError(U16(fifo), u"<file_error msg=\"Invalid argument\" n=\"22\"/>");
}

TEST(LoadFile, FileOfTwoGibibytesIsRefusedUnread) {
    TempDir dir;
    const std::filesystem::path big = dir.Write("big.xml", "<a>");
    std::error_code error;
    // 0x80000000 is 2,147,483,648, one more than a signed 32-bit length can hold.
    std::filesystem::resize_file(big, 0x80000000ULL, error);  // sparse: no disk space used
    if (error) GTEST_SKIP() << "cannot make a sparse file here";
    ExpectFileError(U16(big), u"<file_error msg=\"File too large\" n=\"27\"/>");
    std::filesystem::resize_file(big, 0x100000003ULL, error);  // 4 GiB + 3: must not wrap to 3
    ExpectFileError(U16(big), u"<file_error msg=\"File too large\" n=\"27\"/>");
}

TEST(LoadFile, FileWithoutReadPermission) {
    TempDir dir;
    const std::filesystem::path file = dir.Write("secret.xml", "<a/>");
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    // A child running as another user needs search permission on the directory; without it the
    // denial would come from there and not from the file.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Root reads anything: check in a child that gives up root first.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
            CXmlDocument doc;
            const bool loaded = doc.LoadFile(U16(file));
            std::_Exit(!loaded && doc.resultText() == u"<file_error msg=\"Permission denied\" n=\"13\"/>" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LoadFile, NonAsciiPath) {
    TempDir dir;
    // The literal is split because e is a hex digit: joined, it would be read as part of the
    // escape \xA9.
    const std::filesystem::path file = dir.Write("Donn\xC3\xA9" "es-\xE6\x97\xA5\xE6\x9C\xAC.xml", "<r>ok</r>");
    const std::u16string path = U16(file);
    ASSERT_NE(path.find(u"Donn\u00E9es-\u65E5\u672C.xml"), std::u16string::npos);
    CXmlDocument doc;
    EXPECT_TRUE(doc.LoadFile(path));
    EXPECT_EQ(doc.GetElementText(1), u"ok");
}

TEST(LoadFile, RelativePathIsTakenAgainstTheCurrentDirectory) {
    TempDir dir;
    dir.Write("rel.xml", "<r/>");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    CXmlDocument doc;
    // EXPECT, not ASSERT: a fatal failure would return before the working directory, which the
    // whole process shares, is set back.
    EXPECT_TRUE(doc.LoadFile(u"rel.xml"));
    std::filesystem::current_path(before);
}

TEST(LoadFile, ReloadingReplacesTextLogAndEncoding) {
    TempDir dir;
    CXmlDocument doc;
    // The length is given because the zero bytes would otherwise end the string: two mark bytes
    // and four units of two bytes.
    ASSERT_TRUE(doc.LoadFile(U16(dir.Write("be.xml", std::string("\xFE\xFF\0<\0b\0/\0>", 10)))));
    EXPECT_EQ(doc.flags(), 0x80u);
    // The previous file's UTF-16BE bit must not make this one 16-bit text.
    ASSERT_TRUE(doc.LoadFile(U16(dir.Write("plain.xml", "<a><b>x</b></a>"))));
    EXPECT_EQ(doc.docText(), u"<a><b>x</b></a>");
    EXPECT_EQ(doc.flags(), 0u);
    EXPECT_EQ(doc.nextFreeSlot(), 3);
    // An empty file after a UTF-16LE one: nothing of the old encoding stays.
    ASSERT_TRUE(doc.LoadFile(U16(dir.Write("le.xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10)))));
    EXPECT_FALSE(doc.LoadFile(U16(dir.Write("empty.xml", ""))));
    EXPECT_EQ(doc.flags(), 0u);
    EXPECT_EQ(doc.resultText(), u"<read encoding=\"\" length=\"0\"/>");
    EXPECT_EQ(doc.nextFreeSlot(), 1);
}

TEST(LoadFile, ParseFailureKeepsTheText) {
    TempDir dir;
    CXmlDocument doc;
    EXPECT_FALSE(doc.LoadFile(U16(dir.Write("two.xml", "<a/><b/>"))));
    EXPECT_EQ(doc.docText(), u"<a/><b/>");
    EXPECT_EQ(doc.resultText(),
              u"<read encoding=\"UTF-8\" length=\"8\"/><converted_to encoding=\"UTF-16\" length=\"8\"/>"
              u"<root_has_sibling/>");
    // Both elements are indexed, in slots 1 and 2, although the second top-level one makes the
    // load fail.
    EXPECT_EQ(doc.nextFreeSlot(), 3);
}

}  // namespace
