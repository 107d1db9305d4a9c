// What the sources of plain web folders (WebDAV, index pages) share: a
// folder is an http(s) address, two spellings of it are one folder, and its
// entries are read relative to where the answer came from.
#pragma once

#include <mutex>

#include "FolderSource.h"
#include "WebAddress.h"

namespace quennet {

// How a web folder's requests and rows go: without the storage service's
// tick query, with the user name and password when they were given.
RowAccess WebFolderAccess(const Credentials& credentials);

class WebFolderSource : public FolderSource {
public:
    explicit WebFolderSource(RowAccess access = RowAccess());
    std::u16string FolderKey(const std::u16string& folder) const override;
    RowAccess Access() const override;
    bool TakesCredentials() const override { return true; }
    void UseCredentials(const Credentials& credentials) override;

protected:
    // Fetches the folder's document with `options` and this source's
    // credentials. On success `folder` is the folder the answer is for (where
    // a redirect on the same origin led, with a '/' at its end); false with
    // `failure` set otherwise.
    bool FetchFolder(const std::u16string& folderText, const DownloadOptions& options, ListingFetcher& fetcher,
                     CXmlDocument& doc, WebAddress& folder, DownloadResult& failure) const;
    // The same, leaving the answer in the fetcher unread.
    bool FetchFolder(const std::u16string& folderText, const DownloadOptions& options, ListingFetcher& fetcher,
                     WebAddress& folder, DownloadResult& failure) const;

private:
    // Several folders are listed at once: the access is learnt and read under a lock.
    mutable std::mutex mutex_;
    mutable RowAccess access_;  // learns that the server takes Basic
};

}  // namespace quennet
