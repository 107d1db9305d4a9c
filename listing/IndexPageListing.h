// Web folders with an index page: nginx autoindex (html, xml and json),
// Apache's index pages (plain or fancy), python's http.server. Entries are
// the links to names directly below the listed folder; a link ending in '/'
// is a sub-folder.
#pragma once

#include <functional>
#include <memory>

#include "FolderSource.h"
#include "WebAddress.h"

namespace quennet {

// Folders are canonical addresses (WebAddress::PathUrl of a folder).
std::unique_ptr<FolderSource> MakeIndexPageSource();

// Whether a link to `reference` below `folder`, written without a '/' at
// its end, is a folder all the same; the source asks the server.
using FolderQuestion = std::function<bool(const WebAddress& folder, const EntryReference& reference)>;

// The entries of the index answer the fetcher holds for `folder` (html,
// nginx's xml or json; `failure.contentType` is the answer's type). False,
// with `failure` saying why, when it is no listing.
bool ReadIndexAnswer(const WebAddress& folder, ListingFetcher& fetcher, const FolderQuestion& asksAFolder,
                     std::vector<FolderEntry>& entries, DownloadResult& failure);

}  // namespace quennet
