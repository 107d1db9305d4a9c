// What the sources of plain web folders (WebDAV, index pages) share: a
// folder is an http(s) address, two spellings of it are one folder, and its
// entries are read relative to where the answer came from.
#pragma once

#include "FolderSource.h"
#include "WebAddress.h"

namespace quennet {

class WebFolderSource : public FolderSource {
public:
    std::u16string FolderKey(const std::u16string& folder) const override;

protected:
    // Fetches the folder's document with `options`. On success `folder` is
    // the folder the answer is for (where a redirect on the same origin led,
    // with a '/' at its end); false with `failure` set otherwise.
    static bool FetchFolder(const std::u16string& folderText, const DownloadOptions& options, ListingFetcher& fetcher,
                            CXmlDocument& doc, WebAddress& folder, DownloadResult& failure);
    // The same, leaving the answer in the fetcher unread.
    static bool FetchFolder(const std::u16string& folderText, const DownloadOptions& options, ListingFetcher& fetcher,
                            WebAddress& folder, DownloadResult& failure);
};

}  // namespace quennet
