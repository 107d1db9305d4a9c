#include "WebAddress.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace quennet {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool ValidHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' ||
              c == '_'))
            return false;
    return true;
}

// Splits a raw path into decoded segments, removing "." and ".." segments.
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
        if (raw == "." || raw == "%2e" || raw == "%2E") {
            if (last) segments.emplace_back();
        } else if (raw == ".." || raw == "%2e%2e" || raw == "%2E%2E" || raw == ".%2e" || raw == "%2e.") {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else {
            segments.push_back(PercentDecode(raw));
        }
        if (last) break;
        at = slash + 1;
    }
    return segments;
}

// Splits "path?query#fragment" off an address's rest.
void SplitRest(std::string_view rest, std::string_view& path, std::string& query) {
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    const size_t question = rest.find('?');
    path = rest.substr(0, question);
    query = question == std::string_view::npos ? std::string() : std::string(rest.substr(question + 1));
}

}  // namespace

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

std::string EncodePathSegment(std::string_view segment) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '\'' ||
            c == '(' || c == ')' || c == '*' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string WebAddress::PathUrl() const {
    std::string url = Origin();
    for (const std::string& segment : segments) url += "/" + EncodePathSegment(segment);
    if (segments.empty()) url += "/";
    return url;
}

std::string WebAddress::DecodedPath() const {
    std::string path;
    for (const std::string& segment : segments) path += "/" + segment;
    return path.empty() ? "/" : path;
}

WebAddress WebAddress::Child(const std::string& name, bool folder) const {
    WebAddress child = *this;
    child.query.clear();
    if (!child.segments.empty() && child.segments.back().empty()) child.segments.pop_back();
    child.segments.push_back(name);
    if (folder) child.segments.emplace_back();
    return child;
}

WebAddress AnsweredFolder(const WebAddress& asked, const std::string& effectiveUrl) {
    WebAddress folder = asked;
    WebAddress answered;
    if (ParseWebAddress(effectiveUrl, answered) && answered.Origin() == asked.Origin()) folder = answered;
    folder.query.clear();
    if (!folder.IsFolder()) folder.segments.emplace_back();
    return folder;
}

bool EntryBelow(const WebAddress& folder, const WebAddress& target, std::string& name, bool& slash) {
    if (target.Origin() != folder.Origin()) return false;
    std::vector<std::string> path = target.segments;
    slash = !path.empty() && path.back().empty();
    if (slash) path.pop_back();
    const size_t depth = folder.segments.size() - 1;  // without the folder's trailing ""
    if (path.size() != depth + 1 || !std::equal(path.begin(), path.begin() + static_cast<ptrdiff_t>(depth),
                                                folder.segments.begin()))
        return false;
    name = path.back();
    return true;
}

std::string CanonicalFolder(const std::string& text) {
    WebAddress address;
    if (!ParseWebAddress(text, address)) return text;
    if (!address.IsFolder()) address.segments.emplace_back();
    return address.PathUrl();
}

bool ParseWebAddress(std::string_view text, WebAddress& address) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    const size_t colon = text.find("://");
    if (colon == std::string_view::npos) return false;
    const std::string scheme = Lower(text.substr(0, colon));
    if (scheme == "http" || scheme == "dav") address.scheme = "http";
    else if (scheme == "https" || scheme == "davs") address.scheme = "https";
    else return false;
    std::string_view rest = text.substr(colon + 3);
    const size_t hostEnd = rest.find_first_of("/?#");
    const std::string_view host = rest.substr(0, hostEnd);
    if (!ValidHost(host)) return false;  // also refuses "user:password@host"
    address.host = Lower(host);
    std::string_view path;
    SplitRest(hostEnd == std::string_view::npos ? std::string_view() : rest.substr(hostEnd), path, address.query);
    address.segments = SplitPath(path);
    return true;
}

bool ResolveReference(const WebAddress& base, std::string_view reference, WebAddress& resolved) {
    if (reference.find("://") != std::string_view::npos) {
        const size_t colon = reference.find("://");
        const std::string scheme = Lower(reference.substr(0, colon));
        if (scheme != "http" && scheme != "https") return false;
        return ParseWebAddress(reference, resolved);
    }
    if (reference.substr(0, 2) == "//") return ParseWebAddress(base.scheme + ":" + std::string(reference), resolved);
    const size_t schemeColon = reference.find(':');
    if (schemeColon != std::string_view::npos && reference.find_first_of("/?#") > schemeColon)
        return false;  // "mailto:", "javascript:" and the like
    resolved = base;
    std::string_view path;
    SplitRest(reference, path, resolved.query);
    if (path.empty()) {
        if (reference.empty() || reference[0] == '#') resolved.query = base.query;
        return true;  // "?x" or "#x": the base itself
    }
    if (path[0] == '/') {
        resolved.segments = SplitPath(path);
        return true;
    }
    // Relative: replace the base's last segment, then let SplitPath settle the dots.
    std::string joined;
    for (size_t i = 0; i + 1 < base.segments.size(); ++i) joined += "/" + EncodePathSegment(base.segments[i]);
    joined += "/";
    joined += path;
    resolved.segments = SplitPath(joined);
    return true;
}

}  // namespace quennet
