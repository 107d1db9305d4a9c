/*
 * Holds the access and the address handling that plain web folder listings have in common. A fetch
 * copies the access under the lock, sends the request without it, and notes in the shared copy if
 * the server takes Basic only.
 */
#include "WebFolderSource.h"

#include "Utf8.h"

namespace quennet {

RowAccess WebFolderAccess(const Credentials& credentials) {
    RowAccess access;
    access.tickQuery = false;
    if (credentials.given) {
        access.authenticate = true;
        access.user = credentials.user;
        access.password = credentials.password;
    }
    return access;
}

WebFolderSource::WebFolderSource(RowAccess access) : access_(std::move(access)) { access_.tickQuery = false; }

RowAccess WebFolderSource::Access() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return access_;
}

// Replaces the whole access, so a Basic flag learnt earlier is not carried over; credentials not
// given leave the current access in place.
void WebFolderSource::UseCredentials(const Credentials& credentials) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (credentials.given) access_ = WebFolderAccess(credentials);
}

std::u16string WebFolderSource::FolderKey(const std::u16string& folder) const {
    return Utf8ToUtf16(CanonicalFolder(Utf16ToUtf8(folder)));
}


bool WebFolderSource::FetchFolder(const std::u16string& folderText, const DownloadOptions& options,
                                  ListingFetcher& fetcher, WebAddress& folder, DownloadResult& failure) const {
    WebAddress asked;
    if (!ParseWebAddress(Utf16ToUtf8(folderText), asked)) {
        failure.error = "not a web address";
        return false;
    }
    // A copy, so that the lock is not held during the request and other folders can be fetched
    // meanwhile.
    const RowAccess access = Access();
    failure = fetcher.Fetch(asked.PathUrl(), WithAccess(options, access));
    // Once the server has said it takes Basic, later requests send it at once.
    if (failure.ok && access.authenticate && failure.basicAuthOnly) {
        // The access may have been replaced while the request ran, so only this flag is set;
        // writing the local copy back would undo that.
        std::lock_guard<std::mutex> lock(mutex_);
        if (access_.authenticate) access_.basicAuthOnly = true;
    }
    if (!failure.ok) return false;
    folder = AnsweredFolder(asked, failure.effectiveUrl);
    return true;
}

bool WebFolderSource::FetchFolder(const std::u16string& folderText, const DownloadOptions& options,
                                  ListingFetcher& fetcher, CXmlDocument& doc, WebAddress& folder,
                                  DownloadResult& failure) const {
    // The document is loaded only after a successful fetch; on failure `doc` is left untouched.
    if (!FetchFolder(folderText, options, fetcher, folder, failure)) return false;
    fetcher.Load(doc);
    return true;
}

}  // namespace quennet
