/*
 * Reads checksums out of header values and checksum files, computes the same kinds over content as
 * it arrives, and compares the two. Every parser ends in FromHex or FromBase64, which let through
 * only a digest of exactly its algorithm's size, so both sides hold raw bytes whatever notation
 * they came in. An entry that cannot be read is dropped and the rest of the value still counts.
 * Want has to come before the first Update, since a digest sees only the bytes fed after it was
 * asked for. Finish then gives the list that Verify sets against the expected one, kind by kind.
 */
#include "Checksums.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace quennet {
namespace {

// '\r' counts as blank, so lines ending in CRLF lose it when Split trims them.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The pieces of a list separated by `separator`, each trimmed.
std::vector<std::string_view> Split(std::string_view s, char separator) {
    // The pieces are views into `s`, whose text must outlive them. Empty pieces are kept: "a,,b"
    // gives three, and an empty string gives one empty piece.
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = s.find(separator, start);
        parts.push_back(Trim(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// In bytes, not characters: FromHex doubles it, and FromBase64 compares it with the decoded
// length.
size_t DigestSize(HashKind kind) {
    switch (kind) {
        case HashKind::kAdler32: return 4;
        case HashKind::kMd5: return 16;
        case HashKind::kSha1: return 20;
        case HashKind::kSha256: return 32;
        case HashKind::kSha512: return 64;
    }
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex in any letter case, of exactly the kind's size.
std::optional<Checksum> FromHex(HashKind kind, std::string_view hex) {
    // Two digits a byte: MD5 takes 32 characters, SHA-256 takes 64. This also keeps hex[2 * i + 1]
    // below within the text.
    if (hex.size() != 2 * DigestSize(kind)) return std::nullopt;
    Checksum sum{kind, std::string(hex.size() / 2, '\0')};
    for (size_t i = 0; i < sum.digest.size(); ++i) {
        const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        sum.digest[i] = static_cast<char>(high * 16 + low);
    }
    return sum;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with its padding, of exactly the kind's size.
std::optional<Checksum> FromBase64(HashKind kind, std::string_view text) {
    text = Trim(text);
    // The padding is required: the length must be a multiple of four before the '=' signs come
    // off.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    // At most two '=' are taken off; a third stays in the text and is refused by Base64Value.
    while (padding < 2 && !text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++padding;
    }
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int v = Base64Value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        // Four characters of six bits make 24 bits, which are three bytes; each cast keeps the low
        // eight bits of its shift.
        if (++count == 4) {
            bytes += static_cast<char>(bits >> 16);
            bytes += static_cast<char>(bits >> 8);
            bytes += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    // What is left over is what the padding says.
    if (count != (padding == 0 ? 0 : 4 - static_cast<int>(padding))) return std::nullopt;
    // Three characters hold 18 bits, two bytes and two spare bits; two hold 12, one byte and four
    // spare. An MD5 is 24 characters with "==": the 22 left make five full groups, 15 bytes, and
    // the last two characters give the sixteenth.
    if (count == 3) {
        bytes += static_cast<char>(bits >> 10);
        bytes += static_cast<char>(bits >> 2);
    } else if (count == 2) {
        bytes += static_cast<char>(bits >> 4);
    }
    if (bytes.size() != DigestSize(kind)) return std::nullopt;
    return Checksum{kind, std::move(bytes)};
}

// An algorithm's name as the header family writes it.
std::optional<HashKind> KindNamed(std::string_view name) {
    const std::string n = Lower(Trim(name));
    if (n == "sha-256" || n == "sha256") return HashKind::kSha256;
    if (n == "sha-512" || n == "sha512") return HashKind::kSha512;
    if (n == "sha" || n == "sha-1" || n == "sha1") return HashKind::kSha1;
    if (n == "md5") return HashKind::kMd5;
    if (n == "adler32" || n == "adler-32") return HashKind::kAdler32;
    return std::nullopt;
}

// Null for Adler-32, which zlib computes; Want turns that kind aside before it asks here.
const EVP_MD* Algorithm(HashKind kind) {
    switch (kind) {
        case HashKind::kMd5: return EVP_md5();
        case HashKind::kSha1: return EVP_sha1();
        case HashKind::kSha256: return EVP_sha256();
        case HashKind::kSha512: return EVP_sha512();
        case HashKind::kAdler32: return nullptr;
    }
    return nullptr;
}

}  // namespace

const char* HashName(HashKind kind) {
    switch (kind) {
        case HashKind::kAdler32: return "Adler-32";
        case HashKind::kMd5: return "MD5";
        case HashKind::kSha1: return "SHA-1";
        case HashKind::kSha256: return "SHA-256";
        case HashKind::kSha512: return "SHA-512";
    }
    return "";
}

// Base64 has no comma, so splitting there cuts no digest in two. Members with another name or form
// are passed over, and the result keeps the header's order.
std::vector<Checksum> ParseStructuredDigests(std::string_view value) {
    std::vector<Checksum> sums;
    for (std::string_view member : Split(value, ',')) {
        const size_t eq = member.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = Lower(Trim(member.substr(0, eq)));
        // Only the algorithms RFC 9530 keeps active.
        const std::optional<HashKind> kind = name == "sha-256"   ? std::optional(HashKind::kSha256)
                                             : name == "sha-512" ? std::optional(HashKind::kSha512)
                                                                 : std::nullopt;
        std::string_view bytes = Trim(member.substr(eq + 1));
        // A byte sequence: ":BASE64:", perhaps with parameters after it.
        if (!kind || bytes.size() < 2 || bytes.front() != ':') continue;
        // The search starts behind the opening colon. In ":abcd:;x=1" it finds 5, so the four
        // characters from 1 are decoded and the parameters ignored.
        const size_t close = bytes.find(':', 1);
        if (close == std::string_view::npos) continue;
        if (std::optional<Checksum> sum = FromBase64(*kind, bytes.substr(1, close - 1))) sums.push_back(*sum);
    }
    return sums;
}

std::vector<Checksum> ParseDigestHeader(std::string_view value) {
    std::vector<Checksum> sums;
    for (std::string_view member : Split(value, ',')) {
        // The first '=' ends the name; later ones are base64 padding and stay with the value.
        const size_t eq = member.find('=');
        if (eq == std::string_view::npos) continue;
        const std::optional<HashKind> kind = KindNamed(member.substr(0, eq));
        // KindNamed knows Adler-32 too, but only the other kinds are read as base64 here.
        if (!kind || *kind == HashKind::kAdler32) continue;
        if (std::optional<Checksum> sum = FromBase64(*kind, member.substr(eq + 1))) sums.push_back(*sum);
    }
    return sums;
}

// The value is bare base64 with no algorithm name, so the kind is fixed.
std::optional<Checksum> ParseContentMd5(std::string_view value) { return FromBase64(HashKind::kMd5, value); }

// Words of the form NAME:HEX, separated by blanks. Unlike in the digest headers, Adler-32 is taken
// here, as eight hex digits.
std::vector<Checksum> ParseOwnCloudChecksums(std::string_view value) {
    std::vector<Checksum> sums;
    size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && Blank(value[at])) ++at;
        size_t end = at;
        while (end < value.size() && !Blank(value[end])) ++end;
        const std::string_view word = value.substr(at, end - at);
        // Moved on before any `continue`, so a word that is passed over cannot hold the loop in
        // place.
        at = end;
        const size_t colon = word.find(':');
        if (colon == std::string_view::npos) continue;
        const std::optional<HashKind> kind = KindNamed(word.substr(0, colon));
        if (!kind) continue;
        if (std::optional<Checksum> sum = FromHex(*kind, word.substr(colon + 1))) sums.push_back(*sum);
    }
    return sums;
}

// Tells two sorts of checksum file apart: a list for many files, returned with an empty name, and
// one that belongs to a single file, returned with that file's name. Case is ignored for the
// match, but the name keeps its own: "Disk.ISO.SHA256" gives "Disk.ISO".
std::optional<ChecksumFileKind> ChecksumFileOf(std::string_view fileName) {
    const std::string lower = Lower(fileName);
    static constexpr std::pair<const char*, HashKind> kSums[] = {
        {"sha256sums", HashKind::kSha256}, {"sha512sums", HashKind::kSha512},
        {"sha1sums", HashKind::kSha1},     {"md5sums", HashKind::kMd5}};
    for (const auto& [name, kind] : kSums)
        if (lower == name || lower == std::string(name) + ".txt") return ChecksumFileKind{kind, {}};
    static constexpr std::pair<const char*, HashKind> kBeside[] = {
        {".sha256", HashKind::kSha256}, {".sha512", HashKind::kSha512}, {".sha1", HashKind::kSha1},
        {".md5", HashKind::kMd5}};
    for (const auto& [ending, kind] : kBeside) {
        const std::string_view e(ending);
        // Strictly longer, so that a file called just ".md5" does not stand for a file without a
        // name.
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0)
            return ChecksumFileKind{kind, std::string(fileName.substr(0, fileName.size() - e.size()))};
    }
    return std::nullopt;
}

// `kind` applies to GNU lines, which do not name their algorithm; a BSD line goes by the one it
// names. Both styles may be mixed in one text.
std::vector<NamedChecksum> ParseChecksumFile(std::string_view text, HashKind kind) {
    std::vector<NamedChecksum> sums;
    for (std::string_view line : Split(text, '\n')) {
        if (line.empty() || line.front() == '#') continue;
        std::string name;
        std::optional<Checksum> sum;
        // BSD: "SHA256 (name) = HEX".
        const size_t open = line.find(" (");
        // The first " (" and the last ") = " bound the name, so "MD5 (a (1).txt) = HEX" gives "a
        // (1).txt".
        const size_t close = line.rfind(") = ");
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            // An unknown algorithm leaves `sum` empty, and the line is dropped below.
            const std::optional<HashKind> named = KindNamed(line.substr(0, open));
            if (named) {
                name = std::string(line.substr(open + 2, close - open - 2));
                sum = FromHex(*named, Trim(line.substr(close + 4)));
            }
        } else {
            // GNU: "HEX  name" or "HEX *name"; a leading '\' escapes the name.
            const bool escaped = line.front() == '\\';
            if (escaped) line.remove_prefix(1);
            const size_t space = line.find(' ');
            if (space == std::string_view::npos || space + 2 > line.size()) continue;
            sum = FromHex(kind, line.substr(0, space));
            std::string_view rest = line.substr(space + 1);
            // Only one mark is removed, so a name that itself begins with a blank keeps it.
            if (!rest.empty() && (rest.front() == ' ' || rest.front() == '*')) rest.remove_prefix(1);
            if (!escaped) {
                name = std::string(rest);
            } else {
                for (size_t i = 0; i < rest.size(); ++i) {
                    // Only "\\" and "\n" are escapes; a backslash before anything else stays as it
                    // is. The extra step skips the second character of the pair.
                    if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == '\\' || rest[i + 1] == 'n')) {
                        name += rest[i + 1] == 'n' ? '\n' : '\\';
                        ++i;
                    } else {
                        name += rest[i];
                    }
                }
            }
        }
        if (!sum || name.empty()) continue;
        // "./a.iso" becomes "a.iso", while "./sub/a.iso" still has a slash and is dropped below.
        if (name.rfind("./", 0) == 0) name.erase(0, 2);
        // A name of another folder checks no file of this one.
        if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
        sums.push_back({std::move(name), std::move(*sum)});
    }
    return sums;
}

std::optional<Checksum> ParseSingleChecksumFile(std::string_view text, HashKind kind) {
    text = Trim(text);
    // The first readable line wins, whatever file it names; a text without one is tried as a bare
    // digest.
    if (const std::vector<NamedChecksum> named = ParseChecksumFile(text, kind); !named.empty()) return named.front().checksum;
    // With no blank in the text, find_first_of gives npos, and the minimum takes the whole text.
    const size_t end = std::min(text.find_first_of(" \t\r\n"), text.size());
    return FromHex(kind, text.substr(0, end));
}

// The contexts are indexed by HashKind's value, and null means not wanted. Adler-32's slot stays
// null, since its running value is kept apart.
struct ContentHasher::State {
    std::array<EVP_MD_CTX*, kHashKinds> contexts{};
    bool adler = false;
    uLong adlerValue = adler32(0L, Z_NULL, 0);
    ~State() {
        for (EVP_MD_CTX* context : contexts)
            if (context) EVP_MD_CTX_free(context);
    }
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, as unique_ptr needs in order to delete it.
ContentHasher::~ContentHasher() = default;

void ContentHasher::Want(HashKind kind) {
    // Asking twice keeps the context already running, with the bytes it has seen.
    if (wants(kind)) return;
    if (kind == HashKind::kAdler32) {
        state_->adler = true;
        return;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, Algorithm(kind), nullptr) != 1) {
        if (context) EVP_MD_CTX_free(context);
        return;  // not known to this libcrypto: the checksum is not checked
    }
    // Only a context that is ready for bytes is stored, and State frees it from here on.
    state_->contexts[static_cast<size_t>(kind)] = context;
}

bool ContentHasher::wants(HashKind kind) const {
    return kind == HashKind::kAdler32 ? state_->adler : state_->contexts[static_cast<size_t>(kind)] != nullptr;
}

// Also true when each kind asked for could not be set up, as those leave no context.
bool ContentHasher::empty() const {
    if (state_->adler) return false;
    return std::all_of(state_->contexts.begin(), state_->contexts.end(), [](EVP_MD_CTX* c) { return c == nullptr; });
}

void ContentHasher::Update(const void* bytes, size_t size) {
    for (EVP_MD_CTX* context : state_->contexts)
        if (context) EVP_DigestUpdate(context, bytes, size);
    // zlib takes a uInt at a time.
    for (const auto* at = static_cast<const Bytef*>(bytes); state_->adler && size > 0;) {
        // 1 << 30 fits a 32-bit uInt: a buffer of 3 GiB goes through in three pieces.
        const uInt piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        state_->adlerValue = adler32(state_->adlerValue, at, piece);
        at += piece;
        size -= piece;
    }
}

std::vector<Checksum> ContentHasher::Finish() {
    std::vector<Checksum> sums;
    if (state_->adler) {
        const uint32_t v = static_cast<uint32_t>(state_->adlerValue);
        // Highest byte first, the order in which FromHex reads the digits: 0x11E60398 becomes 11
        // E6 03 98.
        sums.push_back({HashKind::kAdler32, std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                                                        static_cast<char>(v >> 8), static_cast<char>(v)}});
    }
    for (size_t k = 0; k < state_->contexts.size(); ++k) {
        EVP_MD_CTX* context = state_->contexts[k];
        if (context == nullptr) continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        // A copy is finished, so that more bytes may follow.
        EVP_MD_CTX* copy = EVP_MD_CTX_new();
        // A kind whose copy or final step fails is left out, and Verify then has nothing to
        // compare for it.
        if (copy && EVP_MD_CTX_copy_ex(copy, context) == 1 && EVP_DigestFinal_ex(copy, digest, &size) == 1)
            sums.push_back({static_cast<HashKind>(k), std::string(reinterpret_cast<const char*>(digest), size)});
        if (copy) EVP_MD_CTX_free(copy);
    }
    return sums;
}

Verification Verify(const std::vector<Checksum>& expected, const std::vector<Checksum>& computed) {
    Verification v;
    bool allMatch = true;
    for (const Checksum& want : expected) {
        const auto got = std::find_if(computed.begin(), computed.end(),
                                      [&](const Checksum& c) { return c.kind == want.kind; });
        // An expected kind that was not computed counts neither for nor against the file.
        if (got == computed.end()) continue;
        v.checked = true;
        if (got->digest == want.digest) {
            // "Strongest" goes by the order of HashKind's values, so reordering them changes what
            // is reported.
            if (allMatch && want.kind >= v.strongest) v.strongest = want.kind;
        } else if (allMatch) {
            // Only the first mismatch is kept; later entries change neither `failed` nor
            // `strongest`.
            allMatch = false;
            v.failed = want.kind;
        }
    }
    // At least one digest must have been compared: with nothing in common between the lists, the
    // result is no match, though no kind has failed.
    v.matches = v.checked && allMatch;
    return v;
}

}  // namespace quennet
