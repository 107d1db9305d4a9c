// The checksums servers publish for their files, read from where they
// publish them (answer headers, WebDAV properties, checksum files beside
// the file), and the hashing that checks a file against them. Unknown
// algorithms and malformed values are left out: never a failure, never a
// pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quennet {

// Weakest first: a file checked by several is said to be verified by the strongest.
enum class HashKind : uint8_t { kAdler32, kMd5, kSha1, kSha256, kSha512 };
constexpr int kHashKinds = 5;

// "Adler-32", "MD5", "SHA-1", "SHA-256", "SHA-512".
const char* HashName(HashKind kind);

struct Checksum {
    HashKind kind = HashKind::kSha256;
    std::string digest;  // the raw bytes
    bool operator==(const Checksum& other) const { return kind == other.kind && digest == other.digest; }
};

// RFC 9530's Repr-Digest and Content-Digest: "sha-256=:BASE64:, sha-512=:BASE64:".
std::vector<Checksum> ParseStructuredDigests(std::string_view value);
// RFC 3230's Digest: "SHA-256=BASE64, SHA-512=..., SHA=..., MD5=...".
std::vector<Checksum> ParseDigestHeader(std::string_view value);
// RFC 1864's Content-MD5: the base64 of the MD5.
std::optional<Checksum> ParseContentMd5(std::string_view value);
// Nextcloud's and ownCloud's OC-Checksum header and oc:checksum property:
// "SHA1:HEX MD5:HEX ADLER32:HEX", any of them, blanks between.
std::vector<Checksum> ParseOwnCloudChecksums(std::string_view value);

// What a checksum file beside the files holds, by its name: "SHA256SUMS"
// (also lower case, also ending in ".txt"), "NAME.sha256" for NAME alone.
struct ChecksumFileKind {
    HashKind kind;
    std::string onlyFor;  // "NAME" for a NAME.sha256; empty for a SUMS file of many
};
std::optional<ChecksumFileKind> ChecksumFileOf(std::string_view fileName);

// The lines of a checksum file: GNU ("HEX  name", "HEX *name", a leading
// '\' escaping "\\" and "\n" in the name) and BSD ("SHA256 (name) = HEX").
// `kind` is the file's; a BSD line of another algorithm counts as its own.
// Names are as written (relative to the file's folder); a line naming
// another folder ("sub/x", "../x") is left out, as it checks no file here.
struct NamedChecksum {
    std::string name;
    Checksum checksum;
};
std::vector<NamedChecksum> ParseChecksumFile(std::string_view text, HashKind kind);
// A single-file checksum file ("NAME.sha256"): its first hex word.
std::optional<Checksum> ParseSingleChecksumFile(std::string_view text, HashKind kind);

// Hashes bytes as they are written, for each kind asked for, in one pass.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void Want(HashKind kind);
    bool wants(HashKind kind) const;
    bool empty() const;
    void Update(const void* bytes, size_t size);
    // The digests of everything given so far, one for each kind wanted.
    std::vector<Checksum> Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// How a file's bytes stand against what its server published.
struct Verification {
    bool checked = false;   // at least one checksum was known and compared
    bool matches = false;   // every one compared matched
    HashKind strongest = HashKind::kAdler32;  // of those that matched, when all did
    HashKind failed = HashKind::kAdler32;     // one that did not match, otherwise
};
// Compares every `expected` checksum that `computed` holds a digest of.
Verification Verify(const std::vector<Checksum>& expected, const std::vector<Checksum>& computed);

}  // namespace quennet
