// Which source reads what the user typed. One table of source kinds, tried
// in order: each recognises an input and opens its source. The storage
// service comes first, as the window's design has it (after s3:// addresses,
// which name no resid whatever they hold); an input that none
// recognises names no folder.
#pragma once

#include <memory>
#include <string>

#include "FolderSource.h"

namespace quennet {

struct ActiveListing;

// Opens the source of the first kind that recognises `typed`; `folder`
// receives the folder to list first. A user name and password in the
// address go to `listing.credentials`. Returns nullptr after telling the
// user why when no kind recognises it, or when the one that does cannot
// open it.
std::unique_ptr<FolderSource> OpenSourceFor(ActiveListing& listing, const std::u16string& typed,
                                            std::u16string& folder);

}  // namespace quennet
