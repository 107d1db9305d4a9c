// FTP and FTPS folders (NAS boxes, mirrors, printers and cameras): a folder
// is a path on the server, its entries read from MLSD where the server
// offers it (exact type, size and time) and otherwise from LIST, whose lines
// libcurl's own parser reads. Files are RETRs of their paths.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "FolderSource.h"

namespace quennet {

struct ActiveListing;
struct PastedInput;

// An ftp:// or ftps:// address, read.
struct FtpAddress {
    std::string origin;  // "ftp://host" or "ftps://host:port", lower case
    std::string path;    // bytes below the login folder, "" or ending in '/'
};

// False for anything that is no ftp:// or ftps:// address of a host (a user
// name in it included: SplitUserInfo takes that out first).
bool ParseFtpAddress(std::string_view text, FtpAddress& address);
// The address of `path` (bytes) on `origin`: every byte but the unreserved ones escaped.
std::string FtpUrl(const std::string& origin, const std::string& path);

// One MLSD line (RFC 3659): "fact=value;fact=value; name".
struct MlsdEntry {
    enum class Type : uint8_t { kFile, kFolder, kLink, kOther };
    std::string name;  // bytes
    Type type = Type::kOther;
    int64_t size = kUnknownSize;
    int64_t time = kUnknownTime;  // "modify", UTC
    std::string target;           // of a link, where the server names it (OS.unix=slink:TARGET)
};
bool ParseMlsdLine(std::string_view line, MlsdEntry& entry);

// Where a link named in `folder` that points at `target` leads, as a path
// like `folder`; false when it leaves `root` (a folder and its own, both ""
// or ending in '/'), or is absolute (the server's root is not the address's).
bool LinkInside(const std::string& root, const std::string& folder, const std::string& target, std::string& resolved);

// The source kind of ftp:// and ftps:// addresses.
bool IsFtpAddress(const ActiveListing& listing, const PastedInput& input);
std::unique_ptr<FolderSource> OpenFtpFolder(ActiveListing& listing, const PastedInput& input, std::u16string& folder);

}  // namespace quennet
