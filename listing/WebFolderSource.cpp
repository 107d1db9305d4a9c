#include "WebFolderSource.h"

#include "Utf8.h"

namespace quennet {

std::u16string WebFolderSource::FolderKey(const std::u16string& folder) const {
    return Utf8ToUtf16(CanonicalFolder(Utf16ToUtf8(folder)));
}

bool WebFolderSource::FetchFolder(const std::u16string& folderText, const DownloadOptions& options,
                                  ListingFetcher& fetcher, WebAddress& folder, DownloadResult& failure) {
    WebAddress asked;
    if (!ParseWebAddress(Utf16ToUtf8(folderText), asked)) {
        failure.error = "not a web address";
        return false;
    }
    failure = fetcher.Fetch(asked.PathUrl(), options);
    if (!failure.ok) return false;
    folder = AnsweredFolder(asked, failure.effectiveUrl);
    return true;
}

bool WebFolderSource::FetchFolder(const std::u16string& folderText, const DownloadOptions& options,
                                  ListingFetcher& fetcher, CXmlDocument& doc, WebAddress& folder,
                                  DownloadResult& failure) {
    if (!FetchFolder(folderText, options, fetcher, folder, failure)) return false;
    fetcher.Load(doc);
    return true;
}

}  // namespace quennet
