// Web folders with an index page: nginx autoindex (html, xml and json),
// Apache's index pages (plain or fancy), python's http.server. Entries are
// the links to names directly below the listed folder; a link ending in '/'
// is a sub-folder.
#pragma once

#include <memory>

#include "FolderSource.h"

namespace quennet {

// Folders are canonical addresses (WebAddress::PathUrl of a folder).
std::unique_ptr<FolderSource> MakeIndexPageSource();

}  // namespace quennet
