#include "ServiceListing.h"

#include "FolderListing.h"
#include "ServiceAddress.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {
namespace {

bool IsBlank(const std::u16string& text) {
    for (char16_t c : text)
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
    return true;
}

class ServiceSource : public FolderSource {
public:
    explicit ServiceSource(std::u16string base) : base_(std::move(base)) {}

    bool List(const std::u16string& resid, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
              DownloadResult& failure) override {
        CXmlDocument doc;
        failure = fetcher.Fetch(Utf16ToUtf8(ItemsAddress(base_, resid)), DownloadOptions(), doc);
        if (!failure.ok) return false;
        for (const auto& [element, kind] : {std::pair{u"Document", EntryKind::kDocument},
                                            std::pair{u"Photo", EntryKind::kPicture},
                                            std::pair{u"Folder", EntryKind::kFolder}})
            ReadItems(doc, element, kind, fetcher, entries);
        return true;
    }

    // The same folder may be written with escapes or without: "F00D%217" is "F00D!7".
    std::u16string FolderKey(const std::u16string& resid) const override {
        return Utf8ToUtf16(PercentDecode(Utf16ToUtf8(resid)));
    }

    RowAccess Access() const override { return RowAccess(); }

private:
    // The items of one kind in document order; an item without a resource
    // id is no entry: broken listings (cut off, unclosed) produce such
    // items, and requesting the bare items address would list or download
    // something else.
    void ReadItems(CXmlDocument& doc, const char16_t* element, EntryKind kind, ListingFetcher& fetcher,
                   std::vector<FolderEntry>& entries) const {
        doc.RewindLevel();
        doc.FindChildElement(u"Items");
        doc.EnterElement();
        while (doc.FindChildElement(element)) {
            doc.EnterElement();
            doc.FindChildElement(u"ResourceID");
            const std::u16string resid = doc.GetChildText();
            // Without a name after the id the child stays on ResourceID, whose text is then the name.
            doc.FindChildElement(u"RelationshipName");
            FolderEntry entry;
            entry.kind = kind;
            entry.name = doc.GetChildText();
            // The size may stand anywhere in the item: search it from the item's start.
            doc.LeaveElement();
            doc.EnterElement();
            if (doc.FindChildElement(u"Size")) entry.size = ParseByteCount(doc.GetChildText());
            doc.LeaveElement();
            if (IsBlank(resid)) {
                fetcher.SkipItem();
                continue;
            }
            entry.address = kind == EntryKind::kFolder ? resid : ItemsAddress(base_, resid);
            entries.push_back(std::move(entry));
        }
        doc.LeaveElement();
    }

    std::u16string base_;
};

}  // namespace

std::unique_ptr<FolderSource> MakeServiceSource(std::u16string serviceBase) {
    return std::make_unique<ServiceSource>(std::move(serviceBase));
}

}  // namespace quennet
