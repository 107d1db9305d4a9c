// WebDAV folders (and the share links read over WebDAV): a folder's entries
// come from PROPFIND with Depth 1, a 207 Multi-Status answer. Where the
// first folder listed has sub-folders, the source asks once more, with
// Depth: infinity: a server that answers lists the whole tree at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "FolderSource.h"
#include "WebAddress.h"

namespace quennet {

// A folder's 207 answer that came before its listing began: the probe's.
struct FirstAnswer {
    std::u16string folder;  // as the walk will ask for it
    DownloadResult result;
    std::unique_ptr<CXmlDocument> doc;
};

// Folders are canonical addresses (WebAddress::PathUrl of a folder). The
// first listing of `first.folder`, where given, reads `first` instead of
// asking the server again.
std::unique_ptr<FolderSource> MakeWebDavSource(RowAccess access, FirstAnswer first = FirstAnswer());

// The entries of `folder` in a 207 answer already loaded into `doc`: false,
// with `failure` saying why, when it holds no complete multistatus.
bool ReadMultistatus(const CXmlDocument& doc, const WebAddress& folder, ListingFetcher& fetcher,
                     std::vector<FolderEntry>& entries, DownloadResult& failure);

// Asks whether `folder` is a WebDAV folder: a PROPFIND of depth 1, whose
// answer is the folder's listing too. The status tells (207: yes, 401: it
// wants a password); `first`, when given, takes a 207 answer for the source.
DownloadResult ProbeWebDav(ListingFetcher& fetcher, const WebAddress& folder, const RowAccess& access,
                           FirstAnswer* first = nullptr);

// The size the server gives now for the file at `address` (PROPFIND, Depth: 0),
// or kUnknownSize where it gives none. Listed sizes can be older than the
// file (Nextcloud's are at times).
int64_t AskFileSize(const std::string& address, const RowAccess& access, const CancelToken* cancel);

}  // namespace quennet
