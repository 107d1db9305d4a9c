// Web addresses as the folder sources need them: split into scheme, host
// and path segments, references resolved against a folder, and written
// back. A segment keeps the server's own spelling (its escapes as written,
// only the bytes that cannot stand in a request encoded), so that a name
// that is no valid UTF-8 is asked for exactly as the server offered it.
// Folder keys compare the decoded segments, so two spellings of one folder
// are one folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quennet {

struct WebAddress {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case, ASCII (an international name in punycode); ":port" unless the default
    std::vector<std::string> segments;  // of the path, percent-encoded as sent; "" last for a trailing '/'
    std::string query;   // raw, without '?'

    std::string Origin() const { return scheme + "://" + host; }
    // Origin and path, as sent; no query.
    std::string PathUrl() const;
    // The path as one decoded text ("/a b/c/").
    std::string DecodedPath() const;
    bool IsFolder() const { return segments.empty() || segments.back().empty(); }
    // The address of the entry `name` (decoded) in this folder (a folder when `folder`).
    WebAddress Child(const std::string& name, bool folder) const;
    // The same with the entry's segment as the server wrote it.
    WebAddress ChildSegment(const std::string& segment, bool folder) const;
};

// How a reference is read. In a WebDAV href '#' and '?' belong to the path.
enum class ReferenceKind { kLink, kPathOnly };

// Reads an absolute http(s) address (dav and davs mean http and https).
// False for other schemes, user names or passwords in the address, and
// hosts with characters that have no place there.
bool ParseWebAddress(std::string_view text, WebAddress& address, ReferenceKind kind = ReferenceKind::kLink);

// Resolves a reference (an absolute address, "//host/...", "/path" or a
// relative path) against `base`. Dot segments, in any spelling, are
// removed; the fragment is dropped. False for references to other schemes.
bool ResolveReference(const WebAddress& base, std::string_view reference, WebAddress& resolved,
                      ReferenceKind kind = ReferenceKind::kLink);

// The folder an answer is for: `asked`, or where its redirects led on the
// same origin; always with a '/' at its end and no query.
WebAddress AnsweredFolder(const WebAddress& asked, const std::string& effectiveUrl);

// An entry directly below a folder: its segment as written, its decoded
// name, and whether its address ends in '/'.
struct EntryReference {
    std::string segment;
    std::string name;
    bool slash = false;
};

// True when `target` names an entry directly below `folder` (a folder
// address) on the same origin. The folder itself, its parent and anything
// elsewhere are no entries.
bool EntryBelow(const WebAddress& folder, const WebAddress& target, EntryReference& entry);
// True when `target` is `folder` itself, whatever its spelling.
bool SameFolder(const WebAddress& folder, const WebAddress& target);

// The canonical form of a folder's address (a '/' at its end, every segment
// encoded one way), for comparing folders; the text itself when it is no
// web address.
std::string CanonicalFolder(const std::string& text);

// The scheme an address names before "://" ("rsync" in "rsync://host/"),
// lower case, blanks before it ignored; empty where it names none.
std::string AddressScheme(std::string_view text);
// An address typed without a scheme, as browsers take it: "http://" and the
// text. Empty where the text is no such address: its host (after a user
// name and password, if any) must be a host name or IP address with a port,
// a path or a '.' after it or in it, and nothing in it a blank.
std::string WithHttpScheme(std::string_view text);

std::string PercentDecode(std::string_view text);
// Encodes all but the unreserved characters and a few safe ones of a path segment.
std::string EncodePathSegment(std::string_view segment);
// Encodes every byte but the unreserved ones (RFC 3986: letters, digits, "-._~"):
// a query value, or a step of a path that no reader may take for its own syntax.
std::string EncodeAllButUnreserved(std::string_view bytes);

}  // namespace quennet
