#include "ShareLink.h"

#include <cctype>

#include "FolderListing.h"
#include "IndexPageListing.h"
#include "MarkupReading.h"
#include "Utf8.h"
#include "WebDavListing.h"
#include "WebFolderSource.h"

namespace quennet {
namespace {

constexpr char16_t kAskPassword[] = u"This shared folder is protected by a password. Password:";
constexpr char16_t kWrongPassword[] = u"The password is wrong. Password:";
constexpr char16_t kNoSuchShare[] = u"This share link does not exist or is no longer shared.";
constexpr char16_t kDownloadHidden[] = u"The owner of this share does not allow its files to be downloaded.";

// Nextcloud's "hide download" of a share: the property of its root, asked
// for alone (servers that do not know it answer it as not found).
constexpr char kHideDownloadBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\" xmlns:nc=\"http://nextcloud.org/ns\"><D:prop><nc:hide-download/></D:prop>"
    "</D:propfind>\n";

bool IsToken(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// The raw values of the parameter `name` in a query, in their order.
std::vector<std::string> QueryValues(const std::string& query, const std::string& name) {
    std::vector<std::string> values;
    const std::string key = name + "=";
    for (size_t at = 0; at <= query.size();) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        if (query.compare(at, key.size(), key) == 0 && at + key.size() <= end)
            values.push_back(query.substr(at + key.size(), end - at - key.size()));
        at = end + 1;
    }
    return values;
}

// The value of "path=" in a query, split into folder names.
std::vector<std::string> SubFolderOf(const std::string& query) {
    std::vector<std::string> folders;
    for (std::string value : QueryValues(query, "path")) {
        for (char& c : value)
            if (c == '+') c = ' ';
        value = PercentDecode(value);
        for (size_t from = 0; from <= value.size();) {
            size_t slash = value.find('/', from);
            if (slash == std::string::npos) slash = value.size();
            const std::string name = value.substr(from, slash - from);
            if (!name.empty() && name != "." && name != "..") folders.push_back(name);
            from = slash + 1;
        }
    }
    return folders;
}

// True when the owner of the share at `root` hid its download: then every
// GET of its files is refused (Nextcloud answers 403).
bool DownloadHidden(ListingFetcher& fetcher, const WebAddress& root, const RowAccess& access) {
    DownloadOptions options;
    options.method = "PROPFIND";
    options.body = kHideDownloadBody;
    options.headers = {"Depth: 0", "Content-Type: application/xml; charset=utf-8"};
    CXmlDocument doc;
    const DownloadResult answer = fetcher.Fetch(root.PathUrl(), WithAccess(options, access), doc);
    if (!answer.ok || answer.httpStatus != 207) return false;
    const int32_t property = FirstDescendantNamed(doc, 0, u"hide-download");
    const std::u16string value = property != 0 ? TrimmedText(doc, property) : std::u16string();
    std::u16string lower = value;
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return lower == u"true" || lower == u"1";
}

// One of the WebDAV endpoints a share link may be read through, and the
// credentials it takes without and with the share's password.
struct Endpoint {
    std::vector<std::string> path;  // below the installation's path
    std::string user;               // with a password
    bool tokenIsUser;               // the token is the user, also without a password
};

RowAccess AccessFor(const Endpoint& endpoint, const std::string& token, const std::string* password) {
    RowAccess access;
    access.tickQuery = false;
    access.basicAuthOnly = true;  // Nextcloud and ownCloud take Basic
    // Nextcloud refuses a public WebDAV request without it where outgoing
    // federation is off (401 on public.php/webdav, a refused PROPFIND on public.php/dav).
    access.headers = {"X-Requested-With: XMLHttpRequest"};
    if (endpoint.tokenIsUser) {
        access.authenticate = true;
        access.user = token;
        access.password = password != nullptr ? *password : std::string();
    } else if (password != nullptr) {
        access.authenticate = true;
        access.user = endpoint.user;
        access.password = *password;
    }
    return access;
}

// The folder a plain web or dav address names, with its '/' at the end.
WebAddress FolderOf(const FolderLink& link) {
    WebAddress root = link.address;
    root.query.clear();
    if (!root.IsFolder()) root.segments.emplace_back();
    return root;
}

}  // namespace

std::unique_ptr<FolderSource> OpenShareLink(ActiveListing& listing, const PastedInput& input, std::u16string& folder) {
    const FolderLink& link = input.link;
    const ListingServices& services = listing.services;
    ListingReport& report = listing.report;
    const Endpoint endpoints[] = {
        {{"public.php", "dav", "files", link.token, ""}, "anonymous", false},  // newer Nextcloud
        {{"public.php", "webdav", ""}, "", true},                               // older Nextcloud, ownCloud
        {{"remote.php", "dav", "public-files", link.token, ""}, "public", false},  // ownCloud
    };
    ListingFetcher fetcher = listing.Fetcher();
    // A password in the address is tried first, as if the user had given it.
    std::string password = listing.credentials.password;
    bool protectedShare = false;
    std::string lastError;
    for (int attempt = listing.credentials.given ? 1 : 0;; ++attempt) {
        const std::string* withPassword = attempt == 0 ? nullptr : &password;
        for (const Endpoint& endpoint : endpoints) {
            WebAddress root = link.address;
            root.query.clear();
            root.segments = link.prefix;
            root.segments.insert(root.segments.end(), endpoint.path.begin(), endpoint.path.end());
            const RowAccess access = AccessFor(endpoint, link.token, withPassword);
            FirstAnswer first;
            const DownloadResult probe = ProbeWebDav(fetcher, root, access, link.subFolder.empty() ? &first : nullptr);
            if (fetcher.cancelled()) {
                report.cancelled = true;
                return nullptr;
            }
            if (probe.ok) {
                // Said once, before any file is asked for, rather than a 403 on every row.
                const bool hidden = DownloadHidden(fetcher, root, access);
                if (fetcher.cancelled()) {
                    report.cancelled = true;
                    return nullptr;
                }
                if (hidden) {
                    services.prompts.ShowMessage(services.translate(kDownloadHidden));
                    return nullptr;
                }
                // The first that answers serves the whole run.
                for (const std::string& name : link.subFolder) root = root.Child(name, true);
                folder = Utf8ToUtf16(root.PathUrl());
                return MakeWebDavSource(access, std::move(first));
            }
            // The endpoint whose user is the token answers 401 for a token
            // that does not exist too: only the others tell a protected share.
            protectedShare = protectedShare || (probe.httpStatus == 401 && !endpoint.tokenIsUser);
            lastError = root.PathUrl() + ": " + probe.error;
        }
        if (!protectedShare) break;
        std::u16string given;
        if (!services.prompts.AskPassword(services.translate(attempt == 0 ? kAskPassword : kWrongPassword), given)) {
            report.problems.push_back(u"the share wants a password");
            ++report.foldersFailed;
            return nullptr;
        }
        password = Utf16ToUtf8(given);
    }
    ++report.foldersFailed;
    report.problems.push_back(Utf8ToUtf16(lastError));
    services.prompts.ShowMessage(services.translate(kNoSuchShare));
    return nullptr;
}

FolderLink RecognizeFolderLink(const std::u16string& input) {
    FolderLink link;
    const std::string text = Utf16ToUtf8(input);
    if (!ParseWebAddress(text, link.address)) return link;
    std::string scheme = text.substr(text.find_first_not_of(" \t\r\n"), 4);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    link.kind = scheme.rfind("dav", 0) == 0 ? FolderLink::kWebDav : FolderLink::kWeb;

    // ".../s/TOKEN", perhaps after "index.php", perhaps with "/download" or "/" after it.
    std::vector<std::string> path = link.address.segments;
    if (!path.empty() && path.back().empty()) path.pop_back();
    if (!path.empty() && path.back() == "download") path.pop_back();
    if (link.kind == FolderLink::kWeb && path.size() >= 2 && path[path.size() - 2] == "s" && IsToken(path.back())) {
        link.kind = FolderLink::kShare;
        link.token = path.back();
        link.prefix.assign(path.begin(), path.end() - 2);
        if (!link.prefix.empty() && link.prefix.back() == "index.php") link.prefix.pop_back();
        link.subFolder = SubFolderOf(link.address.query);
    }
    return link;
}

bool CarriesResid(const FolderLink& link, const std::u16string& serviceBase) {
    WebAddress service;
    if (ParseWebAddress(Utf16ToUtf8(serviceBase), service) && service.Origin() == link.address.Origin()) return true;
    for (const char* name : {"resid", "id"})
        for (const std::string& value : QueryValues(link.address.query, name))
            if (value.find('!') != std::string::npos || value.find("%21") != std::string::npos) return true;
    return false;
}

std::unique_ptr<FolderSource> OpenDavFolder(ActiveListing& listing, const PastedInput& input, std::u16string& folder) {
    folder = Utf8ToUtf16(FolderOf(input.link).PathUrl());
    // One that wants a password asks for it when the walk meets its 401.
    return MakeWebDavSource(WebFolderAccess(listing.credentials));
}

std::unique_ptr<FolderSource> OpenWebFolder(ActiveListing& listing, const PastedInput& input, std::u16string& folder) {
    const WebAddress root = FolderOf(input.link);
    folder = Utf8ToUtf16(root.PathUrl());
    // WebDAV when it answers PROPFIND, else its index page; behind a
    // password only the answer to the right one tells which. The probe's
    // answer is the folder's first listing.
    ListingFetcher fetcher = listing.Fetcher();
    FirstAnswer first;
    DownloadResult probe = ProbeWebDav(fetcher, root, WebFolderAccess(listing.credentials), &first);
    while (probe.httpStatus == 401 && !fetcher.cancelled()) {
        if (!AskForCredentials(listing, folder, probe)) return nullptr;
        probe = ProbeWebDav(fetcher, root, WebFolderAccess(listing.credentials), &first);
    }
    if (fetcher.cancelled()) {
        listing.report.cancelled = true;
        return nullptr;
    }
    if (probe.ok) return MakeWebDavSource(WebFolderAccess(listing.credentials), std::move(first));
    std::unique_ptr<FolderSource> index = MakeIndexPageSource();
    index->UseCredentials(listing.credentials);
    return index;
}

}  // namespace quennet
