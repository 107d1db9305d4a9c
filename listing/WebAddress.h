// Web addresses as the folder sources need them: split into scheme, host
// and decoded path segments, references resolved against a folder, and
// written back in one canonical form, so that two spellings of one folder
// compare equal and every segment is encoded the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quennet {

struct WebAddress {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // host, with ":port" when one was given
    std::vector<std::string> segments;  // of the path, percent-decoded; "" last for a trailing '/'
    std::string query;   // raw, without '?'

    std::string Origin() const { return scheme + "://" + host; }
    // Origin and path, each segment percent-encoded; no query.
    std::string PathUrl() const;
    // The path as one decoded text ("/a b/c/").
    std::string DecodedPath() const;
    bool IsFolder() const { return segments.empty() || segments.back().empty(); }
    // The address of the entry `name` in this folder (a folder when `folder`).
    WebAddress Child(const std::string& name, bool folder) const;
};

// Reads an absolute http(s) address (dav and davs mean http and https).
// False for other schemes, user names or passwords in the address, and
// hosts with characters that have no place there.
bool ParseWebAddress(std::string_view text, WebAddress& address);

// Resolves a reference (an absolute address, "//host/...", "/path" or a
// relative path) against `base`. Dot segments are removed; the fragment is
// dropped. False for references to other schemes.
bool ResolveReference(const WebAddress& base, std::string_view reference, WebAddress& resolved);

// The folder an answer is for: `asked`, or where its redirects led on the
// same origin; always with a '/' at its end and no query.
WebAddress AnsweredFolder(const WebAddress& asked, const std::string& effectiveUrl);

// When `target` names an entry directly below `folder` (a folder address)
// on the same origin: its decoded name, and whether the address ends in '/'.
// The folder itself, its parent and anything elsewhere are no entries.
bool EntryBelow(const WebAddress& folder, const WebAddress& target, std::string& name, bool& slash);

// The canonical form of a folder's address (a '/' at its end), for
// comparing folders; the text itself when it is no web address.
std::string CanonicalFolder(const std::string& text);

std::string PercentDecode(std::string_view text);
// Encodes all but the unreserved characters and a few safe ones of a path segment.
std::string EncodePathSegment(std::string_view segment);

}  // namespace quennet
