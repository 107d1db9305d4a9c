#include "SourceKinds.h"

#include <algorithm>
#include <iterator>

#include "BucketListing.h"
#include "FolderListing.h"
#include "Resid.h"
#include "ServiceListing.h"
#include "ShareLink.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {
namespace {

constexpr char16_t kSchemeNotSupported[] = u"%1 addresses are not supported.";
// Kinds of address no source reads (yet): each is refused by its name.
const char* const kUnreadSchemes[] = {"rsync", "sftp", "scp", "smb", "ftp", "ftps"};

struct SourceKind {
    bool (*recognise)(const ActiveListing& listing, const PastedInput& input);
    std::unique_ptr<FolderSource> (*open)(ActiveListing& listing, const PastedInput& input, std::u16string& folder);
};

// A share link or a dav address is what it says; an http(s) address is the
// storage service's only where it carries a resid the service's way;
// anything else may be a bare resid. So a share's token never goes to the
// service's host because an '!' stands somewhere in its link.
bool IsServiceFolder(const ActiveListing& listing, const PastedInput& input) {
    const FolderLink& link = input.link;
    return (link.kind == FolderLink::kNone ||
            (link.kind == FolderLink::kWeb && CarriesResid(link, listing.options.serviceBase))) &&
           !ExtractResid(input.text).empty();
}
std::unique_ptr<FolderSource> OpenServiceFolder(ActiveListing& listing, const PastedInput& input,
                                                std::u16string& folder) {
    folder = ExtractResid(input.text);
    return MakeServiceSource(listing.options.serviceBase);
}
bool IsShareLink(const ActiveListing&, const PastedInput& input) { return input.link.kind == FolderLink::kShare; }
bool IsDavAddress(const ActiveListing&, const PastedInput& input) { return input.link.kind == FolderLink::kWebDav; }
bool IsWebAddress(const ActiveListing&, const PastedInput& input) { return input.link.kind == FolderLink::kWeb; }

// Tried in order: the first kind that recognises the input opens it.
const SourceKind kSourceKinds[] = {
    {IsS3Address, OpenS3Bucket},           // s3://BUCKET/PREFIX: never a resid, whatever its keys hold
    {IsServiceFolder, OpenServiceFolder},  // a resid, bare or in one of the service's addresses
    {IsShareLink, OpenShareLink},          // Nextcloud and ownCloud: .../s/TOKEN
    {IsDavAddress, OpenDavFolder},         // dav:// and davs://
    {IsWebAddress, OpenWebFolder},         // any other http(s) folder: WebDAV, index pages or a bucket
};

}  // namespace

std::unique_ptr<FolderSource> OpenSourceFor(ActiveListing& listing, const std::u16string& typed,
                                            std::u16string& folder) {
    const ListingServices& services = listing.services;
    // Addresses of kinds no source reads say so by their name, whatever else they hold.
    const std::string scheme = AddressScheme(Utf16ToUtf8(typed));
    if (std::find(std::begin(kUnreadSchemes), std::end(kUnreadSchemes), scheme) != std::end(kUnreadSchemes)) {
        listing.report.noFolderInInput = true;
        std::u16string message = services.translate(kSchemeNotSupported);
        const size_t place = message.find(u"%1");
        if (place != std::u16string::npos) message.replace(place, 2, Utf8ToUtf16(scheme + "://"));
        services.prompts.ShowMessage(message);
        return nullptr;
    }
    // An address typed without a scheme is taken as http, as browsers do, where it cannot be meant as a resid.
    std::u16string text = typed;
    if (scheme.empty() && !MayNameResid(typed)) {
        const std::string web = WithHttpScheme(Utf16ToUtf8(typed));
        if (!web.empty()) text = Utf8ToUtf16(web);
    }
    // A user name and password in the address go with the requests only:
    // never into a resid, a row, a message or the report.
    Credentials fromAddress;
    PastedInput input;
    input.text = SplitUserInfo(text, fromAddress);
    if (fromAddress.given) listing.credentials = fromAddress;
    input.link = RecognizeFolderLink(input.text);

    for (const SourceKind& kind : kSourceKinds)
        if (kind.recognise(listing, input)) return kind.open(listing, input, folder);  // it said why when it could not
    listing.report.noFolderInInput = true;
    services.prompts.ShowMessage(services.translate(u"Wrong resid or URL."));
    return nullptr;
}

}  // namespace quennet
