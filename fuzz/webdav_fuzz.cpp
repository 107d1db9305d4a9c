// A WebDAV server's 207 answer from hostile bytes, read as the listing of
// http://files.test:8080/dav/a%20b/ (a leading byte picks https or another
// folder depth). Beyond "no crash", what the reader gives must hold: every
// entry has a plain name, its address lies directly below the folder on the
// same origin, and no folder is the listed one or its parent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "EntryChecks.h"
#include "FolderSource.h"
#include "Utf8.h"
#include "WebAddress.h"
#include "WebDavListing.h"
#include "XmlDocument.h"

using namespace quennet;

namespace {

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
    ListingFetcher fetcher(u"/nonexistent/listing.xml", ListingLimits(), nullptr);
    fetcher.SetEntryRoom(1000);
    std::vector<FolderEntry> entries;
    DownloadResult failure;
    if (!ReadMultistatus(doc, folder, fetcher, entries, failure)) return 0;
    fuzz::CheckEntries(folder, entries, 1000);
    return 0;
}
