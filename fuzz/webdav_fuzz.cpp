// A WebDAV server's 207 answer from hostile bytes, read as the listing of
// http://files.test:8080/dav/a%20b/ (a leading byte picks https or another
// folder depth). Beyond "no crash", what the reader gives must hold: every
// entry has a plain name, its address lies directly below the folder on the
// same origin, and no folder is the listed one or its parent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FolderSource.h"
#include "Utf8.h"
#include "WebAddress.h"
#include "WebDavListing.h"
#include "XmlDocument.h"

using namespace quennet;

namespace {

void Check(bool condition, const char* what, const FolderEntry& entry) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s: name [%s] address [%s]\n", what, Utf16ToUtf8(entry.name).c_str(),
                     Utf16ToUtf8(entry.address).c_str());
        std::abort();
    }
}

const char* const kFolders[] = {
    "http://files.test:8080/dav/a%20b/",
    "https://files.test/",
    "http://files.test/remote.php/dav/files/u/x/y/",
    "http://[::1]:81/d%2Fe/",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 16)) return 0;
    WebAddress folder;
    if (!ParseWebAddress(kFolders[data[0] % 4], folder)) std::abort();
    CXmlDocument doc;
    doc.SetText(Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)));
    ListingFetcher fetcher(u"/nonexistent/listing.xml", 1u << 20, nullptr);
    fetcher.SetEntryRoom(1000);
    std::vector<FolderEntry> entries;
    DownloadResult failure;
    if (!ReadMultistatus(doc, folder, fetcher, entries, failure)) return 0;
    Check(entries.size() <= 1001, "more entries than there was room for", FolderEntry());
    WebAddress parent = folder;
    if (parent.segments.size() >= 2) {
        parent.segments.pop_back();
        parent.segments.back().clear();
    }
    for (const FolderEntry& entry : entries) {
        Check(!entry.name.empty(), "an empty name", entry);
        Check(entry.name.find(u'/') == std::u16string::npos, "a name with a slash", entry);
        Check(entry.size == kUnknownSize || entry.size >= 0, "a negative size", entry);
        WebAddress address;
        Check(ParseWebAddress(Utf16ToUtf8(entry.address), address), "an address that does not parse", entry);
        Check(address.Origin() == folder.Origin(), "an address on another origin", entry);
        EntryReference reference;
        Check(EntryBelow(folder, address, reference), "an address not directly below the folder", entry);
        const bool isFolder = entry.kind == EntryKind::kFolder;
        Check(address.IsFolder() == isFolder, "a folder address without its slash, or a file's with one", entry);
        if (isFolder) {
            Check(!SameFolder(folder, address), "the listed folder as its own entry", entry);
            Check(!SameFolder(parent, address), "the parent folder as an entry", entry);
        }
    }
    return 0;
}
