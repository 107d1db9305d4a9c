#include "WebAddress.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "HostName.h"

namespace quennet {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Returns -1 for a character that is no hex digit, which the callers test before they combine two
// digits into a byte.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsEscape(std::string_view s, size_t at) {
    return at + 2 < s.size() && s[at] == '%' && HexValue(s[at + 1]) >= 0 && HexValue(s[at + 2]) >= 0;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Characters that stand in a path segment as they are.
bool IsSegmentChar(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '\'' ||
           c == '(' || c == ')' || c == '*' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@' || c == '&' ||
           c == '+';
}

void AppendEscape(unsigned char c, std::string& out) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

// A segment as a server wrote it, made fit to be sent: its escapes stay as
// they are, every other byte that has no place in a path is encoded.
std::string SendableSegment(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (IsSegmentChar(c) || (c == '%' && IsEscape(raw, i))) out.push_back(static_cast<char>(c));
        else AppendEscape(c, out);
    }
    return out;
}

// "." and ".." in every spelling: "%2E", "%2e.", ".%2E"...
int DotSegment(std::string_view raw) {
    // The longest spelling of ".." is "%2E%2E", six characters, so anything longer needs no
    // decoding.
    if (raw.size() > 6) return 0;
    const std::string decoded = PercentDecode(raw);
    if (decoded == ".") return 1;
    if (decoded == "..") return 2;
    return 0;
}

// Splits a raw path into segments as sent, removing "." and ".." segments.
std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> segments;
    if (path.empty() || path == "/") {
        segments.emplace_back();
        return segments;
    }
    size_t at = path[0] == '/' ? 1 : 0;
    for (;;) {
        const size_t slash = path.find('/', at);
        const std::string_view raw = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        const bool last = slash == std::string_view::npos;
        const int dots = DotSegment(raw);
        // A ".." with nothing left to remove is dropped, so a path can't climb above the root:
        // "/../a" gives just "a".
        if (dots == 2 && !segments.empty()) segments.pop_back();
        if (dots != 0) {
            // A path that ends in a dot segment names a folder, so the marker is added: "/a/b/.."
            // becomes "a", "", the same as "/a/".
            if (last) segments.emplace_back();
        } else {
            segments.push_back(SendableSegment(raw));
        }
        if (last) break;
        at = slash + 1;
    }
    return segments;
}

// Splits "path?query#fragment" off an address's rest; in a path-only
// reference everything is path.
void SplitRest(std::string_view rest, ReferenceKind kind, std::string_view& path, std::string& query) {
    query.clear();
    if (kind == ReferenceKind::kPathOnly) {
        path = rest;
        return;
    }
    // The fragment goes first, because a '?' after the '#' belongs to it: "a#b?c" has path "a" and
    // no query.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    const size_t question = rest.find('?');
    path = rest.substr(0, question);
    if (question != std::string_view::npos) query = std::string(rest.substr(question + 1));
}

// The scheme of a reference ("http" in "http://..."), lower case; empty
// when it has none: a colon counts only before any '/', '?' or '#'.
std::string SchemeOf(std::string_view reference) {
    if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) return std::string();
    for (size_t i = 1; i < reference.size(); ++i) {
        const auto c = static_cast<unsigned char>(reference[i]);
        if (c == ':') return Lower(reference.substr(0, i));
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return std::string();
    }
    return std::string();
}

// "host", "host:port", "[v6]:port": lower case, punycode, the scheme's
// default port left out. False for anything else (a user name among them).
bool NormalHost(std::string_view authority, const std::string& scheme, std::string& host) {
    std::string_view name = authority, port;
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // A colon inside the brackets belongs to the IPv6 address. "[::1]" therefore has no port,
    // while "[::1]:8080" splits after the bracket.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        name = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // The length is checked before leading zeros go, so "00080" is read as 80 but the six digits
    // of "000080" are refused.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
    // Comparing as text gives the numeric order here, since both sides have five digits and no
    // leading zero is left.
    if (port.size() == 5 && port > "65535") return false;
    if (!AsciiHostName(name, host)) return false;
    const bool defaultPort = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    if (!defaultPort) host += ":" + std::string(port);
    return true;
}

}  // namespace

std::string AddressScheme(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    const std::string scheme = SchemeOf(text);
    return text.substr(scheme.size(), 3) == "://" ? scheme : std::string();
}

std::string WithHttpScheme(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.empty() || text.find("://") != std::string_view::npos ||
        std::any_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
        return std::string();
    const size_t end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, end);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host;
    if (authority.empty() || !NormalHost(authority, "http", host)) return std::string();
    // A word alone ("CBF29CE484222325") is no host anybody types without a scheme.
    if (end == std::string_view::npos && authority.find_first_of(".:") == std::string_view::npos && host != "localhost")
        return std::string();
    return "http://" + std::string(text);
}

// Decodes in one pass, so "%2541" becomes "%41" and not "A"; decoding a text twice can change its
// meaning. A '%' without two hex digits after it stays as it is. The result may hold a '/' or
// bytes that are no valid UTF-8.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Expects a decoded name, so '%' is always encoded: "100%" becomes "100%25", and text that is
// already encoded would be encoded twice. Unlike SendableSegment it also encodes '&' and '+'.
std::string EncodePathSegment(std::string_view segment) {
    std::string out;
    for (char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsSegmentChar(c) && c != '&' && c != '+') out.push_back(static_cast<char>(c));
        else AppendEscape(c, out);
    }
    return out;
}

std::string EncodeAllButUnreserved(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                                c == '_' || c == '.' || c == '~';
        if (unreserved) out.push_back(ch);
        else AppendEscape(c, out);
    }
    return out;
}

std::string WebAddress::PathUrl() const {
    std::string url = Origin();
    for (const std::string& segment : segments) url += "/" + segment;
    if (segments.empty()) url += "/";
    return url;
}

// An encoded slash becomes a plain one here, so the result can't be split back into the same
// segments.
std::string WebAddress::DecodedPath() const {
    std::string path;
    for (const std::string& segment : segments) path += "/" + PercentDecode(segment);
    return path.empty() ? "/" : path;
}

WebAddress WebAddress::Child(const std::string& name, bool folder) const {
    return ChildSegment(EncodePathSegment(name), folder);
}

WebAddress WebAddress::ChildSegment(const std::string& segment, bool folder) const {
    WebAddress child = *this;
    child.query.clear();
    // The marker has to go before the name is added, or "/a/" with "b" would give "/a//b". An
    // address without the marker is still taken as the folder, so "/a" with "b" gives "/a/b" as
    // well.
    if (!child.segments.empty() && child.segments.back().empty()) child.segments.pop_back();
    child.segments.push_back(SendableSegment(segment));
    if (folder) child.segments.emplace_back();
    return child;
}

WebAddress AnsweredFolder(const WebAddress& asked, const std::string& effectiveUrl) {
    WebAddress folder = asked;
    WebAddress answered;
    // Parsed into a variable of its own, because a failed parse can leave its target partly
    // written; `asked` then still stands.
    if (ParseWebAddress(effectiveUrl, answered) && answered.Origin() == asked.Origin()) folder = answered;
    folder.query.clear();
    if (!folder.IsFolder()) folder.segments.emplace_back();
    return folder;
}

namespace {

// Segments compare by what they mean, not how they were spelled.
bool SameSegment(const std::string& a, const std::string& b) { return a == b || PercentDecode(a) == PercentDecode(b); }

}  // namespace

// Expects `folder` to end in the empty marker, since one segment is subtracted for it unchecked.
// For folder "/a/" the depth is 1, so "/a/b/" with length 2 is an entry and "/a/" or "/a/b/c" is
// not. `entry` is meaningful only when the result is true, and its name can hold a '/' decoded
// from "%2F".
bool EntryBelow(const WebAddress& folder, const WebAddress& target, EntryReference& entry) {
    if (target.Origin() != folder.Origin() || folder.segments.empty()) return false;
    const size_t depth = folder.segments.size() - 1;  // without the folder's trailing ""
    const bool slash = !target.segments.empty() && target.segments.back().empty();
    const size_t length = target.segments.size() - (slash ? 1 : 0);
    if (length != depth + 1) return false;
    for (size_t i = 0; i < depth; ++i)
        if (!SameSegment(folder.segments[i], target.segments[i])) return false;
    entry.segment = target.segments[depth];
    entry.name = PercentDecode(entry.segment);
    entry.slash = slash;
    return !entry.segment.empty();
}

bool SameFolder(const WebAddress& folder, const WebAddress& target) {
    if (target.Origin() != folder.Origin()) return false;
    std::vector<std::string> a = folder.segments, b = target.segments;
    if (!a.empty() && a.back().empty()) a.pop_back();
    if (!b.empty() && b.back().empty()) b.pop_back();
    // The sizes must be compared first, because std::equal reads as many segments from `b` as `a`
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameSegment);
}

std::string CanonicalFolder(const std::string& text) {
    WebAddress address;
    if (!ParseWebAddress(text, address)) return text;
    if (!address.IsFolder()) address.segments.emplace_back();
    // Decoding comes first so that "%7e" and "~" end up alike; encoding alone would turn "%20"
    // into "%2520". The WebDAV tree stores and looks up its folders by this form, so both sides
    // must keep using the same encoding.
    for (std::string& segment : address.segments) segment = EncodePathSegment(PercentDecode(segment));
    return address.PathUrl();
}

// On false, `address` may already be partly overwritten, so callers shouldn't go on using it.
bool ParseWebAddress(std::string_view text, WebAddress& address, ReferenceKind kind) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    const std::string scheme = SchemeOf(text);
    if (scheme == "http" || scheme == "dav") address.scheme = "http";
    else if (scheme == "https" || scheme == "davs") address.scheme = "https";
    else return false;
    // Measured by the scheme as typed, not by address.scheme: "davs" is four characters long
    // although it is stored as "https".
    if (text.substr(scheme.size(), 3) != "://") return false;
    std::string_view rest = text.substr(scheme.size() + 3);
    const size_t hostEnd = rest.find_first_of("/?#");
    if (!NormalHost(rest.substr(0, hostEnd), address.scheme, address.host)) return false;
    std::string_view path;
    // With nothing after the host the path is empty, which SplitPath turns into the root folder.
    SplitRest(hostEnd == std::string_view::npos ? std::string_view() : rest.substr(hostEnd), kind, path,
              address.query);
    address.segments = SplitPath(path);
    return true;
}

// `resolved` must not be the same object as `base`: its query is cleared before the base's query
// is read.
bool ResolveReference(const WebAddress& base, std::string_view reference, WebAddress& resolved, ReferenceKind kind) {
    const std::string scheme = SchemeOf(reference);
    if (!scheme.empty()) {
        if (scheme != "http" && scheme != "https") return false;  // "mailto:", "javascript:" and the like
        return ParseWebAddress(reference, resolved, kind);
    }
    if (reference.substr(0, 2) == "//") return ParseWebAddress(base.scheme + ":" + std::string(reference), resolved, kind);
    resolved = base;
    std::string_view path;
    SplitRest(reference, kind, path, resolved.query);
    if (path.empty()) {
        // An empty reference or a bare fragment keeps the base's query, while "?x" has already put
        // its own in place.
        if (reference.empty() || reference[0] == '#') resolved.query = base.query;
        return true;  // "?x" or "#x": the base itself
    }
    if (path[0] == '/') {
        resolved.segments = SplitPath(path);
        return true;
    }
    // Relative: replace the base's last segment, then let SplitPath settle the dots.
    std::string joined;
    // Leaving out the last segment drops a file name or just the folder marker: "c" against "/a/b"
    // gives "/a/c", but against "/a/b/" it gives "/a/b/c".
    for (size_t i = 0; i + 1 < base.segments.size(); ++i) joined += "/" + base.segments[i];
    joined += "/";
    joined += path;
    resolved.segments = SplitPath(joined);
    return true;
}

}  // namespace quennet
