// "Get File List": from what the user typed to a filled item table and file
// list, fetching the folder tree from the storage service's listings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Credentials.h"
#include "FolderSource.h"
#include "ItemTable.h"
#include "ListingLimits.h"
#include "UiSeams.h"

namespace quennet {

// What the walk returns: what it listed and what it could not do, for the
// front ends to report. The window has shown its messages already; the
// terminal also prints the reasons.
struct ListingReport {
    int32_t rows = 0;           // rows listed, whether kept in the table or passed to onRow
    int32_t foldersFailed = 0;  // folders whose listing could not be fetched
    int32_t itemsSkipped = 0;   // items without a resource id
    int32_t foldersRepeated = 0;  // folders reached again (shared or in a loop), listed only once
    bool limitReached = false;  // the walk stopped at one of its limits
    bool cancelled = false;     // `cancel` ended it
    bool noFolderInInput = false;  // the input named no folder at all
    bool declined = false;  // the user gave no user name and password when asked: nothing more was said
    std::vector<std::u16string> problems;  // "address: reason", the first few
};

// What the caller sets.
struct ListingOptions {
    std::u16string serviceBase;  // scheme and host, e.g. u"http://127.0.0.1:8765"
    ListingLimits limits;
    // Sent from the start; a user name and password in the address take their place. Memory only.
    Credentials credentials;
};

// One row as the walk settles it: its place in the order is final.
struct StreamedRow {
    const std::u16string& path;     // below the destination
    const std::u16string& type;     // the "File Type" text
    const std::u16string& address;  // what is downloaded
    int64_t size;
    int64_t time;
};

// What the caller provides: where the rows go, how the user is asked, and
// the hooks the walk calls.
struct ListingServices {
    ListingServices(ItemTable& table, StopFlag& stopFlag, Prompts& prompts, Translator translate,
                    std::u16string listingFile)
        : table(table),
          stopFlag(stopFlag),
          prompts(prompts),
          translate(std::move(translate)),
          listingFile(std::move(listingFile)) {}

    ItemTable& table;
    StopFlag& stopFlag;
    Prompts& prompts;
    Translator translate;
    // Every folder's listing is saved here first: a private file of this
    // process that the front end made (CreatePrivateFile) and removes.
    std::u16string listingFile;
    // Returns once no worker of the current listing holds an entry; called
    // before the table is emptied (the download engine provides it).
    std::function<void()> waitForWorkers;
    // Looked at between folders and during transfers, and ends the pauses
    // between tries: cancelled ends the listing. The front end's, when given.
    const CancelToken* cancel = nullptr;
    // After each folder's rows are in: how many folders and rows so far.
    std::function<void(int32_t foldersListed, int32_t rows)> onFolderListed;
    // When set, each row goes here as soon as its place in the order is
    // settled, and the table and the list stay empty: a listing of any size
    // is written out in the memory of a few folders.
    std::function<void(const StreamedRow& row)> onRow;
};

// One listing under way, as the walk and the sources it opens see it.
struct ActiveListing {
    const ListingOptions& options;
    const ListingServices& services;
    ListingReport& report;
    // The options', the address's ("user:password@host") or as the user gave
    // them when a folder answered 401.
    Credentials credentials;

    // A fetcher into the listing file, within the listing's limits.
    ListingFetcher Fetcher() const {
        return ListingFetcher(services.listingFile, options.limits, services.cancel);
    }
};

constexpr size_t kMaxReportedProblems = 20;

// The "File Type" text of a row: the text after the name's last '.', or the
// translation of "Unknown" when that is empty or longer than 7 characters.
std::u16string FileTypeFromName(const std::u16string& name, const Translator& translate);

// Lists one folder of `source` and, depth first, its sub-folders, each
// folder once; `prefix` is the path below the destination (sub-folder names
// each followed by '/').
void ListFolder(ActiveListing& listing, FolderSource& source, const std::u16string& folder,
                const std::u16string& prefix);

// A folder answered 401 (`answer`): asks for a user name and password,
// naming the server that asked and its realm (and saying that the last ones
// were wrong when some were sent). True with them in `listing.credentials`;
// false when the user gave none, which ends the listing without a further
// message (`where` and the reason go into the report).
bool AskForCredentials(ActiveListing& listing, const std::u16string& where, const DownloadResult& answer);

// The first half of "Get File List": asks before running downloads are
// stopped, then empties the list and the table. False when the user
// answered No.
bool PrepareNewListing(const ListingServices& services);
// The second half: lists the folder `residText` names into the (empty)
// table and list; `report` starts empty. May run on a thread of its own when
// the list and prompts it is given may be used there.
void ListInput(const ListingOptions& options, const ListingServices& services, const std::u16string& residText,
               ListingReport& report);

// The "Get File List" command: both halves; `report` is left as it was when
// the user answered No.
void OnBnClickedGetFileList(const ListingOptions& options, const ListingServices& services,
                            const std::u16string& residText, ListingReport& report);

}  // namespace quennet
