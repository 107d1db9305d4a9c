// What the user pasted, when it holds no resid: a Nextcloud or ownCloud
// share link, a WebDAV folder (dav:// or davs://, or any http(s) folder
// that answers PROPFIND), or a web folder with an index page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FolderSource.h"
#include "WebAddress.h"

namespace quennet {

struct ActiveListing;

struct FolderLink {
    enum Kind { kNone, kShare, kWebDav, kWeb };
    Kind kind = kNone;
    WebAddress address;  // as pasted (dav and davs already http and https)
    // Share links: the installation's path before "/s/TOKEN" (without a
    // trailing "/index.php"), the token, and the sub-folder of "?path=".
    std::vector<std::string> prefix;
    std::string token;
    std::vector<std::string> subFolder;
};

FolderLink RecognizeFolderLink(const std::u16string& input);

// True when a web address holds a resid the way the storage service's own
// addresses do: in a "resid=" or "id=" parameter, or anywhere in an address
// on the service's host (`serviceBase`).
bool CarriesResid(const FolderLink& link, const std::u16string& serviceBase);

// Finds how the folder is listed: the share's WebDAV endpoint that answers
// (asking for the share's password through the prompts when it is
// protected), WebDAV, or index pages. Returns nullptr after telling the
// user why when none will do; `folder` receives the folder to list first.
std::unique_ptr<FolderSource> OpenFolderSource(ActiveListing& listing, const FolderLink& link, std::u16string& folder);

}  // namespace quennet
