// `get` downloads while it lists: the walk runs on a thread of its own, and
// each folder's rows are ticked and queued as soon as the walk has them, so
// the first files arrive while later folders are still being asked for.
// Files start in the listing's order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DownloadScheduler.h"
#include "FolderListing.h"
#include "TerminalView.h"

namespace quennet {

struct FetchSetup {
    const ListingOptions& listingOptions;
    ListingServices& listing;  // its onFolderListed becomes the loop's
    ListingReport& report;     // the walk's, once it has ended
    std::u16string input;
    DownloadScheduler& scheduler;
    TerminalView& view;
    std::vector<std::string> globs;  // ticks only the rows whose path matches one; all when empty
    bool workersGoOn = true;         // a worker that ends wakes the loop at once
    std::function<bool()> interrupted;
    // A listing that stopped at one of its limits is downloaded all the same; else the run stops there.
    bool keepGoing = false;
};

struct FetchOutcome {
    int32_t selected = 0;  // rows ticked
    int32_t picked = 0;    // the rows below were ticked or left out, and queued
    DownloadScheduler::Queued queued;
    bool interrupted = false;  // Stop was given
    bool stoppedAtLimit = false;  // the listing stopped at a limit, and so did the run
};

// Lists and downloads; returns once the walk and every worker have ended.
FetchOutcome ListAndFetch(FetchSetup& setup);

}  // namespace quennet
