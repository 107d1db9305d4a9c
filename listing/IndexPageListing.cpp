#include "IndexPageListing.h"

#include <map>
#include <set>

#include "MarkupReading.h"
#include "Utf8.h"
#include "WebFolderSource.h"

namespace quennet {
namespace {

// The flat objects of a JSON array, as nginx's autoindex writes them:
// [{"name":"a b","type":"file","size":12}, ...]. Values become text.
class JsonObjects {
public:
    explicit JsonObjects(const std::u16string& text) : text_(text) {}

    bool Read(std::vector<std::map<std::u16string, std::u16string>>& objects) {
        if (!Expect(u'[')) return false;
        if (Peek() == u']') return true;
        for (;;) {
            std::map<std::u16string, std::u16string> object;
            if (!Expect(u'{')) return false;
            while (Peek() != u'}') {
                std::u16string key, value;
                if (!String(key) || !Expect(u':') || !Value(value)) return false;
                object[key] = value;
                if (Peek() == u',') ++at_;
            }
            ++at_;
            objects.push_back(std::move(object));
            if (Peek() == u',') {
                ++at_;
                continue;
            }
            return Expect(u']');
        }
    }

private:
    char16_t Peek() {
        while (at_ < text_.size() && (text_[at_] == u' ' || text_[at_] == u'\n' || text_[at_] == u'\r' || text_[at_] == u'\t'))
            ++at_;
        return at_ < text_.size() ? text_[at_] : 0;
    }
    bool Expect(char16_t c) {
        if (Peek() != c) return false;
        ++at_;
        return true;
    }
    static int Hex(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }
    bool String(std::u16string& out) {
        if (!Expect(u'"')) return false;
        while (at_ < text_.size() && text_[at_] != u'"') {
            char16_t c = text_[at_++];
            if (c == u'\\' && at_ < text_.size()) {
                const char16_t e = text_[at_++];
                switch (e) {
                    case u'n': c = u'\n'; break;
                    case u't': c = u'\t'; break;
                    case u'r': c = u'\r'; break;
                    case u'b': c = u'\b'; break;
                    case u'f': c = u'\f'; break;
                    case u'u': {
                        if (at_ + 4 > text_.size()) return false;
                        int v = 0;
                        for (int k = 0; k < 4; ++k) {
                            const int h = Hex(text_[at_++]);
                            if (h < 0) return false;
                            v = v * 16 + h;
                        }
                        c = static_cast<char16_t>(v);  // surrogate pairs come as two escapes
                        break;
                    }
                    default: c = e;
                }
            }
            out.push_back(c);
        }
        return Expect(u'"');
    }
    bool Value(std::u16string& out) {
        if (Peek() == u'"') return String(out);
        while (at_ < text_.size() && text_[at_] != u',' && text_[at_] != u'}' && text_[at_] != u']')
            out.push_back(text_[at_++]);
        while (!out.empty() && (out.back() == u' ' || out.back() == u'\n' || out.back() == u'\r')) out.pop_back();
        return !out.empty();
    }

    const std::u16string& text_;
    size_t at_ = 0;
};

class IndexPageSource : public WebFolderSource {
public:
    bool List(const std::u16string& folderText, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
              DownloadResult& failure) override {
        // "dir" is answered with a redirect to "dir/": links are relative to where it led.
        WebAddress folder;
        CXmlDocument doc;
        if (!FetchFolder(folderText, DownloadOptions(), fetcher, doc, folder, failure)) return false;
        seen_.clear();

        const std::u16string& text = doc.docText();
        const size_t first = text.find_first_not_of(u" \t\r\n\uFEFF");
        std::vector<std::map<std::u16string, std::u16string>> objects;
        if (first != std::u16string::npos && text[first] == u'[') {
            if (!JsonObjects(text).Read(objects)) return true;  // not a listing: no entries
            for (auto& object : objects)
                Add(folder, object[u"name"], object[u"type"] == u"directory", ParseByteCount(object[u"size"]), entries);
        } else if (!ChildrenNamed(doc, 0, u"list").empty()) {
            // nginx's xml: <list><directory>name</directory><file size="12">name</file></list>
            const int32_t list = ChildrenNamed(doc, 0, u"list").front();
            for (int32_t child = doc.record(list).firstChild; child != 0; child = doc.record(child).nextSibling) {
                std::u16string size;
                AttributeValue(doc, child, u"size", size);
                Add(folder, doc.GetElementText(child), HasLocalName(doc, child, u"directory"), ParseByteCount(size), entries);
            }
        } else {
            for (int32_t link : AllNamed(doc, u"a", true)) ReadLink(doc, link, folder, entries);
        }
        return true;
    }

private:
    void Add(const WebAddress& folder, const std::u16string& name, bool isFolder, int64_t size,
             std::vector<FolderEntry>& entries) {
        if (name.empty() || name == u"." || name == u".." || name.find(u'/') != std::u16string::npos) return;
        if (!seen_.insert(name + (isFolder ? u"/" : u"")).second) return;
        FolderEntry entry;
        entry.name = name;
        entry.kind = isFolder ? EntryKind::kFolder : IsPictureName(name) ? EntryKind::kPicture : EntryKind::kDocument;
        entry.size = isFolder ? kUnknownSize : size;
        entry.address = Utf8ToUtf16(folder.Child(Utf16ToUtf8(name), isFolder).PathUrl());
        entries.push_back(std::move(entry));
    }

    // A link is an entry when it leads to a name directly below the folder,
    // on the same origin, without a query (Apache's sorting links) or a
    // fragment.
    void ReadLink(const CXmlDocument& doc, int32_t link, const WebAddress& folder, std::vector<FolderEntry>& entries) {
        std::u16string href;
        if (!AttributeValue(doc, link, u"href", href) || href.empty()) return;
        if (href.find_first_of(u"?#") != std::u16string::npos) return;
        WebAddress target;
        std::string name;
        bool slash = false;
        if (!ResolveReference(folder, Utf16ToUtf8(href), target) || !EntryBelow(folder, target, name, slash))
            return;  // the parent, the folder itself, or elsewhere
        Add(folder, Utf8ToUtf16(name), slash, kUnknownSize, entries);
    }

    std::set<std::u16string> seen_;  // names of the folder being read: a fancy index links each twice
};

}  // namespace

std::unique_ptr<FolderSource> MakeIndexPageSource() { return std::make_unique<IndexPageSource>(); }

}  // namespace quennet
