// "Get File List": from what the user typed to a filled item table and file
// list, fetching the folder tree from the storage service's listings.
#pragma once

#include <functional>
#include <string>

#include "ItemTable.h"
#include "UiSeams.h"

namespace quennet {

struct ListingContext {
    ItemTable& table;
    StopFlag& stopFlag;
    FileList& list;
    Prompts& prompts;
    Translator translate;
    std::u16string serviceBase;  // scheme and host, e.g. u"http://127.0.0.1:8765"
    std::u16string listingFile;  // every folder's listing is saved here first
    // Returns once no worker of the current listing holds an entry; called
    // before the table is emptied (the download engine provides it).
    std::function<void()> waitForWorkers;
};

constexpr int kMaxFolderDepth = 64;

// The "File Type" text of a row: the text after the name's last '.', or the
// translation of "Unknown" when that is empty or longer than 7 characters.
std::u16string FileTypeFromName(const std::u16string& name, const Translator& translate);

// Lists one folder and, depth first, its sub-folders; `prefix` is the path
// below the destination (sub-folder names each followed by '/').
void ListFolder(ListingContext& context, const std::u16string& resid, const std::u16string& prefix);

// The "Get File List" command.
void OnBnClickedGetFileList(ListingContext& context, const std::u16string& residText);

}  // namespace quennet
