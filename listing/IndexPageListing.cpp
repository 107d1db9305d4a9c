#include "IndexPageListing.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "BucketListing.h"
#include "JsonIndex.h"
#include "MarkupReading.h"
#include "ServerTime.h"
#include "Utf8.h"
#include "WebFolderSource.h"

namespace quennet {
namespace {

// What a page's link says of its target beyond its address.
struct LinkEntry {
    EntryReference reference;
    bool folderHint = false;  // the page marks it as a folder (a class, an icon, a size of "-")
    int64_t size = kUnknownSize;
};

std::u16string Lower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// A class, an icon's name or its text that speaks of a folder: "folder",
// "icon-dir", "[DIR]", "/icons/directory.png"; not "direction".
bool NamesFolder(const std::u16string& text) {
    const std::u16string lower = Lower(text);
    for (size_t at = 0; at < lower.size();) {
        size_t end = at;
        while (end < lower.size() && ((lower[end] >= u'a' && lower[end] <= u'z') || (lower[end] >= u'0' && lower[end] <= u'9')))
            ++end;
        const std::u16string_view word(lower.data() + at, end - at);
        if (word == u"dir" || word == u"dirs" || word == u"directory" || word.find(u"folder") != std::u16string_view::npos)
            return true;
        at = end + 1;
    }
    return false;
}

// Links in a script, a style, the title or a text area are no entries.
bool InsideText(const CXmlDocument& doc, int32_t link) {
    return EnclosingNamed(doc, link, {u"script", u"style", u"title", u"textarea", u"template"}, 1000) != 0;
}

// A folder the page marks as one: the link's or its row's class, an icon
// of the row, or a size cell of "-".
bool MarkedAsFolder(const CXmlDocument& doc, int32_t link) {
    std::u16string value;
    if (AttributeValue(doc, link, u"class", value, true) && NamesFolder(value)) return true;
    const int32_t row = EnclosingNamed(doc, link, {u"tr", u"li"}, 3);
    if (row == 0) return false;
    if (AttributeValue(doc, row, u"class", value, true) && NamesFolder(value)) return true;
    // A picture's file tells what it shows; its alt text, or a size of "-", only where the row
    // has none: yaws gives the zip of a folder the picture compressed.gif, alt "[DIR]" and size "-".
    bool pictured = false, dashedSize = false;
    for (int32_t slot = row + 1; slot < doc.nextFreeSlot() && doc.record(slot).start < doc.record(row).start +
                                                                                          doc.record(row).length;
         ++slot) {
        if (HasLocalName(doc, slot, u"img", true) || HasLocalName(doc, slot, u"svg", true) ||
            HasLocalName(doc, slot, u"i", true) || HasLocalName(doc, slot, u"span", true)) {
            const bool picture = AttributeValue(doc, slot, u"src", value, true);
            pictured = pictured || picture;
            if (picture ? NamesFolder(value) : AttributeValue(doc, slot, u"alt", value, true) && NamesFolder(value))
                return true;
            if (AttributeValue(doc, slot, u"class", value, true) && NamesFolder(value)) return true;
        } else if (HasLocalName(doc, slot, u"td", true) && TrimmedText(doc, slot) == u"-") {
            dashedSize = true;
        }
    }
    return dashedSize && !pictured;
}

// `name` decoded (bytes as the server meant them), `segment` as it is asked for.
void Add(const WebAddress& folder, const std::string& name, const std::string& segment, bool isFolder,
         int64_t size, std::vector<FolderEntry>& entries, int64_t time = kUnknownTime) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
    FolderEntry entry;
    entry.name = Utf8ToUtf16(name);
    entry.kind = isFolder ? EntryKind::kFolder : IsPictureName(entry.name) ? EntryKind::kPicture : EntryKind::kDocument;
    entry.size = isFolder ? kUnknownSize : size;
    entry.time = isFolder ? kUnknownTime : time;
    entry.address = Utf8ToUtf16(folder.ChildSegment(segment, isFolder).PathUrl());
    entries.push_back(std::move(entry));
}

// The text of a link or its title as the name it spells: a '/' at its end
// left out, bytes that are no UTF-8 as the page held them.
std::string SpelledName(std::u16string shown) {
    if (!shown.empty() && shown.back() == u'/') shown.pop_back();
    return Utf16ToUtf8Escaped(shown);
}

bool IsUtf8(const std::string& bytes) { return Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes; }

// The text as one byte a character, where every character fits one (Latin-1).
bool AsLatin1(const std::u16string& shown, std::string& bytes) {
    bytes.clear();
    for (char16_t c : shown) {
        if (c > 0xFF) return false;
        bytes.push_back(static_cast<char>(c));
    }
    return true;
}

// A reference whose every '%' is one of its characters, as a server that
// does not encode its links means it.
std::string Literally(const std::string& reference) {
    std::string literal;
    for (char c : reference) literal += c == '%' ? std::string("%25") : std::string(1, c);
    return literal;
}

// A link is an entry when it leads to a name directly below the folder,
// on the same origin, without a query (Apache's sorting links) or a
// fragment. A server that does not encode its links may write '?', '#'
// or '%' into a name: where the link's text or title is the name read
// literally, that is what it means. One that escapes names in Latin-1
// (yaws) shows them right in the text or title: that is the name, the
// link stays what is asked for.
bool ReadLink(const CXmlDocument& doc, int32_t link, const WebAddress& folder, EntryReference& reference,
              bool& slashedLinks) {
    std::u16string href;
    if (!AttributeValue(doc, link, u"href", href, true) || href.empty()) return false;
    // Bytes that are no UTF-8 (weborf writes them raw) are asked for as they are.
    const std::string hrefBytes = Utf16ToUtf8Escaped(href);
    std::u16string title;
    AttributeValue(doc, link, u"title", title, true);
    const std::u16string shown[] = {TrimmedText(doc, link), title};
    auto spelled = [&shown](const std::string& name) {
        return std::any_of(std::begin(shown), std::end(shown),
                           [&name](const std::u16string& text) { return !text.empty() && SpelledName(text) == name; });
    };

    WebAddress target;
    EntryReference asLink;
    bool linkBelow = false;
    if (href.find_first_of(u"?#") == std::u16string::npos && ResolveReference(folder, hrefBytes, target)) {
        // What the page writes tells its way, not where "." or ".." lead.
        if (target.Origin() == folder.Origin() && href.back() == u'/') slashedLinks = true;
        linkBelow = EntryBelow(folder, target, asLink);  // not the parent, the folder itself, or elsewhere
    }
    if (linkBelow && spelled(asLink.name)) {
        reference = asLink;
        return true;
    }
    // Read literally: '?' and '#' part of the path, then '%' too.
    for (const std::string& candidate : {hrefBytes, Literally(hrefBytes)}) {
        EntryReference read;
        if (ResolveReference(folder, candidate, target, ReferenceKind::kPathOnly) &&
            EntryBelow(folder, target, read) && spelled(read.name)) {
            reference = read;
            return true;
        }
    }
    if (!linkBelow) return false;
    reference = asLink;
    if (IsUtf8(asLink.name)) return true;
    for (std::u16string text : shown) {
        if (!text.empty() && text.back() == u'/') text.pop_back();
        std::string bytes;
        if (AsLatin1(text, bytes) && bytes == asLink.name) {
            reference.name = Utf16ToUtf8(text);
            break;
        }
    }
    return true;
}

bool ReadJson(const WebAddress& folder, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
              DownloadResult& failure) {
    std::string bytes;
    const bool read = fetcher.ReadBytes(bytes);
    if (!read || !ReadJsonIndex(bytes, [&](const JsonIndexEntry& item) {
            Add(folder, item.name, EncodePathSegment(item.name), item.folder,
                ParseByteCount(Utf8ToUtf16(item.size)), entries, ParseHttpDate(item.mtime));
            return fetcher.RoomFor(entries.size());
        })) {
        failure.ok = false;
        failure.error = kNotAFolderListing;
        return false;
    }
    DropRepeatedEntries(entries);
    return true;
}


// nginx and micro_httpd write each entry of a <pre> as a line: the link,
// its date and time, then its size in bytes. A rounded size ("1.2K"), "-"
// or anything else after the time stays unknown.
int64_t SizeAfterLink(const CXmlDocument& doc, int32_t link) {
    const ElementRecord& record = doc.record(link);
    if (record.has(kUnended) || EnclosingNamed(doc, link, {u"pre"}, 2) == 0) return kUnknownSize;
    const std::u16string& text = doc.docText();
    const size_t from = static_cast<size_t>(record.start) + static_cast<size_t>(record.length);
    const size_t to = std::min(text.find_first_of(u"\r\n<", from), text.size());
    std::vector<std::u16string> words;
    for (size_t at = from; at < to;) {
        while (at < to && (text[at] == u' ' || text[at] == u'\t')) ++at;
        size_t end = at;
        while (end < to && text[end] != u' ' && text[end] != u'\t') ++end;
        if (end > at) words.emplace_back(text, at, end - at);
        at = end;
    }
    if (words.size() < 2 || words[words.size() - 2].find(u':') == std::u16string::npos) return kUnknownSize;
    return ParseByteCount(words.back());
}

// The links of an HTML page that lead to names directly below the
// folder. A page that links its folders without a '/' at their end
// either marks them or leaves it to the server to tell.
// The page is let go once its links are read: a page of a million
// links must not be held beside the entries made from them.
void ReadLinks(std::unique_ptr<CXmlDocument>& page, const WebAddress& folder, ListingFetcher& fetcher,
               const FolderQuestion& asksAFolder, std::vector<FolderEntry>& entries) {
    std::vector<LinkEntry> links;
    bool slashedLinks = false;  // the page writes folders with a '/' at their end
    {
        const CXmlDocument& doc = *page;
        // python's http.server ends every folder's link with '/', and a
        // folder of files alone shows no such link: its title tells.
        for (int32_t title : AllNamed(doc, u"title", true))
            if (TrimmedText(doc, title).rfind(u"Directory listing for ", 0) == 0) slashedLinks = true;
        for (int32_t link : AllNamed(doc, u"a", true)) {
            if (InsideText(doc, link)) continue;
            LinkEntry entry;
            if (!ReadLink(doc, link, folder, entry.reference, slashedLinks)) continue;
            entry.folderHint = !entry.reference.slash && MarkedAsFolder(doc, link);
            entry.size = SizeAfterLink(doc, link);
            links.push_back(std::move(entry));
            if (!fetcher.RoomFor(links.size())) break;
        }
    }
    page.reset();
    entries.reserve(links.size());
    for (LinkEntry& link : links) {
        bool isFolder = link.reference.slash || link.folderHint;
        if (!isFolder && !slashedLinks) isFolder = asksAFolder(folder, link.reference);
        if (fetcher.cancelled()) return;
        Add(folder, link.reference.name, link.reference.segment, isFolder, link.size, entries);
    }
}

class IndexPageSource : public WebFolderSource {
public:
    bool List(const std::u16string& folderText, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
              DownloadResult& failure) override {
        if (FolderSource* bucket = bucket_.load(std::memory_order_acquire))
            return bucket->List(folderText, fetcher, entries, failure);
        // Only the folder pasted can turn out to be a bucket; it is listed before any other.
        const bool first = !firstListed_.exchange(true);
        // "dir" is answered with a redirect to "dir/": links are relative to where it led.
        WebAddress folder;
        if (!FetchFolder(folderText, DownloadOptions(), fetcher, folder, failure)) {
            if (first && MayBeBucketError(failure) && BecomeBucket(folderText, fetcher, failure))
                return bucket_.load()->List(folderText, fetcher, entries, failure);
            // A page whose connection closed before its Content-Length is cut off, as one that
            // lacks its end; one that trickles says so.
            if (failure.httpStatus >= 200 && failure.httpStatus <= 299 && failure.sizeAnnounced &&
                failure.bytes < failure.expectedBytes && !failure.tooLarge && !fetcher.cancelled() &&
                failure.error.rfind("too slow", 0) != 0)
                failure.error = kNotAFolderListing;
            return false;
        }
        const bool listed = ReadIndexAnswer(folder, fetcher,
                                            [this, &fetcher](const WebAddress& at, const EntryReference& reference) {
                                                return RedirectsToFolder(at, reference, fetcher);
                                            },
                                            entries, failure);
        // A folder marker answers a GET of the prefix with its own (empty) body.
        if (!listed && first && (failure.error == kBucketListing || failure.error == kNotAFolderListing) &&
            BecomeBucket(folderText, fetcher, failure))
            return bucket_.load()->List(folderText, fetcher, entries, failure);
        return listed;
    }

    // Once a bucket, the walk's folders are the bucket's.
    std::u16string FolderKey(const std::u16string& folder) const override {
        const FolderSource* bucket = bucket_.load(std::memory_order_acquire);
        return bucket ? bucket->FolderKey(folder) : WebFolderSource::FolderKey(folder);
    }
    RowAccess Access() const override {
        const FolderSource* bucket = bucket_.load(std::memory_order_acquire);
        return bucket ? bucket->Access() : WebFolderSource::Access();
    }
    bool TakesCredentials() const override { return bucket_.load(std::memory_order_acquire) == nullptr; }

private:
    // The folder answered as a bucket does (its listing, or an S3 error): from now on the bucket
    // behind it is the source. False, `failure` kept or saying that the bucket refuses to be
    // listed, where none answers.
    bool BecomeBucket(const std::u16string& folderText, ListingFetcher& fetcher, DownloadResult& failure) {
        WebAddress folder;
        if (!ParseWebAddress(Utf16ToUtf8(folderText), folder)) return false;
        std::unique_ptr<FolderSource> bucket = FindBucketAt(folder, fetcher, failure);
        if (!bucket) return false;
        bucketOwner_ = std::move(bucket);
        bucket_.store(bucketOwner_.get(), std::memory_order_release);
        return true;
    }

    // Asks the server whether a link without a '/' at its end is a folder:
    // it then redirects to the same path with the '/'. The folder's address
    // is made from the link, not from the answer's Location, which some
    // servers send unencoded.
    bool RedirectsToFolder(const WebAddress& folder, const EntryReference& reference, ListingFetcher& fetcher) {
        const WebAddress file = folder.ChildSegment(reference.segment, false);
        DownloadOptions options = WithAccess(DownloadOptions(), Access());
        // A server that refuses HEAD (micro_httpd: 501) tells the same to a GET whose body is not read.
        options.headAsGet = headRefused_.load();
        DownloadResult head = fetcher.Head(file.PathUrl(), options);
        if (!options.headAsGet && (head.httpStatus == 405 || head.httpStatus == 501)) {
            headRefused_.store(true);
            options.headAsGet = true;
            head = fetcher.Head(file.PathUrl(), options);
        }
        if (head.httpStatus < 300 || head.httpStatus > 399 || head.location.empty()) return false;
        // Read as a link, with '?' and '#' part of the path, and with '%' too (mini_httpd and
        // micro_httpd write "folder%41" unencoded into the Location).
        const std::string literal = Literally(head.location);
        const std::pair<const std::string*, ReferenceKind> readings[] = {
            {&head.location, ReferenceKind::kLink}, {&head.location, ReferenceKind::kPathOnly},
            {&literal, ReferenceKind::kPathOnly}};
        for (const auto& [location, kind] : readings) {
            WebAddress target;
            if (ResolveReference(file, *location, target, kind) && target.IsFolder() && SameFolder(file, target))
                return true;
        }
        return false;
    }

    std::atomic<bool> headRefused_{false};  // several folders are listed at once
    std::atomic<bool> firstListed_{false};
    std::unique_ptr<FolderSource> bucketOwner_;  // set once, while the first folder is listed alone
    std::atomic<FolderSource*> bucket_{nullptr};
};

}  // namespace

std::unique_ptr<FolderSource> MakeIndexPageSource() { return std::make_unique<IndexPageSource>(); }

namespace {

bool Fail(DownloadResult& failure, const char* reason) {
    failure.ok = false;
    failure.error = reason;
    return false;
}

// Whether a page holds its end: its html element closed, or, in a page
// without one, its last element closed and nothing after it.
bool EndsItsDocument(const CXmlDocument& doc) {
    bool htmlSeen = false;
    for (int32_t html : AllNamed(doc, u"html", true)) {
        if (!doc.record(html).has(kUnended)) return true;
        htmlSeen = true;
    }
    if (htmlSeen) return false;
    const std::u16string& text = doc.docText();
    const size_t last = text.find_last_not_of(u" \t\r\n");
    if (last == std::u16string::npos || text[last] != u'>') return false;
    int32_t top = doc.record(0).firstChild;
    if (top == 0) return false;
    while (doc.record(top).nextSibling != 0) top = doc.record(top).nextSibling;
    return !doc.record(top).has(kUnended);
}

bool HasPasswordField(const CXmlDocument& doc) {
    std::u16string type;
    for (int32_t input : AllNamed(doc, u"input", true))
        if (AttributeValue(doc, input, u"type", type, true) && Lower(type) == u"password") return true;
    return false;
}

}  // namespace

bool ReadIndexAnswer(const WebAddress& folder, ListingFetcher& fetcher, const FolderQuestion& asksAFolder,
                     std::vector<FolderEntry>& entries, DownloadResult& failure) {
    // An answer that is no listing must not pass for an empty folder: an empty one, one cut off
    // (without a Content-Length, and without the end of its document), a login form.
    std::string head;
    fetcher.ReadBytes(head, 512);
    const size_t first = head.find_first_not_of(" \t\r\n");
    if (first == std::string::npos && head.size() < 512) return Fail(failure, kNotAFolderListing);
    const bool json = failure.contentType.find("json") != std::string::npos ||
                      (first != std::string::npos && head.compare(first, 1, "[") == 0) ||
                      head.compare(0, 4, "\xEF\xBB\xBF[") == 0;
    if (json) return ReadJson(folder, fetcher, entries, failure);
    auto doc = std::make_unique<CXmlDocument>();
    fetcher.Load(*doc);
    if (!ChildrenNamed(*doc, 0, u"ListBucketResult").empty()) return Fail(failure, kBucketListing);
    std::vector<int32_t> lists = ChildrenNamed(*doc, 0, u"list");
    if (lists.empty()) {
        if (!failure.sizeAnnounced && !EndsItsDocument(*doc)) return Fail(failure, kNotAFolderListing);
        const bool loginForm = HasPasswordField(*doc);
        // A page read as UTF-8 whose links hold bytes that are not (weborf writes names as they
        // are on disk): read again with those bytes kept, so that they reach the request unchanged.
        std::string bytes;
        if (doc->docText().find(u'\xFFFD') != std::u16string::npos && fetcher.ReadBytes(bytes) &&
            Utf8ToUtf16(bytes) == doc->docText())
            doc->SetText(Utf8ToUtf16Escaped(bytes));
        ReadLinks(doc, folder, fetcher, asksAFolder, entries);
        if (entries.empty() && loginForm && !fetcher.cancelled()) return Fail(failure, kNotAFolderListing);
    } else {
        if (doc->record(lists.front()).has(kUnended)) return Fail(failure, kNotAFolderListing);
        // nginx writes names as they are on disk, UTF-8 or not; the
        // bytes of one that is not must reach the request unchanged.
        std::string bytes;
        if (doc->docText().find(u'\xFFFD') != std::u16string::npos && fetcher.ReadBytes(bytes)) {
            doc->SetText(Utf8ToUtf16Escaped(bytes));
            lists = ChildrenNamed(*doc, 0, u"list");
            if (lists.empty()) return true;
        }
        // nginx's xml: <list><directory>name</directory><file size="12">name</file></list>
        for (int32_t child = doc->record(lists.front()).firstChild; child != 0 && fetcher.RoomFor(entries.size());
             child = doc->record(child).nextSibling) {
            std::u16string size, mtime;
            AttributeValue(*doc, child, u"size", size);
            AttributeValue(*doc, child, u"mtime", mtime);
            const std::string name = Utf16ToUtf8Escaped(doc->GetElementText(child));
            Add(folder, name, EncodePathSegment(name), HasLocalName(*doc, child, u"directory"),
                ParseByteCount(size), entries, ParseIsoTime(Utf16ToUtf8(mtime)));
        }
    }
    DropRepeatedEntries(entries);
    return true;
}

}  // namespace quennet
