#include "FolderListing.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Resid.h"
#include "ServiceAddress.h"
#include "UrlDownload.h"
#include "Utf8.h"
#include "XmlDocument.h"

namespace quennet {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr char16_t kNoConnection[] = u"Wrong resid/URL or can not connect to internrt.";
constexpr char16_t kListingTooLarge[] = u"The listing of a folder is too large and was not read.";
constexpr char16_t kTreeTooLarge[] = u"The folder tree is too large: the list holds what was found before the limit.";

struct Item {
    std::u16string resid;
    std::u16string name;
    int64_t size = kUnknownSize;
};

// A size as the listing writes it: decimal digits, perhaps with blanks around.
int64_t ParseSize(const std::u16string& text) {
    int64_t value = 0;
    bool digits = false;
    for (char16_t c : text) {
        if (c >= u'0' && c <= u'9') {
            if (value > (INT64_MAX - 9) / 10) return kUnknownSize;
            value = value * 10 + (c - u'0');
            digits = true;
        } else if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') {
            return kUnknownSize;
        }
    }
    return digits ? value : kUnknownSize;
}

bool IsBlank(const std::u16string& text) {
    for (char16_t c : text)
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
    return true;
}

// The same folder may be written with escapes or without: "F00D%217" is "F00D!7".
std::u16string FolderKey(const std::u16string& resid) {
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    std::string bytes;
    const std::string raw = Utf16ToUtf8(resid);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex(static_cast<unsigned char>(raw[i + 1])) >= 0 &&
            hex(static_cast<unsigned char>(raw[i + 2])) >= 0) {
            bytes.push_back(static_cast<char>(hex(static_cast<unsigned char>(raw[i + 1])) * 16 +
                                              hex(static_cast<unsigned char>(raw[i + 2]))));
            i += 2;
        } else {
            bytes.push_back(raw[i]);
        }
    }
    return Utf8ToUtf16(bytes);
}

// Ends a listing transfer once the front end asks to stop.
class CancelWatch : public TransferObserver {
public:
    explicit CancelWatch(const std::function<bool()>& isCancelled) : isCancelled_(isCancelled) {}
    int32_t OnProgress(uint64_t, uint64_t) override { return isCancelled_ && isCancelled_() ? kAbortTransfer : 0; }

private:
    const std::function<bool()>& isCancelled_;
};

class FolderWalk {
public:
    explicit FolderWalk(ListingContext& context) : context_(context) {}

    void List(const std::u16string& resid, const std::u16string& prefix, int depth);

private:
    // The items of one kind ("Document", "Photo" or "Folder") in document
    // order; an item without a resource id is no item.
    std::vector<Item> ReadItems(CXmlDocument& doc, const char16_t* kind);
    bool Fetch(const std::u16string& resid);
    bool Stopped() const {
        return context_.report.limitReached || context_.report.cancelled;
    }
    void Problem(const std::u16string& address, const std::string& reason) {
        if (context_.report.problems.size() < kMaxReportedProblems)
            context_.report.problems.push_back(address + u": " + Utf8ToUtf16(reason));
    }

    ListingContext& context_;
    std::unordered_set<std::u16string> listed_;  // folder keys, each listed once
};

std::vector<Item> FolderWalk::ReadItems(CXmlDocument& doc, const char16_t* kind) {
    std::vector<Item> items;
    doc.RewindLevel();
    doc.FindChildElement(u"Items");
    doc.EnterElement();
    while (doc.FindChildElement(kind)) {
        doc.EnterElement();
        Item item;
        doc.FindChildElement(u"ResourceID");
        item.resid = doc.GetChildText();
        // Without a name after the id the child stays on ResourceID, whose text is then the name.
        doc.FindChildElement(u"RelationshipName");
        item.name = doc.GetChildText();
        // The size may stand anywhere in the item: search it from the item's start.
        doc.LeaveElement();
        doc.EnterElement();
        if (doc.FindChildElement(u"Size")) item.size = ParseSize(doc.GetChildText());
        doc.LeaveElement();
        // Broken listings (cut off, unclosed) produce such items; requesting
        // the bare items address would list or download something else.
        if (IsBlank(item.resid)) {
            ++context_.report.itemsSkipped;
            continue;
        }
        items.push_back(std::move(item));
    }
    doc.LeaveElement();
    return items;
}

bool FolderWalk::Fetch(const std::u16string& resid) {
    const std::u16string address = ItemsAddress(context_.serviceBase, resid);
    CancelWatch watch(context_.isCancelled);
    DownloadOptions options;
    options.maxBytes = context_.limits.maxListingBytes;
    const DownloadResult fetched =
        DownloadUrlToFile(Utf16ToUtf8(address), Utf16ToUtf8(context_.listingFile), &watch, options);
    if (fetched.ok) return true;
    if (context_.isCancelled && context_.isCancelled()) {
        context_.report.cancelled = true;
        return false;
    }
    ++context_.report.foldersFailed;
    Problem(address, fetched.error);
    const bool tooLarge = fetched.error.find("larger than") != std::string::npos;
    context_.prompts.ShowMessage(context_.translate(tooLarge ? kListingTooLarge : kNoConnection));
    return false;
}

void FolderWalk::List(const std::u16string& resid, const std::u16string& prefix, int depth) {
    if (Stopped()) return;
    if (context_.isCancelled && context_.isCancelled()) {
        context_.report.cancelled = true;
        return;
    }
    // Folders may share sub-folders or form loops: each is listed once.
    if (!listed_.insert(FolderKey(resid)).second) return;
    if (static_cast<int32_t>(listed_.size()) > context_.limits.maxFolders) {
        context_.report.limitReached = true;
        return;
    }
    if (!Fetch(resid)) return;
    CXmlDocument doc;
    doc.LoadFile(context_.listingFile);  // a listing that cannot be read simply has no items

    for (const char16_t* kind : {u"Document", u"Photo"}) {
        for (const Item& item : ReadItems(doc, kind)) {
            if (context_.table.rowCount() >= context_.limits.maxRows) {
                context_.report.limitReached = true;
                return;
            }
            const std::u16string name = SafeName(item.name);
            const std::u16string path = prefix + name;
            const int32_t row = context_.table.Append(ItemsAddress(context_.serviceBase, item.resid), path, item.size);
            context_.list.AppendRow();
            context_.list.SetCellText(row, kColumnName, path);
            context_.list.SetCellText(row, kColumnType, FileTypeFromName(name, context_.translate));
        }
    }
    for (const Item& item : ReadItems(doc, u"Folder")) {
        if (Stopped()) return;
        if (depth + 1 >= context_.limits.maxDepth) {
            ++context_.report.foldersFailed;
            Problem(ItemsAddress(context_.serviceBase, item.resid), "nested too deep");
            continue;
        }
        List(item.resid, prefix + SafeName(item.name) + kSeparator, depth + 1);
    }
}

}  // namespace

std::u16string FileTypeFromName(const std::u16string& name, const Translator& translate) {
    const size_t dot = name.rfind(u'.');
    const std::u16string type = dot == std::u16string::npos ? name : name.substr(dot + 1);
    if (type.empty() || type.size() > 7) return translate(u"Unknown");
    return type;
}

void ListFolder(ListingContext& context, const std::u16string& resid, const std::u16string& prefix) {
    FolderWalk walk(context);
    walk.List(resid, prefix, 0);
    if (context.report.limitReached) context.prompts.ShowMessage(context.translate(kTreeTooLarge));
}

void OnBnClickedGetFileList(ListingContext& context, const std::u16string& residText) {
    if (!context.stopFlag.IsRaised() &&
        (context.table.CountInState(kWaiting) > 0 || context.table.CountInState(kDownloading) > 0)) {
        const bool yes = context.prompts.AskYesNo(
            context.translate(u"To get a new List, All downloading task will stop. Are you Sure?"),
            context.translate(u"Are You Sure?"));
        if (!yes) return;
    }
    context.stopFlag.Raise();
    if (context.waitForWorkers) context.waitForWorkers();
    context.list.DeleteAllRows();
    context.table.Clear();
    context.report = ListingReport();

    const std::u16string resid = ExtractResid(residText);
    if (resid.empty()) {
        context.prompts.ShowMessage(context.translate(u"Wrong resid or URL."));
        return;
    }
    ListFolder(context, resid, std::u16string());
    if (context.table.rowCount() == 0 && !context.report.cancelled)
        context.prompts.ShowMessage(
            context.translate(u"Can not access any files. Make sure this SkyDrive folder is share to everyone."));
}

}  // namespace quennet
