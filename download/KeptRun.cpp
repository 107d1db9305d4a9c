/*
 * Turns a run into text and back, one line per item with tab-separated fields. FormatKeptRun
 * writes the version line, the head, the row count, one "r" line per row and last a digest of all
 * before it; ParseKeptRun checks the version and the digest before it reads the lines in that
 * order. Each field writer has a reader that must stay in step with it, and a change to either
 * side's layout needs a new kKeptRunVersion. Addresses and paths are stored relative to the row
 * before, so rows can only be read in sequence from the first. KeepableAccess is the filter to put
 * an access through beforehand, since the formatter writes the user, signing text and headers it
 * is given.
 */
#include "KeptRun.h"

#include <algorithm>
#include <charconv>

#include "FtpListing.h"
#include "ServiceAddress.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {
namespace {

// The version follows the trailing space directly, so the first line reads "Quennet kept run 1".
constexpr std::string_view kMagic = "Quennet kept run ";
constexpr char kHex[] = "0123456789abcdef";
// Headers of a source that are no secret and that its files need.
constexpr std::string_view kKeptHeaders[] = {
    "X-Requested-With: XMLHttpRequest",
    "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
};
// A row's state as one letter.
constexpr char kListedRow = 'L', kCompletedRow = 'C', kAlreadyThereRow = 'T', kErrorRow = 'E', kNoFolderRow = 'F';

uint64_t Digest(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    // Read as unsigned char so that bytes from 0x80 up are not sign-extended, which would give
    // another digest where char is signed. The product wraps at 64 bits, as the hash intends.
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

// Fills from the right, one digit for every four bits, with zeros in front: HexOf(9, 2) is "09".
// Bits beyond the asked number of digits are dropped.
std::string HexOf(uint64_t value, int digits) {
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kHex[value & 15];
    return text;
}

// A text as one field: UTF-8, with '%', tabs, line ends and the other
// control characters escaped (%XX), and a lone surrogate as %uXXXX, so
// that every text comes back unit for unit.
void AppendField(std::string& out, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Most of a listing's text: written as it is.
        if (c >= 0x20 && c < 0x7F && c != u'%') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // A whole pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, written as four UTF-8 bytes. The extra ++i steps over the second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00u), out);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += "%u";
            out += HexOf(c, 4);
        } else if (c < 0x20 || c == 0x7F || c == u'%') {
            // A tab comes out as "%09" and '%' itself as "%25". So a raw tab or line end in the
            // text is always a separator, and a raw '%' always begins an escape.
            out += '%';
            out += HexOf(c, 2);
        } else {
            AppendUtf8(c, out);
        }
    }
}

// A text that mostly repeats the one before it (the rows' addresses and
// paths, in the listing's order): "N:" and what follows the first N units.
void AppendBesides(std::string& out, const std::u16string& text, const std::u16string& before) {
    // After "a/b0.txt", the path "a/b1.txt" shares three units and is written as "3:1.txt". The
    // cut may fall inside a surrogate pair; the half left over is then written as %uXXXX and joins
    // its other half again on reading.
    const size_t most = std::min(text.size(), before.size());
    size_t same = 0;
    while (same < most && text[same] == before[same]) ++same;
    out += std::to_string(same);
    out += ':';
    AppendField(out, std::u16string_view(text).substr(same));
}

// Takes both letter cases and refuses an empty text. There is no overflow check: the callers pass
// two or four digits, which fit easily.
bool HexValue(std::string_view digits, uint32_t& value) {
    value = 0;
    for (char d : digits) {
        uint32_t v = 0;
        if (d >= '0' && d <= '9') v = static_cast<uint32_t>(d - '0');
        else if (d >= 'a' && d <= 'f') v = static_cast<uint32_t>(d - 'a' + 10);
        else if (d >= 'A' && d <= 'F') v = static_cast<uint32_t>(d - 'A' + 10);
        else return false;
        value = value * 16 + v;
    }
    return !digits.empty();
}

// Splits what lies beyond the 16-bit range into a pair: 0x1F600 less 0x10000 is 0xF600, whose
// upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
void AppendUnit(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The inverse of AppendField; false for anything it would not have written.
bool ReadField(std::string_view field, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < field.size();) {
        const auto c = static_cast<unsigned char>(field[i]);
        uint32_t value = 0;
        if (c == '%') {
            if (i + 1 < field.size() && field[i + 1] == 'u') {
                // The escape is six characters long, "%uD83D" for one, so it may end exactly at
                // the field's end but not beyond it. Only surrogates are accepted in this form, as
                // any other unit has a shorter one.
                if (i + 6 > field.size() || !HexValue(field.substr(i + 2, 4), value)) return false;
                if (value < 0xD800 || value > 0xDFFF) return false;
                out.push_back(static_cast<char16_t>(value));
                i += 6;
                continue;
            }
            // Two-digit escapes stand for ASCII only; from 0x80 on a character has to come as
            // UTF-8.
            if (i + 3 > field.size() || !HexValue(field.substr(i + 1, 2), value) || value >= 0x80) return false;
            out.push_back(static_cast<char16_t>(value));
            i += 3;
            continue;
        }
        if (c < 0x20 || c == 0x7F) return false;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || c > 0xF4 || i + length > field.size()) return false;
        // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and
        // 0x07 for four. Each following byte then adds six bits.
        value = c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(field[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        // The smallest value that needs this length. E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong, so a character has just one UTF-8 spelling here.
        const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        AppendUnit(out, value);
        i += length;
    }
    return true;
}

// The whole text has to be the number: from_chars takes no leading space or '+', reports a value
// too large for the type as an error, and anything left after the digits makes `at` differ from
// `end`.
template <typename Number>
bool ReadNumber(std::string_view text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

// The inverse of AppendBesides.
bool ReadBesides(std::string_view field, const std::u16string& before, std::u16string& out) {
    const size_t colon = field.find(':');
    size_t same = 0;
    // A count beyond the previous text would claim units that are not there, so it is refused
    // rather than cut down.
    if (colon == std::string_view::npos || !ReadNumber(field.substr(0, colon), same) || same > before.size())
        return false;
    std::u16string rest;
    if (!ReadField(field.substr(colon + 1), rest)) return false;
    out.assign(before, 0, same);
    out += rest;
    return true;
}

bool ReadFlag(std::string_view text, bool& flag) {
    if (text != "0" && text != "1") return false;
    flag = text == "1";
    return true;
}

// Returns at least one field, an empty one for an empty line, so callers may look at the first
// without a check. Two tabs in a row give an empty field between them.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// Splits a row's line into `count` fields; false when it has another number of them.
template <size_t count>
bool SplitRow(std::string_view line, std::string_view (&fields)[count]) {
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t tab = line.find('\t', start);
        // Every field but the last must end at a tab, and the last must not: a missing field and a
        // surplus one both fail here.
        if ((tab == std::string_view::npos) != (i + 1 == count)) return false;
        fields[i] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        start = tab + 1;
    }
    return true;
}

// Compares the whole header, name and value, letter for letter. Any other header is left out on
// writing and refused on reading.
bool KeepableHeader(const std::string& header) {
    for (std::string_view kept : kKeptHeaders)
        if (header == kept) return true;
    return false;
}

// A file's address as a listing gives it: an absolute http(s) address with
// no user name in it. The rows of a listing share a few servers: an address
// whose "scheme://host/" is one already read whole needs no second reading.
class FileAddresses {
public:
    bool Check(const std::u16string& address) {
        const size_t scheme = address.find(u"://");
        const size_t slash = scheme == std::u16string::npos ? scheme : address.find(u'/', scheme + 3);
        if (slash != std::u16string::npos && address.compare(0, slash + 1, origin_) == 0) {
            // No control character reaches a request.
            for (size_t i = slash; i < address.size(); ++i)
                if (address[i] < 0x20 || address[i] == 0x7F) return false;
            return true;
        }
        WebAddress parsed;
        FtpAddress ftp;
        const std::string text = Utf16ToUtf8(address);
        if (address.empty() || (!ParseWebAddress(text, parsed) && !ParseFtpAddress(text, ftp))) return false;
        // Remembered only after a successful parse. An address without a slash after its host
        // clears it, so the next one is parsed again.
        origin_ = slash == std::u16string::npos ? std::u16string() : address.substr(0, slash + 1);
        return true;
    }

private:
    std::u16string origin_;
};

// Returns false so that a caller can set the reason and leave in one statement, or write `read ||
// Fail(...)`.
bool Fail(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
}

// Fills `row`, which must be fresh, because only the fields its state letter calls for are set.
// `before` must be the row read just ahead of it, or an empty one for the first, since address and
// path build on it.
bool ReadRow(std::string_view line, const KeptRow& before, FileAddresses& addresses, KeptRow& row, std::string& why) {
    // r state ticked size time address path type saved reason
    std::string_view f[10];
    if (!SplitRow(line, f) || f[0] != "r") return Fail(why, "a row is cut short");
    // The length check also makes f[1][0] below valid, as the state field could be empty.
    if (f[1].size() != 1 || !ReadFlag(f[2], row.ticked) || !ReadNumber(f[3], row.size) || !ReadNumber(f[4], row.time))
        return Fail(why, "a row's numbers cannot be read");
    // kUnknownSize is the lowest value a size may have; anything below it has no meaning.
    if (row.size < kUnknownSize) return Fail(why, "a row's size cannot be read");
    switch (f[1][0]) {
        case kListedRow: row.state = kListed; break;
        case kCompletedRow: row.state = kCompleted; break;
        case kAlreadyThereRow:
            // One letter stands for two fields: a file found already there counts as completed,
            // with the flag that tells it from one the run fetched.
            row.state = kCompleted;
            row.alreadyThere = true;
            break;
        case kErrorRow:
            row.state = kFailed;
            row.failure = RowFailure::kError;
            break;
        case kNoFolderRow:
            row.state = kFailed;
            row.failure = RowFailure::kNoFolder;
            break;
        default: return Fail(why, "a row's state cannot be read");
    }
    if (!ReadBesides(f[5], before.address, row.address) || !ReadBesides(f[6], before.path, row.path) ||
        !ReadField(f[7], row.type) ||
        !ReadField(f[8], row.savedPath) || !ReadField(f[9], row.reason))
        return Fail(why, "a row's text cannot be read");
    // Checked on the rebuilt address, not on the stored field, which may hold no more than its
    // tail.
    if (!addresses.Check(row.address)) return Fail(why, "a row's address is no web address");
    // The names lead below the destination only, as a listing's do.
    if (!IsSafeRelativePath(row.path) || (!row.savedPath.empty() && !IsSafeRelativePath(row.savedPath)))
        return Fail(why, "a row's name would lead outside the destination");
    return true;
}

// Reads one line of the head, told by its first field and its exact number of fields. The lines
// may come in any order, but an unknown one fails the whole file.
bool ReadHead(std::string_view line, KeptRunHead& head, std::string& why) {
    const std::vector<std::string_view> f = Fields(line);
    if (f[0] == "input" && f.size() == 2) return ReadField(f[1], head.input) || Fail(why, "the input cannot be read");
    // The user's own folder, as typed: the names below it are what is checked.
    if (f[0] == "destination" && f.size() == 2)
        return ReadField(f[1], head.destination) || Fail(why, "the destination cannot be read");
    if (f[0] == "settings" && f.size() == 5) {
        RunSettings& s = head.settings;
        // Zero files at once or more than kMaxParallelTransfers is refused here, so the settings
        // read back stay within that range.
        if (!ReadNumber(f[1], s.filesAtOnce) || s.filesAtOnce < 1 || s.filesAtOnce > kMaxParallelTransfers ||
            !ReadFlag(f[2], s.handOutAtOnce) || !ParseExistingFiles(f[3], s.existing) || !ReadNumber(f[4], s.rateLimit))
            return Fail(why, "the settings cannot be read");
        return true;
    }
    if (f[0] == "access" && f.size() == 8) {
        RowAccess& a = head.access;
        std::u16string user;
        // The five flags stand in the order FormatKeptRunHead writes them; a swap on one side
        // alone would still parse, but into the wrong fields.
        if (!ReadFlag(f[1], a.tickQuery) || !ReadFlag(f[2], a.basicAuthOnly) || !ReadFlag(f[3], a.sizeAskable) ||
            !ReadFlag(f[4], a.authenticate) || !ReadFlag(f[5], head.protectedRun) || !ReadField(f[6], user))
            return Fail(why, "the access cannot be read");
        std::u16string sign;
        if (!ReadField(f[7], sign)) return Fail(why, "the access cannot be read");
        a.user = Utf16ToUtf8(user);
        a.awsSigV4 = Utf16ToUtf8(sign);
        return true;
    }
    if (f[0] == "header" && f.size() == 2) {
        std::u16string header;
        if (!ReadField(f[1], header) || !KeepableHeader(Utf16ToUtf8(header))) return Fail(why, "a header is no kept one");
        // Every header has its own line, so they add up in the order they were written.
        head.access.headers.push_back(Utf16ToUtf8(header));
        return true;
    }
    if (f[0] == "folders" && f.size() == 2)
        return (ReadNumber(f[1], head.folders) && head.folders >= 0) || Fail(why, "the folders cannot be read");
    return Fail(why, "a line cannot be read");
}

}  // namespace

RowAccess KeepableAccess(const RowAccess& access, bool& protectedRun) {
    // Taken from the full access before anything is dropped; the kept copy has no password left to
    // tell it by.
    protectedRun = !access.password.empty() || !access.awsSigV4.empty();
    // Built up from an empty access, so a field added to RowAccess later stays out of the file
    // until it is copied here on purpose.
    RowAccess kept;
    kept.tickQuery = access.tickQuery;
    kept.authenticate = access.authenticate;
    kept.basicAuthOnly = access.basicAuthOnly;
    kept.sizeAskable = access.sizeAskable;
    kept.awsSigV4 = access.awsSigV4;
    // A bucket's access key is half of its secret; a user name is not.
    if (access.awsSigV4.empty()) kept.user = access.user;
    for (const std::string& header : access.headers)
        if (KeepableHeader(header)) kept.headers.push_back(header);
    return kept;
}

bool IsSafeRelativePath(const std::u16string& path) {
    if (path.empty()) return false;
    for (size_t start = 0;;) {
        const size_t slash = path.find(u'/', start);
        const std::u16string part = path.substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start);
        // A name passes only if SafeName would leave it unchanged; nothing is repaired here. The
        // empty part refuses "/a", "a//b" and "a/" alike.
        if (part.empty() || SafeName(part) != part) return false;
        if (slash == std::u16string::npos) return true;
        start = slash + 1;
    }
}

// Equal heads give equal text, as nothing but the head goes in, so two results can be compared as
// strings. The text ends with a line end, and FormatKeptRun adds its rows line straight after it.
std::string FormatKeptRunHead(const KeptRunHead& head) {
    std::string out;
    out += kMagic;
    out += std::to_string(kKeptRunVersion);
    out += "\ninput\t";
    AppendField(out, head.input);
    out += "\ndestination\t";
    AppendField(out, head.destination);
    const RunSettings& s = head.settings;
    out += "\nsettings\t" + std::to_string(s.filesAtOnce) + '\t' + (s.handOutAtOnce ? '1' : '0') + '\t' +
           ExistingFilesName(s.existing) + '\t' + std::to_string(s.rateLimit);
    const RowAccess& a = head.access;
    out += "\naccess\t";
    for (bool flag : {a.tickQuery, a.basicAuthOnly, a.sizeAskable, a.authenticate, head.protectedRun}) {
        out += flag ? '1' : '0';
        out += '\t';
    }
    AppendField(out, Utf8ToUtf16(a.user));
    out += '\t';
    AppendField(out, Utf8ToUtf16(a.awsSigV4));
    // No check is made here: a header that KeepableHeader does not know would be written, and the
    // file then refused on reading.
    for (const std::string& header : a.headers) {
        out += "\nheader\t";
        AppendField(out, Utf8ToUtf16(header));
    }
    out += "\nfolders\t" + std::to_string(head.folders) + '\n';
    return out;
}

std::string FormatKeptRun(const KeptRunHead& head, const ItemTable& table, bool& unfinished) {
    unfinished = false;
    const int32_t rows = table.rowCount();
    std::string out;
    // A rough size per row, to spare most of the regrowing; a longer text still fits.
    out.reserve(static_cast<size_t>(rows) * 160 + 512);
    out += FormatKeptRunHead(head);
    out += "rows\t" + std::to_string(rows) + '\n';
    std::u16string address, path, lastAddress, lastPath;
    for (int32_t i = 0; i < rows; ++i) {
        const uint8_t state = table.State(i);
        const bool ticked = table.Ticked(i);
        // Stands for every state not named below, so a waiting or running row is written as listed
        // and keeps its tick.
        char letter = kListedRow;
        if (state == kCompleted) letter = table.AlreadyThere(i) ? kAlreadyThereRow : kCompletedRow;
        // A row that Stop or the closing abandoned is simply not done yet.
        if (state == kFailed && table.Failure(i) == RowFailure::kError) letter = kErrorRow;
        if (state == kFailed && table.Failure(i) == RowFailure::kNoFolder) letter = kNoFolderRow;
        // A ticked row that failed counts as unfinished too; an unticked one never does.
        unfinished = unfinished || (ticked && state != kCompleted);
        out += "r\t";
        out += letter;
        out += ticked ? "\t1\t" : "\t0\t";
        out += std::to_string(table.Size(i));
        out += '\t';
        out += std::to_string(table.Time(i));
        out += '\t';
        address = table.Address(i);
        path = table.RelativePath(i);
        // Must compare with the row directly above, whatever its state, because ReadRow rebuilds
        // from that one.
        AppendBesides(out, address, lastAddress);
        out += '\t';
        AppendBesides(out, path, lastPath);
        out += '\t';
        // Swapped rather than copied: this row's texts become the ones to compare with, and the
        // old ones are overwritten on the next turn.
        lastAddress.swap(address);
        lastPath.swap(path);
        AppendField(out, table.Type(i));
        out += '\t';
        // The field is left empty for the other states, but its tab is still written, as SplitRow
        // wants all ten fields.
        if (letter == kCompletedRow) AppendField(out, table.SavedPath(i));
        out += '\t';
        if (letter == kErrorRow || letter == kNoFolderRow) AppendField(out, table.FailureReason(i));
        out += '\n';
    }
    // The digest is worked out before this line is appended, so it covers everything up to and
    // including the last row's line end. ParseKeptRun has to cut the text at the same place.
    out += "end\t" + HexOf(Digest(out), 16) + '\n';
    return out;
}

// On failure `run` may hold the part read so far, so only the result tells whether it can be used.
bool ParseKeptRun(std::string_view text, KeptRun& run, std::string& why) {
    run = KeptRun();
    // Which kind of file and version first: another version may end otherwise.
    const size_t firstEnd = text.find('\n');
    if (firstEnd == std::string_view::npos) return Fail(why, "it is cut short");
    const std::string_view first = text.substr(0, firstEnd);
    if (first.substr(0, kMagic.size()) != kMagic) return Fail(why, "it is no kept run");
    int version = 0;
    if (!ReadNumber(first.substr(kMagic.size()), version) || version != kKeptRunVersion)
        return Fail(why, "it is of another version (" + std::string(first.substr(kMagic.size())) + ")");
    // Then the digest: a file cut short or changed anywhere is refused as a whole.
    const size_t endLine = text.size() >= 2 ? text.rfind("\nend\t", text.size() - 2) : std::string_view::npos;
    if (text.back() != '\n' || endLine == std::string_view::npos) return Fail(why, "it is cut short");
    const std::string_view body = text.substr(0, endLine + 1);
    // Skips the five characters of "\nend\t" and leaves off the final line end, hence six less in
    // length. The digits are compared as text, so they must be the 16 lower-case ones HexOf
    // writes.
    const std::string_view digest = text.substr(endLine + 5, text.size() - endLine - 6);
    if (digest != HexOf(Digest(body), 16)) return Fail(why, "its digest does not match (cut short or changed)");
    std::string_view rest = body.substr(firstEnd + 1);
    // Hands out one line without its end and moves `rest` past it; false once no whole line is
    // left.
    auto nextLine = [&rest](std::string_view& line) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) return false;
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view line;
    // Stops at the rows line or when the lines run out. In the second case `line` still holds the
    // last one read, which is why its start is tested again below.
    while (nextLine(line) && line.substr(0, 5) != "rows\t")
        if (!ReadHead(line, run.head, why)) return false;
    int32_t rows = -1;
    if (line.substr(0, 5) != "rows\t" || !ReadNumber(line.substr(5), rows) || rows < 0)
        return Fail(why, "it says nothing of its rows");
    // What a listing could hold at most; the count is checked against the lines anyway.
    run.rows.reserve(static_cast<size_t>(std::min<int32_t>(rows, 1 << 20)));
    // One checker for all rows, so that the server it remembers carries over from row to row.
    FileAddresses addresses;
    const KeptRow none;
    while (nextLine(line)) {
        KeptRow row;
        // The reference to the last row holds only until push_back, which may move the rows;
        // ReadRow is done with it by then.
        if (!ReadRow(line, run.rows.empty() ? none : run.rows.back(), addresses, row, why)) return false;
        run.rows.push_back(std::move(row));
    }
    // Catches a writer whose count and rows disagree, which the digest alone would not show.
    if (run.rows.size() != static_cast<size_t>(rows)) return Fail(why, "it holds another number of rows than it says");
    return true;
}

}  // namespace quennet
