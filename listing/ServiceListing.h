// The storage service: a folder's listing is an XML document at
// BASE/items/RESID, whose Document, Photo and Folder items are its entries.
#pragma once

#include <memory>

#include "FolderSource.h"

namespace quennet {

// Items without an id are no entries: the fetcher counts them (SkipItem).
std::unique_ptr<FolderSource> MakeServiceSource(std::u16string serviceBase);

}  // namespace quennet
