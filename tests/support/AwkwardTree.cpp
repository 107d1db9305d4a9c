/*
 * Builds a fixed set of files with difficult names, writes it to disk and recognises its files
 * again after a program has listed or copied them. Utf8Length underlies the work on names: it
 * splits a path into valid sequences and stray bytes, which the filter, the comparison and the two
 * text conversions each treat in their own way. Contents are computed from the path, so a test can
 * build the list again and get the same bytes. The usual order is AwkwardTree, WriteTree, the
 * program under test, then FilesFound.
 */
#include "AwkwardTree.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace quennet::test {
namespace fs = std::filesystem;

namespace {

// The bytes are written as escapes, so the names do not depend on the encoding of the source.
// kSubSub is built from this string and has to stay below it.
const std::string kSub = "dir #1 & \xC3\xA9";
const std::string kSubSub = kSub + "/x?y 100%+\xE6\x97\xA5\xE6\x9C\xAC";

// The length of the UTF-8 sequence at s[at], or 0 when none starts there.
size_t Utf8Length(const std::string& s, size_t at) {
    // Plain char may be signed, and a negative value would upset the shifts and comparisons below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    // The lead byte sets the length: 0xE6 >> 4 is 14, so three bytes. 0xE9 gives three as well,
    // but in "caf\xE9.txt" the '.' after it is no continuation byte and the result becomes 0. A
    // continuation byte in the lead position matches none of the patterns.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // `smallest` is indexed by the length. C0 AF would decode to 0x2F, which is below 0x80 and so
    // overlong.
    if (c < smallest[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    return n;
}

std::string Bytes(const std::string& path, size_t size) {
    // Every byte value, in an order that depends on the path.
    uint32_t x = 2166136261u;
    // The path seeds the sequence, so two files of equal size still differ. The arithmetic is
    // meant to wrap at 32 bits.
    for (const unsigned char c : path) x = (x ^ c) * 16777619u;
    std::string bytes = "content of " + path + "\n";
    // `size` is a minimum: a first line longer than that would be returned whole. The sizes in the
    // table are all large enough to be met exactly.
    while (bytes.size() < size) {
        x = x * 1103515245u + 12345u;
        // The cast keeps bits 23 to 30 of x.
        bytes += static_cast<char>(x >> 23);
    }
    return bytes;
}

}  // namespace

std::vector<TreeFile> AwkwardTree(unsigned leaveOut) {
    const struct {
        std::string path;
        size_t size;
    } all[] = {
        {"plain.txt", 100},
        {"space name.txt", 1000},
        {"hash#1.txt", 1500},
        {"100% sure.txt", 2000},
        {"percent%41.txt", 450},
        {"folder%41/in.txt", 350},
        {"what?.txt", 700},
        {"this & that.txt", 800},
        {"a+b=c.txt", 900},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", 1200},
        {"..x", 300},
        {"caf\xE9.txt", 400},
        {kSub + "/inner.txt", 600},
        {kSub + "/hash#1.txt", 650},
        {kSubSub + "/leaf.bin", 300000},
        {kSubSub + "/caf\xE9 2.txt", 500},
    };
    std::vector<TreeFile> files;
    for (const auto& f : all) {
        // Without a '/' rfind returns npos, and npos + 1 is 0, so the whole path is taken as the
        // name.
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        if ((leaveOut & kNoDotNames) && name[0] == '.') continue;
        bool utf8 = true;
        // Stops at the first stray byte. There n is 0 and `at` stays put, but the cleared flag
        // ends the loop.
        for (size_t at = 0; at < f.path.size() && utf8;) {
            const size_t n = Utf8Length(f.path, at);
            utf8 = n > 0;
            at += n;
        }
        if ((leaveOut & kNoNonUtf8Names) && !utf8) continue;
        // Looks at the whole path, so "inner.txt" goes too because its folder has a byte past
        // ASCII. With this flag alone, 10 of the 16 files remain.
        if ((leaveOut & kNoNonAsciiNames) &&
            std::any_of(f.path.begin(), f.path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            continue;
        files.push_back({f.path, Bytes(f.path, f.size)});
    }
    return files;
}

std::string WriteTree(const fs::path& root, const std::vector<TreeFile>& files) {
    std::error_code ec;
    for (const TreeFile& f : files) {
        const fs::path path = root / f.path;
        // The error is not read here: if the folder is missing, the open below fails and the flush
        // reports it.
        fs::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << f.content;
        if (!out.flush()) return "cannot write " + Printable(path.string());
    }
    // Modes are set explicitly because the umask may have taken bits away when the entries were
    // created.
    fs::permissions(root, fs::perms(0755), ec);
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644), ec);
    return ec ? "cannot make " + root.string() + " readable: " + ec.message() : "";
}

size_t FilesFound(const fs::path& folder, const std::vector<TreeFile>& files) {
    size_t found = 0;
    std::error_code ec;
    // A folder that cannot be opened gives an empty walk, and so a count of 0.
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
        if (e.is_directory()) continue;
        const std::string name = fs::relative(e.path(), folder).generic_string();
        std::ifstream in(e.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each content begins with its own path, so a file on disk can match no more than one
        // entry.
        for (const TreeFile& f : files)
            if (SamePath(f.path, name) && content == f.content) ++found;
    }
    return found;
}

// Walks both strings side by side. `s` moves only past bytes that have matched, so it never passes
// the end of `shown`, where compare would throw.
bool SamePath(const std::string& expected, const std::string& shown) {
    static const std::string kReplacement = "\xEF\xBF\xBD";
    size_t e = 0, s = 0;
    while (e < expected.size()) {
        const size_t n = Utf8Length(expected, e);
        if (n > 0) {
            if (shown.compare(s, n, expected, e, n) != 0) return false;
            e += n;
            s += n;
            continue;
        }
        // Gathers all stray bytes up to the next valid sequence, since a program may replace them
        // singly or as a group.
        size_t run = e;
        while (run < expected.size() && Utf8Length(expected, run) == 0) ++run;
        std::string latin1;  // the run read as Latin-1, in UTF-8
        for (size_t i = e; i < run; ++i) {
            const auto c = static_cast<unsigned char>(expected[i]);
            if (c < 0x80) latin1 += static_cast<char>(c);
            else latin1 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        // The three readings are tried in turn: the raw bytes, then Latin-1, where E9 appears as
        // C3 A9, then replacement characters. At least one replacement is required and all that
        // follow it are taken.
        if (shown.compare(s, run - e, expected, e, run - e) == 0) {
            s += run - e;
        } else if (shown.compare(s, latin1.size(), latin1) == 0) {
            s += latin1.size();
        } else {
            if (shown.compare(s, kReplacement.size(), kReplacement) != 0) return false;
            while (shown.compare(s, kReplacement.size(), kReplacement) == 0) s += kReplacement.size();
        }
        e = run;
    }
    // Anything left over in `shown` makes it a different path.
    return s == shown.size();
}

std::string SurrogateEscaped(const std::string& path) {
    std::string out;
    for (size_t at = 0; at < path.size();) {
        const size_t n = Utf8Length(path, at);
        if (n > 0) {
            out.append(path, at, n);
            at += n;
            continue;
        }
        // Stray bytes are 0x80 or above, so the codes run from U+DC80 to U+DCFF. For 0xFF the
        // three bytes are ED B3 BF. Utf8Length itself rejects such a sequence.
        const unsigned code = 0xDC00 + static_cast<unsigned char>(path[at++]);
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::string Printable(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        const size_t n = Utf8Length(bytes, at);
        // Longer sequences pass whole, while a single byte must be printable ASCII, a line end or
        // a tab. A backslash in the input is not escaped, so the result cannot be turned back into
        // bytes with certainty.
        if (n > 1 || (n == 1 && ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t'))) {
            out.append(bytes, at, n);
            at += n;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++at;
        }
    }
    return out;
}

}  // namespace quennet::test
