// One protocol of listing a shared folder: the storage service, WebDAV (and
// the share links read over it), directory index pages. Each answers one
// question, "the entries of this folder"; the walk around them (order,
// names made safe, each folder once, limits, rows) is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CancelToken.h"
#include "Credentials.h"
#include "ItemTable.h"
#include "ListingLimits.h"
#include "UrlDownload.h"
#include "XmlDocument.h"

namespace quennet {

// Why a folder failed whose answer came but was no listing.
inline constexpr char kNotAFolderListing[] = "the answer is not a folder listing";
// Why a folder failed whose answer is a bucket's listing where the bucket answers no listing request.
inline constexpr char kBucketListing[] = "the answer is an S3 bucket listing, but no listing request of it answers";

enum class EntryKind : uint8_t { kDocument, kPicture, kFolder };

struct FolderEntry {
    EntryKind kind = EntryKind::kDocument;
    std::u16string name;     // as the source gives it; the walk makes it safe
    std::u16string address;  // a file's download address, or the folder to list next
    int64_t size = kUnknownSize;
    int64_t time = kUnknownTime;  // last modified, where the listing gives it to the second
    // The checksums the listing knows of a file, written as OC-Checksum writes
    // them ("SHA1:HEX MD5:HEX"); empty when it knows none.
    std::string checksums;
};

// Fetches listing answers into the listing file and reads them with our
// own engine, within the listing's size limit; ends when asked to stop. A
// listing that trickles fails as too slow, and a server that asks to be
// asked later (503, 429) is, a few times.
class ListingFetcher {
public:
    // Within `limits`: an answer no larger than maxListingBytes, which brings 1 KiB in any
    // listingFloorSeconds once it has started.
    // `cancel`, when given, ends its requests and its pauses between tries.
    ListingFetcher(std::u16string listingFile, const ListingLimits& limits, const CancelToken* cancel)
        : listingFile_(std::move(listingFile)), limits_(limits), cancel_(cancel) {}

    // Fetches `url` and loads the answer into `doc` (which stays empty on failure).
    DownloadResult Fetch(const std::string& url, DownloadOptions options, CXmlDocument& doc);
    // Fetches `url`; the answer stays in the listing file for Load or ReadBytes.
    DownloadResult Fetch(const std::string& url, DownloadOptions options);
    void Load(CXmlDocument& doc) const;
    // The last answer as it came, or its first `limit` bytes; false when it
    // cannot be read.
    bool ReadBytes(std::string& bytes, size_t limit = SIZE_MAX) const;
    // The status and headers of `url`, its redirect not followed.
    DownloadResult Head(const std::string& url, DownloadOptions options);
    bool cancelled() const { return cancel_ != nullptr && cancel_->IsCancelled(); }
    const CancelToken* cancelToken() const { return cancel_; }
    const ListingLimits& limits() const { return limits_; }
    const std::u16string& listingFile() const { return listingFile_; }
    // An answer came over HTTP/2: its connection carries many requests at once.
    bool multiplexed() const { return multiplexed_; }
    // A fetcher for another thread, with answers in `file`: the same limits, cancelled by `own`,
    // which from now on follows this one's token. `own` must outlive the fetcher.
    ListingFetcher Beside(std::u16string file, CancelToken& own) const {
        if (cancel_ != nullptr) own.Follow(*cancel_);
        return ListingFetcher(std::move(file), limits_, &own);
    }

    // How many entries the walk can still take: a source reads at most one
    // more, so that the walk sees the limit reached.
    void SetEntryRoom(size_t room) { entryRoom_ = room; }
    bool RoomFor(size_t entries) const { return entries <= entryRoom_; }
    // What a source left out of a folder, and why; the walk reports it.
    void Note(std::u16string note) { notes_.push_back(std::move(note)); }
    std::vector<std::u16string> TakeNotes() { return std::move(notes_); }
    // An item a source could not take (the storage service's without an id).
    void SkipItem() { ++itemsSkipped_; }
    int32_t TakeSkippedItems() { return std::exchange(itemsSkipped_, 0); }

private:
    void ApplyFloor(DownloadOptions& options) const;

    std::u16string listingFile_;
    ListingLimits limits_;
    const CancelToken* cancel_;
    size_t entryRoom_ = SIZE_MAX;
    std::vector<std::u16string> notes_;
    int32_t itemsSkipped_ = 0;
    bool multiplexed_ = false;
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

    // A capability some sources have: the whole tree below a folder in one
    // answer (WebDAV's Depth: infinity). Told each folder's entries as the
    // walk gets them, such a source says once whether the tree below is
    // worth asking for; the walk then has it fetched beside the folders it
    // lists (on a thread of its listing pool, with a fetcher of that
    // thread's), and from then on List answers from it wherever it holds the
    // folder. Called from several threads at once.
    virtual bool WantsWholeTree(const std::u16string& folder, const std::vector<FolderEntry>& entries) {
        (void)folder;
        (void)entries;
        return false;
    }
    virtual void FetchWholeTree(const std::u16string& folder, ListingFetcher& fetcher) {
        (void)folder;
        (void)fetcher;
    }
};

// Keeps the first of entries with the same reference and kind, in their
// order: one file in one folder is one row, however often an answer names it
// (a fancy index links each twice, its icon and its name), and two files
// whose names only look alike once shown stay two. Sorting hashes costs far
// less memory than a set of a million names.
void DropRepeatedEntries(std::vector<FolderEntry>& entries);

// The same for every ordering of the same entries (kind, name and size), and most likely different
// for others: a cheap first test of SameEntries.
uint64_t EntriesPrint(const std::vector<FolderEntry>& entries);
// Whether two folders list the same entries: the same kinds, names and sizes, in any order.
bool SameEntries(const std::vector<FolderEntry>& a, const std::vector<FolderEntry>& b);

// The sample service's picture extensions: such files come after the others.
bool IsPictureName(const std::u16string& name);

// A size as listings write it: decimal digits, perhaps with blanks around;
// kUnknownSize for anything else.
int64_t ParseByteCount(const std::u16string& text);

}  // namespace quennet
