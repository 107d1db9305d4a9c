#include "FolderListing.h"

#include <vector>

#include "Resid.h"
#include "ServiceAddress.h"
#include "UrlDownload.h"
#include "Utf8.h"
#include "XmlDocument.h"

namespace quennet {
namespace {

constexpr char16_t kSeparator = u'/';

struct Item {
    std::u16string resid;
    std::u16string name;
};

// The items of one kind ("Document", "Photo" or "Folder") in document order.
std::vector<Item> ReadItems(CXmlDocument& doc, const char16_t* kind) {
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
        doc.LeaveElement();
        items.push_back(std::move(item));
    }
    doc.LeaveElement();
    return items;
}

void ListFolderAt(ListingContext& context, const std::u16string& resid, const std::u16string& prefix,
                  std::vector<std::u16string>& ancestors) {
    const std::u16string address = ItemsAddress(context.serviceBase, resid);
    const DownloadResult fetched = DownloadUrlToFile(Utf16ToUtf8(address), Utf16ToUtf8(context.listingFile));
    if (!fetched.ok) {
        context.prompts.ShowMessage(context.translate(u"Wrong resid/URL or can not connect to internrt."));
        return;
    }
    CXmlDocument doc;
    doc.LoadFile(context.listingFile);  // a listing that cannot be read simply has no items

    for (const char16_t* kind : {u"Document", u"Photo"}) {
        for (const Item& item : ReadItems(doc, kind)) {
            const std::u16string name = SafeName(item.name);
            const std::u16string path = prefix + name;
            const int32_t row = context.table.Append(ItemsAddress(context.serviceBase, item.resid), path);
            context.list.AppendRow();
            context.list.SetCellText(row, kColumnName, path);
            context.list.SetCellText(row, kColumnType, FileTypeFromName(name, context.translate));
        }
    }
    ancestors.push_back(resid);
    for (const Item& item : ReadItems(doc, u"Folder")) {
        // A folder that names itself or an ancestor, or lies too deep, is not listed.
        bool cycle = false;
        for (const std::u16string& a : ancestors) cycle = cycle || a == item.resid;
        if (cycle || static_cast<int>(ancestors.size()) >= kMaxFolderDepth) continue;
        ListFolderAt(context, item.resid, prefix + SafeName(item.name) + kSeparator, ancestors);
    }
    ancestors.pop_back();
}

}  // namespace

std::u16string FileTypeFromName(const std::u16string& name, const Translator& translate) {
    const size_t dot = name.rfind(u'.');
    const std::u16string type = dot == std::u16string::npos ? name : name.substr(dot + 1);
    if (type.empty() || type.size() > 7) return translate(u"Unknown");
    return type;
}

void ListFolder(ListingContext& context, const std::u16string& resid, const std::u16string& prefix) {
    std::vector<std::u16string> ancestors;
    ListFolderAt(context, resid, prefix, ancestors);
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

    const std::u16string resid = ExtractResid(residText);
    if (resid.empty()) {
        context.prompts.ShowMessage(context.translate(u"Wrong resid or URL."));
        return;
    }
    ListFolder(context, resid, std::u16string());
    if (context.table.rowCount() == 0)
        context.prompts.ShowMessage(
            context.translate(u"Can not access any files. Make sure this SkyDrive folder is share to everyone."));
}

}  // namespace quennet
