// Web addresses from hostile answers: a base address and a reference (the
// input split at its first newline) are parsed, resolved as a link and as a
// WebDAV href, and checked: no dot segment in any spelling survives, what is
// built parses back to itself, the canonical folder key is stable, an entry
// is a plain name, and libcurl's URL API reads the same scheme, host, port
// and decoded path.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "WebAddress.h"

using namespace quennet;

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

std::string CurlPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(url, part, &value, flags) == CURLUE_OK && value != nullptr) text = value;
    curl_free(value);
    return text;
}

// Where both must agree: the scheme, the host, the port and the decoded path.
void CompareWithCurl(const WebAddress& address) {
    if (address.host.find('[') != std::string::npos) return;  // IPv6 forms differ in spelling only
    const std::string decoded = address.DecodedPath();
    // curl refuses to decode control characters into a path.
    for (char c : decoded)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return;
    CURLU* url = curl_url();
    const std::string text = address.PathUrl();
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
        Check(CurlPart(url, CURLUPART_SCHEME, 0) == address.scheme, "curl reads another scheme");
        const std::string port = CurlPart(url, CURLUPART_PORT, 0);
        const std::string host = CurlPart(url, CURLUPART_HOST, 0) + (port.empty() ? "" : ":" + port);
        // curl writes numeric IPv4 forms out ("144" is 0.0.0.144): the same host.
        const std::string name = address.host.substr(0, address.host.rfind(':'));
        const bool numeric = name.find_first_not_of("0123456789abcdefxABCDEFX.") == std::string::npos;
        Check(host == address.host || numeric, "curl reads another host or port");
        Check(CurlPart(url, CURLUPART_PATH, CURLU_URLDECODE) == decoded, "curl reads another path");
    }
    curl_url_cleanup(url);
}

void CheckResolved(const WebAddress& base, const WebAddress& resolved) {
    for (const std::string& segment : resolved.segments) {
        const std::string decoded = PercentDecode(segment);
        Check(decoded != "." && decoded != "..", "a dot segment survived");
    }
    WebAddress again;
    Check(ParseWebAddress(resolved.PathUrl(), again), "a built address does not parse");
    Check(again.PathUrl() == resolved.PathUrl(), "a built address parses to another");
    const std::string key = CanonicalFolder(resolved.PathUrl());
    Check(CanonicalFolder(key) == key, "the folder key is not stable");
    WebAddress folder = base;
    folder.query.clear();
    if (!folder.IsFolder()) folder.segments.emplace_back();
    EntryReference entry;
    if (EntryBelow(folder, resolved, entry)) {
        Check(!entry.segment.empty() && !entry.name.empty(), "an entry without a name");
        Check(entry.name.find('/') == std::string::npos || entry.segment.find('/') == std::string::npos,
              "an entry's segment holds a separator");
        Check(entry.name != "." && entry.name != "..", "an entry is a dot segment");
        Check(!SameFolder(folder, resolved), "an entry is the folder itself");
    }
    CompareWithCurl(resolved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string baseText = newline == std::string::npos ? "http://h.example/a/b/" : input.substr(0, newline);
    const std::string reference = newline == std::string::npos ? input : input.substr(newline + 1);
    WebAddress base;
    if (!ParseWebAddress(baseText, base)) return 0;
    CheckResolved(base, base);
    for (ReferenceKind kind : {ReferenceKind::kLink, ReferenceKind::kPathOnly}) {
        WebAddress resolved;
        if (ResolveReference(base, reference, resolved, kind)) CheckResolved(base, resolved);
    }
    return 0;
}
