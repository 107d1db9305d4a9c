#include "WebDavListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "FileSystem.h"
#include "MarkupReading.h"
#include "ServerTime.h"
#include "WebFolderSource.h"
#include "Utf8.h"

namespace quennet {
namespace {

// With the prefix "D:", as most clients write it: weborf reads no other.
constexpr char kPropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/>"
    "<D:getetag/><D:displayname/></D:prop></D:propfind>\n";

DownloadOptions Propfind(const char* depth) {
    DownloadOptions options;
    options.method = "PROPFIND";
    options.body = kPropfindBody;
    options.headers = {std::string("Depth: ") + depth, "Content-Type: application/xml; charset=utf-8"};
    return options;
}

bool IsFolderItself(const WebAddress& folder, const std::u16string& displayName) {
    return folder.segments.size() < 2 || PercentDecode(folder.segments[folder.segments.size() - 2]) ==
                                             Utf16ToUtf8(displayName);
}

// `folder` as a server that decodes its paths once more than it should writes it.
WebAddress DecodedOnceMore(WebAddress folder) {
    for (std::string& segment : folder.segments) segment = EncodePathSegment(PercentDecode(PercentDecode(segment)));
    return folder;
}

// One response of the multistatus: an entry when its href lies directly
// below the listed folder, on the same origin. In an href '#' and '?'
// are part of the path: some servers write them unencoded.
void ReadResponse(const CXmlDocument& doc, int32_t response, const WebAddress& folder, ListingFetcher& fetcher,
                  std::vector<FolderEntry>& entries) {
    const int32_t href = FirstDescendantNamed(doc, response, u"href");
    const std::u16string hrefText = href != 0 ? TrimmedText(doc, href) : std::u16string();
    const int32_t displayNameSlot = FirstDescendantNamed(doc, response, u"displayname");
    const std::u16string displayName = displayNameSlot != 0 ? TrimmedText(doc, displayNameSlot) : std::u16string();
    const int32_t resourceType = FirstDescendantNamed(doc, response, u"resourcetype");
    const bool collection = resourceType != 0 && FirstDescendantNamed(doc, resourceType, u"collection") != 0;

    WebAddress target;
    EntryReference reference;
    if (!hrefText.empty() && ResolveReference(folder, Utf16ToUtf8(hrefText), target, ReferenceKind::kPathOnly)) {
        if (SameFolder(folder, target)) return;
        if (!EntryBelow(folder, target, reference)) {
            // chezdav writes the hrefs below a folder whose name holds a '%' decoded once
            // more too ("folder%41/in.txt" as "/folderA/in.txt"); the entry's address is
            // still made below the folder asked for.
            const WebAddress spelled = DecodedOnceMore(folder);
            if (SameFolder(spelled, target) || !EntryBelow(spelled, target, reference)) return;  // elsewhere
        }
        // Some servers (chezdav) decode the href once more than they should: "percent%41.txt"
        // comes as "/percentA.txt" with its true name as the display name, and is asked for
        // by that name.
        const std::string shown = Utf16ToUtf8(displayName);
        if (!shown.empty() && shown != reference.name && PercentDecode(shown) == reference.name &&
            shown.find('/') == std::string::npos) {
            reference.name = shown;
            reference.segment = EncodePathSegment(shown);
        }
    } else if (!displayName.empty() && !(collection && IsFolderItself(folder, displayName))) {
        // No href to go by: the name the server shows is all there is.
        reference.name = Utf16ToUtf8(displayName);
        reference.segment = EncodePathSegment(reference.name);
    } else {
        if (!(hrefText.empty() && collection)) fetcher.Note(u"an answer without a usable href: " + hrefText);
        return;
    }
    FolderEntry entry;
    entry.name = Utf8ToUtf16(reference.name);
    // A name that is no valid UTF-8 is better shown as the server names it.
    if (Utf16ToUtf8(entry.name) != reference.name && !displayName.empty() &&
        displayName.find(u'/') == std::u16string::npos)
        entry.name = displayName;
    // A name is one step of a path: one with a slash in it ("%2F") is no file or folder of ours.
    if (entry.name.find(u'/') != std::u16string::npos) {
        fetcher.Note(u"a name with a slash in it: " + entry.name);
        return;
    }
    const bool isFolder = reference.slash || collection;
    if (isFolder) {
        entry.kind = EntryKind::kFolder;
    } else {
        entry.kind = IsPictureName(entry.name) ? EntryKind::kPicture : EntryKind::kDocument;
        const int32_t length = FirstDescendantNamed(doc, response, u"getcontentlength");
        if (length != 0) entry.size = ParseByteCount(TrimmedText(doc, length));
        const int32_t modified = FirstDescendantNamed(doc, response, u"getlastmodified");
        if (modified != 0) entry.time = ParseHttpDate(Utf16ToUtf8(TrimmedText(doc, modified)));
    }
    entry.address = Utf8ToUtf16(folder.ChildSegment(reference.segment, isFolder).PathUrl());
    entries.push_back(std::move(entry));
}

// Whether the response is for `folder` itself and says that it is a file: an href without a '/' at its
// end, and a resource type without <collection/>.
bool AnswersAsAFile(const CXmlDocument& doc, int32_t response, const WebAddress& folder) {
    const int32_t href = FirstDescendantNamed(doc, response, u"href");
    const int32_t resourceType = FirstDescendantNamed(doc, response, u"resourcetype");
    const std::string hrefText = href != 0 ? Utf16ToUtf8(TrimmedText(doc, href)) : std::string();
    WebAddress target;
    return !hrefText.empty() && resourceType != 0 && FirstDescendantNamed(doc, resourceType, u"collection") == 0 &&
           ResolveReference(folder, hrefText, target, ReferenceKind::kPathOnly) && !target.IsFolder() &&
           SameFolder(folder, target);
}

// The answer's one multistatus element, or 0 where there is none, more than one, or it was cut off.
int32_t CompleteMultistatus(const CXmlDocument& doc) {
    const std::vector<int32_t> multistatus = ChildrenNamed(doc, 0, u"multistatus");
    return multistatus.size() == 1 && !doc.record(multistatus.front()).has(kUnended) ? multistatus.front() : 0;
}

// The parent folder of `target` (a file or a folder address), canonical; false for the top of a host.
bool CanonicalParent(WebAddress target, std::string& parent) {
    if (target.IsFolder() && !target.segments.empty()) target.segments.pop_back();
    if (target.segments.empty()) return false;
    target.segments.back().clear();
    parent = CanonicalFolder(target.PathUrl());
    return true;
}

// A whole tree in one multistatus (Depth: infinity), read once: the
// responses of each folder's entries, by the folder's canonical address.
class TreeAnswer {
public:
    TreeAnswer(std::unique_ptr<CXmlDocument> doc, const WebAddress& top) : doc_(std::move(doc)) {
        const int32_t multistatus = CompleteMultistatus(*doc_);
        if (multistatus == 0) return;
        for (int32_t response : ChildrenNamed(*doc_, multistatus, u"response")) {
            const int32_t href = FirstDescendantNamed(*doc_, response, u"href");
            WebAddress target;
            if (href == 0 ||
                !ResolveReference(top, Utf16ToUtf8(TrimmedText(*doc_, href)), target, ReferenceKind::kPathOnly) ||
                target.Origin() != top.Origin())
                continue;
            const int32_t type = FirstDescendantNamed(*doc_, response, u"resourcetype");
            if (target.IsFolder() || (type != 0 && FirstDescendantNamed(*doc_, type, u"collection") != 0)) {
                WebAddress folder = target;
                if (!folder.IsFolder()) folder.segments.emplace_back();
                children_.try_emplace(CanonicalFolder(folder.PathUrl()));
            }
            std::string parent;
            if (CanonicalParent(target, parent)) children_[parent].push_back(response);
            deeper_ = deeper_ || Steps(target) >= Steps(top) + 2;
            deepest_ = std::max(deepest_, Steps(target));
        }
    }
    const CXmlDocument& doc() const { return *doc_; }
    // Whether the answer reaches below the top folder's sub-folders. One that does not may come from
    // a server that answered as for Depth: 1; its sub-folders would look empty.
    bool deeper() const { return deeper_; }
    // Whether `folder` lies at the deepest level of the answer. A server may answer Depth: infinity only
    // to a depth of its own (Tomcat: 3), so such a folder's entries may be missing, not absent.
    bool AtTheBottom(const WebAddress& folder) const { return Steps(folder) >= deepest_; }
    // The responses below `folder`, among them its entries; nullptr where the answer does not hold it.
    const std::vector<int32_t>* Below(const std::string& canonicalFolder) const {
        const auto it = children_.find(canonicalFolder);
        return it != children_.end() ? &it->second : nullptr;
    }

private:
    static size_t Steps(const WebAddress& address) {
        return static_cast<size_t>(
            std::count_if(address.segments.begin(), address.segments.end(), [](const std::string& s) { return !s.empty(); }));
    }

    std::unique_ptr<CXmlDocument> doc_;
    std::unordered_map<std::string, std::vector<int32_t>> children_;
    bool deeper_ = false;
    size_t deepest_ = 0;  // steps of the deepest address in the answer
};

class WebDavSource : public WebFolderSource {
public:
    WebDavSource(RowAccess access, FirstAnswer first) : WebFolderSource(std::move(access)), first_(std::move(first)) {}
    bool List(const std::u16string& folderText, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
              DownloadResult& failure) override {
        if (ListFromTree(folderText, fetcher, entries, failure)) return true;
        // A server that moved the folder answers for where it is now.
        WebAddress folder;
        std::unique_ptr<CXmlDocument> first = TakeFirstAnswer(folderText, failure);
        CXmlDocument fetched;
        if (first) {
            if (!ParseWebAddress(Utf16ToUtf8(folderText), folder)) return false;
            folder = AnsweredFolder(folder, failure.effectiveUrl);
        } else if (!FetchFolder(folderText, Propfind("1"), fetcher, fetched, folder, failure)) {
            return false;
        }
        const CXmlDocument& doc = first ? *first : fetched;
        if (failure.httpStatus != 207) {
            failure.ok = false;
            failure.error = "not a WebDAV folder (HTTP " + std::to_string(failure.httpStatus) + ")";
            return false;
        }
        return ReadMultistatus(doc, folder, fetcher, entries, failure);
    }

    // The first folder listed that has sub-folders: while the walk goes on with them, the whole tree is
    // asked for; the sub-folders asked for meanwhile cost nothing on the way.
    bool WantsWholeTree(const std::u16string&, const std::vector<FolderEntry>& entries) override {
        return std::any_of(entries.begin(), entries.end(),
                           [](const FolderEntry& e) { return e.kind == EntryKind::kFolder; }) &&
               !treeAsked_.exchange(true);
    }

    // Asks for the tree below `folderText` at once (Depth: infinity) and keeps the answer where it is
    // a complete multistatus. A refusal (403 from most servers), any other answer, or one over the
    // size limit leaves the walk to list folder by folder; the server is not asked that way again.
    void FetchWholeTree(const std::u16string& folderText, ListingFetcher& fetcher) override {
        auto doc = std::make_unique<CXmlDocument>();
        WebAddress folder;
        DownloadResult answer;
        // The connection the top folder came on is left to its sub-folders' listings.
        DownloadOptions options = Propfind("infinity");
        options.newConnection = true;
        if (!FetchFolder(folderText, std::move(options), fetcher, *doc, folder, answer) || answer.httpStatus != 207)
            return;
        // An incomplete answer holds no responses for the tree, and so nothing deeper either.
        auto tree = std::make_unique<TreeAnswer>(std::move(doc), folder);
        if (!tree->deeper()) return;
        tree_ = std::move(tree);
        treeReady_.store(tree_.get(), std::memory_order_release);
    }

private:

    // The folder's entries from the whole tree's answer, read as its own answer would be: false where
    // the tree does not hold the folder (it is then asked for).
    bool ListFromTree(const std::u16string& folderText, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
                      DownloadResult& result) const {
        const TreeAnswer* tree = treeReady_.load(std::memory_order_acquire);
        WebAddress folder;
        if (!tree || !ParseWebAddress(Utf16ToUtf8(folderText), folder) || !folder.IsFolder() ||
            tree->AtTheBottom(folder))
            return false;
        const std::vector<int32_t>* below = tree->Below(CanonicalFolder(folder.PathUrl()));
        if (!below) return false;
        for (int32_t response : *below) {
            if (!fetcher.RoomFor(entries.size())) break;
            ReadResponse(tree->doc(), response, folder, fetcher, entries);
        }
        DropRepeatedEntries(entries);
        result = DownloadResult();
        result.ok = true;
        result.httpStatus = 207;
        result.effectiveUrl = folder.PathUrl();
        return true;
    }

    // The first answer, once, for the folder it is for (several folders are listed at once).
    std::unique_ptr<CXmlDocument> TakeFirstAnswer(const std::u16string& folderText, DownloadResult& result) {
        std::lock_guard<std::mutex> lock(firstMutex_);
        if (!first_.doc || first_.folder != folderText) return nullptr;
        result = std::move(first_.result);
        return std::move(first_.doc);
    }

    std::mutex firstMutex_;
    FirstAnswer first_;
    std::atomic<bool> treeAsked_{false};
    // Made once, by the thread that fetched it; read by every listing thread once published, changed by none.
    std::unique_ptr<const TreeAnswer> tree_;
    std::atomic<const TreeAnswer*> treeReady_{nullptr};
};

}  // namespace

bool ReadMultistatus(const CXmlDocument& doc, const WebAddress& folder, ListingFetcher& fetcher,
                     std::vector<FolderEntry>& entries, DownloadResult& failure) {
    // A login page, an empty or a cut-off answer is no empty folder.
    const int32_t multistatus = CompleteMultistatus(doc);
    if (multistatus == 0) {
        failure.ok = false;
        failure.error = kNotAFolderListing;
        return false;
    }
    const std::vector<int32_t> responses = ChildrenNamed(doc, multistatus, u"response");
    // A folder that became a file since its parent was listed: servers that ignore the '/' at the end
    // (SabreDAV) answer for the file, which holds no entries but is no empty folder either.
    if (std::any_of(responses.begin(), responses.end(),
                    [&](int32_t response) { return AnswersAsAFile(doc, response, folder); })) {
        failure.ok = false;
        failure.error = "the address is a file, not a folder";
        return false;
    }
    for (int32_t response : responses) {
        if (!fetcher.RoomFor(entries.size())) break;
        ReadResponse(doc, response, folder, fetcher, entries);
    }
    DropRepeatedEntries(entries);
    return true;
}

std::unique_ptr<FolderSource> MakeWebDavSource(RowAccess access, FirstAnswer first) {
    access.sizeAskable = true;
    return std::make_unique<WebDavSource>(std::move(access), std::move(first));
}

DownloadResult ProbeWebDav(ListingFetcher& fetcher, const WebAddress& folder, const RowAccess& access,
                           FirstAnswer* first) {
    DownloadResult result = fetcher.Fetch(folder.PathUrl(), WithAccess(Propfind("1"), access));
    if (result.ok && result.httpStatus != 207) result.ok = false;
    if (result.ok && first != nullptr) {
        first->folder = Utf8ToUtf16(folder.PathUrl());
        first->result = result;
        first->doc = std::make_unique<CXmlDocument>();
        fetcher.Load(*first->doc);
    }
    return result;
}

int64_t AskFileSize(const std::string& address, const RowAccess& access, const CancelToken* cancel) {
    constexpr uint64_t kMaxAnswer = 64 * 1024;  // one response of a few properties
    const std::string path = CreatePrivateFile(PrivateWorkDirectory(), "quennet-size-", ".xml");
    if (path.empty()) return kUnknownSize;
    ListingLimits limits;
    limits.maxListingBytes = kMaxAnswer;
    ListingFetcher fetcher(Utf8ToUtf16(path), limits, cancel);
    CXmlDocument doc;
    const DownloadResult result = fetcher.Fetch(address, WithAccess(Propfind("0"), access), doc);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    const int32_t multistatus = result.ok && result.httpStatus == 207 ? CompleteMultistatus(doc) : 0;
    const std::vector<int32_t> responses =
        multistatus != 0 ? ChildrenNamed(doc, multistatus, u"response") : std::vector<int32_t>();
    // Depth 0 answers for the file alone; anything else is no answer about it.
    if (responses.size() != 1) return kUnknownSize;
    const int32_t resourceType = FirstDescendantNamed(doc, responses.front(), u"resourcetype");
    if (resourceType != 0 && FirstDescendantNamed(doc, resourceType, u"collection") != 0) return kUnknownSize;
    const int32_t length = FirstDescendantNamed(doc, responses.front(), u"getcontentlength");
    return length != 0 ? ParseByteCount(TrimmedText(doc, length)) : kUnknownSize;
}

}  // namespace quennet
