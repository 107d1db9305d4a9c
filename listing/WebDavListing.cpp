#include "WebDavListing.h"

#include "MarkupReading.h"
#include "WebFolderSource.h"
#include "Utf8.h"

namespace quennet {
namespace {

constexpr char kPropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getcontentlength/><d:getlastmodified/>"
    "<d:getetag/><d:displayname/></d:prop></d:propfind>\n";

DownloadOptions Propfind(const char* depth, const RowAccess& access) {
    DownloadOptions options;
    options.method = "PROPFIND";
    options.body = kPropfindBody;
    options.headers = {std::string("Depth: ") + depth, "Content-Type: application/xml; charset=utf-8"};
    options.authenticate = access.authenticate;
    options.user = access.user;
    options.password = access.password;
    return options;
}

class WebDavSource : public WebFolderSource {
public:
    explicit WebDavSource(RowAccess access) : WebFolderSource(std::move(access)) {}

    bool List(const std::u16string& folderText, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
              DownloadResult& failure) override {
        // A server that moved the folder answers for where it is now.
        WebAddress folder;
        CXmlDocument doc;
        if (!FetchFolder(folderText, Propfind("1", Access()), fetcher, doc, folder, failure)) return false;
        if (failure.httpStatus != 207) {
            failure.ok = false;
            failure.error = "not a WebDAV folder (HTTP " + std::to_string(failure.httpStatus) + ")";
            return false;
        }
        for (int32_t multistatus : ChildrenNamed(doc, 0, u"multistatus"))
            for (int32_t response : ChildrenNamed(doc, multistatus, u"response"))
                ReadResponse(doc, response, folder, entries);
        return true;
    }

private:
    // One response of the multistatus: an entry when its href lies directly
    // below the listed folder, on the same origin.
    static void ReadResponse(const CXmlDocument& doc, int32_t response, const WebAddress& folder,
                             std::vector<FolderEntry>& entries) {
        const int32_t href = FirstDescendantNamed(doc, response, u"href");
        WebAddress target;
        if (href == 0 || !ResolveReference(folder, Utf16ToUtf8(TrimmedText(doc, href)), target)) return;
        std::string name;
        bool slash = false;
        if (!EntryBelow(folder, target, name, slash)) return;  // the folder itself, or elsewhere
        FolderEntry entry;
        entry.name = Utf8ToUtf16(name);
        if (entry.name.empty()) {
            const int32_t displayName = FirstDescendantNamed(doc, response, u"displayname");
            if (displayName != 0) entry.name = TrimmedText(doc, displayName);
        }
        const int32_t resourceType = FirstDescendantNamed(doc, response, u"resourcetype");
        const bool isFolder = slash || (resourceType != 0 && FirstDescendantNamed(doc, resourceType, u"collection") != 0);
        if (isFolder) {
            entry.kind = EntryKind::kFolder;
        } else {
            entry.kind = IsPictureName(entry.name) ? EntryKind::kPicture : EntryKind::kDocument;
            const int32_t length = FirstDescendantNamed(doc, response, u"getcontentlength");
            if (length != 0) entry.size = ParseByteCount(TrimmedText(doc, length));
        }
        entry.address = Utf8ToUtf16(folder.Child(Utf16ToUtf8(entry.name), isFolder).PathUrl());
        entries.push_back(std::move(entry));
    }
};

}  // namespace

std::unique_ptr<FolderSource> MakeWebDavSource(RowAccess access) {
    return std::make_unique<WebDavSource>(std::move(access));
}

DownloadResult ProbeWebDav(ListingFetcher& fetcher, const WebAddress& folder, const RowAccess& access) {
    CXmlDocument doc;
    DownloadResult result = fetcher.Fetch(folder.PathUrl(), Propfind("0", access), doc);
    if (result.ok && result.httpStatus != 207) result.ok = false;
    return result;
}

}  // namespace quennet
