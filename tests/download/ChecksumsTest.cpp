// The checksums servers publish, read from each place they publish them,
// and the one-pass hashing that checks a file against them.
#include <gtest/gtest.h>

#include <string>

#include "Checksums.h"

using namespace quennet;

namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

// The digests of "abc" (FIPS 180 and RFC 1321 test vectors; Adler-32 by its definition).
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kAbcAdler = "024d0127";
constexpr const char* kAbcSha512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
// The same in base64.
constexpr const char* kAbcSha256B64 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
constexpr const char* kAbcMd5B64 = "kAFQmDzST7DWlj99KOF/cg==";

TEST(Checksums, HashesEveryKindInOnePass) {
    ContentHasher hasher;
    for (HashKind kind : {HashKind::kSha512, HashKind::kAdler32, HashKind::kMd5, HashKind::kSha1, HashKind::kSha256})
        hasher.Want(kind);
    hasher.Update("a", 1);
    hasher.Update("bc", 2);  // in pieces, as a body arrives
    const std::vector<Checksum> sums = hasher.Finish();
    ASSERT_EQ(sums.size(), 5u);
    const struct {
        HashKind kind;
        const char* hex;
    } expected[] = {{HashKind::kAdler32, kAbcAdler}, {HashKind::kMd5, kAbcMd5}, {HashKind::kSha1, kAbcSha1},
                    {HashKind::kSha256, kAbcSha256}, {HashKind::kSha512, kAbcSha512}};
    for (const auto& e : expected) {
        SCOPED_TRACE(HashName(e.kind));
        const auto it = std::find_if(sums.begin(), sums.end(), [&](const Checksum& c) { return c.kind == e.kind; });
        ASSERT_NE(it, sums.end());
        EXPECT_EQ(Hex(it->digest), e.hex);
    }
    ContentHasher none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.Finish().empty());
}

TEST(Checksums, HeadersAndPropertiesAsServersWriteThem) {
    const std::string sha256 = std::string("sha-256=:") + kAbcSha256B64 + ":";
    const struct {
        const char* what;
        std::vector<Checksum> read;
        std::vector<std::pair<HashKind, std::string>> expected;  // kind, hex
    } cases[] = {
        {"Repr-Digest", ParseStructuredDigests(sha256), {{HashKind::kSha256, kAbcSha256}}},
        {"Repr-Digest, two and a parameter",
         ParseStructuredDigests(sha256 + ";x=1, unixsum=:AAA=:, sha-512=:bm90IGEgZGlnZXN0:"),
         {{HashKind::kSha256, kAbcSha256}}},  // the sha-512 is too short: left out
        {"Digest", ParseDigestHeader(std::string("SHA-256=") + kAbcSha256B64 + ", MD5=" + kAbcMd5B64),
         {{HashKind::kSha256, kAbcSha256}, {HashKind::kMd5, kAbcMd5}}},
        {"Digest, unknown and malformed", ParseDigestHeader("UNIXcksum=123, SHA-256=not*base64, MD5=kAFQ"), {}},
        {"OC-Checksum, letter case and blanks",
         ParseOwnCloudChecksums(std::string("SHA1:") + "A9993E364706816ABA3E25717850C26C9CD0D89D  ADLER32:" +
                                kAbcAdler + " CRC32:352441c2 MD5:zz"),
         {{HashKind::kSha1, kAbcSha1}, {HashKind::kAdler32, kAbcAdler}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.read.size(), c.expected.size());
        for (size_t i = 0; i < c.read.size(); ++i) {
            EXPECT_EQ(c.read[i].kind, c.expected[i].first);
            EXPECT_EQ(Hex(c.read[i].digest), c.expected[i].second);
        }
    }
    ASSERT_TRUE(ParseContentMd5(kAbcMd5B64));
    EXPECT_EQ(Hex(ParseContentMd5(kAbcMd5B64)->digest), kAbcMd5);
    for (const char* bad : {"", "kAFQmDzST7DWlj99KOF/cg=", "kAFQmDzST7DWlj99KOF/c===", "kAFQmDzST7DWl=99KOF/cg=="})
        EXPECT_FALSE(ParseContentMd5(bad)) << bad;
}

TEST(Checksums, ChecksumFilesBesideTheFiles) {
    const struct {
        const char* name;
        bool isOne;
        HashKind kind;
        const char* onlyFor;
    } names[] = {
        {"SHA256SUMS", true, HashKind::kSha256, ""}, {"sha512sums.txt", true, HashKind::kSha512, ""},
        {"MD5SUMS", true, HashKind::kMd5, ""},       {"SHA1SUMS.txt", true, HashKind::kSha1, ""},
        {"a.iso.sha256", true, HashKind::kSha256, "a.iso"}, {"a.iso.MD5", true, HashKind::kMd5, "a.iso"},
        {"SHA256SUMS.gpg", false, HashKind::kSha256, ""},   {".sha256", false, HashKind::kSha256, ""},
        {"notes.txt", false, HashKind::kSha256, ""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        const std::optional<ChecksumFileKind> kind = ChecksumFileOf(n.name);
        ASSERT_EQ(kind.has_value(), n.isOne);
        if (!kind) continue;
        EXPECT_EQ(kind->kind, n.kind);
        EXPECT_EQ(kind->onlyFor, n.onlyFor);
    }
    const std::string file = std::string(kAbcSha256) + "  abc.txt\n" + kAbcSha256 + " *bin ary.dat\r\n" + "\\" +
                             kAbcSha256 + "  back\\\\slash\\nline\n" + "SHA256 (bsd name) = " + kAbcSha256 + "\n" +
                             "MD5 (old.txt) = " + kAbcMd5 + "\n" + kAbcSha256 + "  sub/other.txt\n" + kAbcSha256 +
                             "  ../x\n" + kAbcSha256 + "  ./here.txt\n" + "# a comment\n" + "shorthex  short.txt\n";
    const std::vector<NamedChecksum> sums = ParseChecksumFile(file, HashKind::kSha256);
    std::vector<std::string> read;
    for (const NamedChecksum& s : sums) read.push_back(s.name + "=" + HashName(s.checksum.kind));
    EXPECT_EQ(read, (std::vector<std::string>{"abc.txt=SHA-256", "bin ary.dat=SHA-256", "back\\slash\nline=SHA-256",
                                              "bsd name=SHA-256", "old.txt=MD5", "here.txt=SHA-256"}));
    ASSERT_TRUE(ParseSingleChecksumFile(std::string(kAbcMd5) + "\n", HashKind::kMd5));
    EXPECT_EQ(Hex(ParseSingleChecksumFile(std::string(kAbcMd5) + "  abc.txt\n", HashKind::kMd5)->digest), kAbcMd5);
    EXPECT_FALSE(ParseSingleChecksumFile("not hex", HashKind::kMd5));
}

TEST(Checksums, AFileIsVerifiedOnlyWhenEveryKnownChecksumMatches) {
    ContentHasher hasher;
    hasher.Want(HashKind::kSha256);
    hasher.Want(HashKind::kMd5);
    hasher.Update("abc", 3);
    const std::vector<Checksum> computed = hasher.Finish();
    const Checksum sha = ParseStructuredDigests(std::string("sha-256=:") + kAbcSha256B64 + ":").front();
    const Checksum md5 = *ParseContentMd5(kAbcMd5B64);
    Checksum wrongMd5 = md5;
    wrongMd5.digest[0] ^= 1;
    const Checksum sha1 = ParseOwnCloudChecksums(std::string("SHA1:") + kAbcSha1).front();  // not computed here
    const struct {
        const char* what;
        std::vector<Checksum> expected;
        bool checked, matches;
        HashKind named;  // the strongest that matched, or the one that failed
    } cases[] = {
        {"two that agree", {md5, sha}, true, true, HashKind::kSha256},
        {"one of two disagrees", {sha, wrongMd5}, true, false, HashKind::kMd5},
        {"none known", {}, false, false, HashKind::kAdler32},
        {"only one not hashed", {sha1}, false, false, HashKind::kAdler32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Verification v = Verify(c.expected, computed);
        EXPECT_EQ(v.checked, c.checked);
        EXPECT_EQ(v.matches, c.matches);
        if (c.checked) {
            EXPECT_EQ(c.matches ? v.strongest : v.failed, c.named);
        }
    }
}

}  // namespace
