// WebDAV folders (and the share links read over WebDAV): a folder's entries
// come from PROPFIND with Depth 1, a 207 Multi-Status answer.
#pragma once

#include <memory>

#include "FolderSource.h"
#include "WebAddress.h"

namespace quennet {

// Folders are canonical addresses (WebAddress::PathUrl of a folder).
std::unique_ptr<FolderSource> MakeWebDavSource(RowAccess access);

// The entries of `folder` in a 207 answer already loaded into `doc`: false,
// with `failure` saying why, when it holds no complete multistatus.
bool ReadMultistatus(const CXmlDocument& doc, const WebAddress& folder, ListingFetcher& fetcher,
                     std::vector<FolderEntry>& entries, DownloadResult& failure);

// Asks whether `folder` is a WebDAV folder: a PROPFIND of depth 0. The
// answer's status tells (207: yes, 401: it wants a password).
DownloadResult ProbeWebDav(ListingFetcher& fetcher, const WebAddress& folder, const RowAccess& access);

}  // namespace quennet
