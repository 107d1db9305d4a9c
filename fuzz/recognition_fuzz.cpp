// What a user pastes, from hostile bytes: the recognition of a resid, a
// share link, a WebDAV or a web folder. A resid only ever goes to the
// storage service, as one step below /items/; a share token is a plain
// token and only ever goes to the share link's own origin.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Resid.h"
#include "ServiceAddress.h"
#include "ShareLink.h"
#include "Utf8.h"
#include "WebAddress.h"

using namespace quennet;

namespace {

void Check(bool condition, const char* what, const std::string& input) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s for [%s]\n", what, input.c_str());
        std::abort();
    }
}

constexpr char16_t kService[] = u"http://127.0.0.1:8765";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::u16string input = Utf8ToUtf16(text);

    const std::u16string resid = ExtractResid(input);
    if (!resid.empty()) {
        WebAddress items;
        Check(ParseWebAddress(Utf16ToUtf8(ItemsAddress(kService, resid)), items), "a resid's address does not parse",
              text);
        Check(items.Origin() == "http://127.0.0.1:8765", "a resid's address leaves the service", text);
        Check(items.segments.size() == 2 && items.segments[0] == "items" && !items.segments[1].empty(),
              "a resid's address is no single step below /items/", text);
        Check(items.query.empty(), "a resid's address has a query", text);
    }

    const FolderLink link = RecognizeFolderLink(input);
    if (link.kind == FolderLink::kNone) return 0;
    // What was recognised writes out and reads back as the same address.
    WebAddress again;
    Check(ParseWebAddress(link.address.PathUrl(), again) && again.Origin() == link.address.Origin() &&
              again.segments == link.address.segments,
          "the recognised address does not read back", text);
    if (link.kind != FolderLink::kShare) return 0;
    Check(!link.token.empty(), "an empty share token", text);
    for (char c : link.token)
        Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'), "a token that is no plain token",
              text);
    // The share's endpoints are made of its own address: the installation's
    // path, an endpoint, the token. None of them can lead elsewhere.
    WebAddress endpoint = link.address;
    endpoint.query.clear();
    endpoint.segments = link.prefix;
    for (const char* step : {"public.php", "dav", "files"}) endpoint.segments.emplace_back(step);
    endpoint.segments.push_back(link.token);
    endpoint.segments.emplace_back();
    for (const std::string& name : link.subFolder) endpoint = endpoint.Child(name, true);
    WebAddress sent;
    Check(ParseWebAddress(endpoint.PathUrl(), sent), "a share endpoint does not parse", text);
    Check(sent.Origin() == link.address.Origin(), "a share endpoint on another origin", text);
    Check(sent.segments.size() == endpoint.segments.size(), "a share endpoint with another path", text);
    for (const std::string& segment : sent.segments) {
        const std::string decoded = PercentDecode(segment);
        Check(decoded != "." && decoded != "..", "a dot step in a share endpoint", text);
    }
    return 0;
}
