// The storage service: a folder's listing is an XML document at
// BASE/items/RESID, whose Document, Photo and Folder items are its entries.
#pragma once

#include <memory>

#include "FolderSource.h"

namespace quennet {

struct ListingReport;

// `report` counts the items that lack an id.
std::unique_ptr<FolderSource> MakeServiceSource(std::u16string serviceBase, ListingReport& report);

}  // namespace quennet
