// A web folder's index answer from hostile bytes: an html page (nginx,
// Apache, lighttpd, python's http.server, caddy...), nginx's xml or its json.
// The first byte picks the answer's content type and the folder it is the
// listing of; the rest is the answer. A link without a '/' at its end is
// called a folder by a rule of this target's own, where the source would ask
// the server. What the reader gives must hold as for every source.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "EntryChecks.h"
#include "FolderSource.h"
#include "IndexPageListing.h"
#include "Utf8.h"
#include "WebAddress.h"

using namespace quennet;

namespace {

const char* const kFolders[] = {
    "http://files.test:8080/pub/a%20b/",
    "https://files.test/",
    "http://files.test/~u/x/y/",
    "http://[::1]:81/d%2Fe/",
};
const char* const kContentTypes[] = {"text/html; charset=utf-8", "text/xml", "application/json", ""};

// The answer goes where a fetcher would have put it.
const std::string& AnswerFile() {
    static const std::string path = "/tmp/index_fuzz-" + std::to_string(::getpid()) + ".answer";
    return path;
}

bool WriteAnswer(const uint8_t* data, size_t size) {
    const int fd = ::open(AnswerFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (size > 0 && ok) {
        const ssize_t n = ::write(fd, data, size);
        ok = n > 0;
        if (ok) data += n, size -= static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 16)) return 0;
    WebAddress folder;
    if (!ParseWebAddress(kFolders[data[0] % 4], folder)) std::abort();
    if (!WriteAnswer(data + 1, size - 1)) std::abort();
    ListingFetcher fetcher(Utf8ToUtf16(AnswerFile()), ListingLimits(), nullptr);
    fetcher.SetEntryRoom(1000);
    DownloadResult failure;
    failure.ok = true;
    failure.httpStatus = 200;
    failure.contentType = kContentTypes[(data[0] >> 2) % 4];
    std::vector<FolderEntry> entries;
    const FolderQuestion oddNamesAreFolders = [](const WebAddress&, const EntryReference& reference) {
        return reference.name.size() % 2 == 1;
    };
    if (!ReadIndexAnswer(folder, fetcher, oddNamesAreFolders, entries, failure)) return 0;
    fuzz::CheckEntries(folder, entries, 1000);
    return 0;
}
