// One protocol of listing a shared folder: the storage service, WebDAV (and
// the share links read over it), directory index pages. Each answers one
// question, "the entries of this folder"; the walk around them (order,
// names made safe, each folder once, limits, rows) is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Credentials.h"
#include "ItemTable.h"
#include "UrlDownload.h"
#include "XmlDocument.h"

namespace quennet {

enum class EntryKind : uint8_t { kDocument, kPicture, kFolder };

struct FolderEntry {
    EntryKind kind = EntryKind::kDocument;
    std::u16string name;     // as the source gives it; the walk makes it safe
    std::u16string address;  // a file's download address, or the folder to list next
    int64_t size = kUnknownSize;
};

// Fetches listing documents into the listing file and reads them with our
// own engine, within the listing's size limit; ends when asked to stop.
class ListingFetcher {
public:
    ListingFetcher(std::u16string listingFile, uint64_t maxBytes, std::function<bool()> isCancelled)
        : listingFile_(std::move(listingFile)), maxBytes_(maxBytes), isCancelled_(std::move(isCancelled)) {}

    // Fetches `url` and loads the answer into `doc` (which stays empty on failure).
    DownloadResult Fetch(const std::string& url, DownloadOptions options, CXmlDocument& doc);
    bool cancelled() const { return isCancelled_ && isCancelled_(); }

private:
    std::u16string listingFile_;
    uint64_t maxBytes_;
    std::function<bool()> isCancelled_;
};

class FolderSource {
public:
    virtual ~FolderSource() = default;
    // Lists one folder into `entries`, in the source's order. On failure
    // returns false with `failure` saying why.
    virtual bool List(const std::u16string& folder, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
                      DownloadResult& failure) = 0;
    // Equal for every spelling of one folder.
    virtual std::u16string FolderKey(const std::u16string& folder) const = 0;
    // How the rows of this source are fetched.
    virtual RowAccess Access() const = 0;
    // Whether a folder that answers 401 may be asked for again with a user
    // name and password (the storage service takes none).
    virtual bool TakesCredentials() const { return false; }
    // The user name and password for this source's requests and rows from
    // now on; nothing changes when `credentials` are not given.
    virtual void UseCredentials(const Credentials& credentials) { (void)credentials; }
};

// The sample service's picture extensions: such files come after the others.
bool IsPictureName(const std::u16string& name);

// A size as listings write it: decimal digits, perhaps with blanks around;
// kUnknownSize for anything else.
int64_t ParseByteCount(const std::u16string& text);

}  // namespace quennet
