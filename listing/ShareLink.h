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

// What the user pasted, without a user name and password, and the link it is.
struct PastedInput {
    std::u16string text;
    FolderLink link;
};

// The sources of pasted links. Each returns nullptr after telling the user
// why when it cannot open one; `folder` receives the folder to list first.
// A share link: the share's WebDAV endpoint that answers, asking for the
// share's password through the prompts when it is protected.
std::unique_ptr<FolderSource> OpenShareLink(ActiveListing& listing, const PastedInput& input, std::u16string& folder);
// A dav:// or davs:// folder.
std::unique_ptr<FolderSource> OpenDavFolder(ActiveListing& listing, const PastedInput& input, std::u16string& folder);
// Any web folder: WebDAV when it answers PROPFIND, else its index pages.
std::unique_ptr<FolderSource> OpenWebFolder(ActiveListing& listing, const PastedInput& input, std::u16string& folder);

}  // namespace quennet
