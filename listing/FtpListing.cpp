/*
 * Lists folders of an FTP server as a FolderSource, and holds the address, MLSD line and link
 * parsing this needs. OpenFtpFolder turns the pasted text into a root address, and List accepts
 * only folders at or below that root. List first learns the server's features, then asks for MLSD
 * or falls back to LIST, brings both into one form, and resolves links before it hands out
 * entries. Paths are kept decoded, with a closing slash on folders, and are escaped only when
 * FtpUrl writes them. Folders may be listed from several threads at once, so the credentials and
 * the features are guarded separately.
 */
#include "FtpListing.h"

#include <time.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "FolderListing.h"
#include "FtpDirectory.h"
#include "HostName.h"
#include "ShareLink.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {
namespace {

constexpr char16_t kWrongAddress[] = u"Wrong resid or URL.";

// The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can be.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// RFC 3659's time-val: YYYYMMDDHHMMSS, perhaps with a fraction, in UTC.
int64_t ParseMlsdTime(std::string_view text) {
    // Whatever follows the fourteenth digit, such as a fraction, is ignored.
    if (text.size() < 14) return kUnknownTime;
    for (size_t i = 0; i < 14; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return kUnknownTime;
    auto number = [text](size_t from, size_t count) {
        int value = 0;
        for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    struct tm parts {};
    // struct tm counts years from 1900 and months from 0: "20240229120000" gives year 124, month
    // 1, day 29.
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(4, 2) - 1;
    parts.tm_mday = number(6, 2);
    parts.tm_hour = number(8, 2);
    parts.tm_min = number(10, 2);
    parts.tm_sec = number(12, 2);
    // A second of 60 is let through for leap seconds. The digits were checked above, so no part
    // but the month, after its subtraction, can be negative.
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60)
        return kUnknownTime;
    // timegm reads the parts as UTC; mktime would shift them by the local time zone.
    return static_cast<int64_t>(timegm(&parts));
}

// A name no request can carry, or that names no entry of the folder.
bool UsableName(const std::string& name) {
    // The length of 4 is needed to bring the NUL into the set, since a plain C string would end
    // before it. A slash would change the path, and CR or LF would end the FTP command early.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\r\n\0", 4)) == std::string::npos;
}

// An entry of either listing, before it becomes the walk's.
struct Listed {
    std::string name;
    MlsdEntry::Type type = MlsdEntry::Type::kOther;
    int64_t size = kUnknownSize;
    int64_t time = kUnknownTime;
    std::string target;
};

// Returns false, so that a caller can set the reason and leave in one statement.
bool Fail(DownloadResult& failure, std::string reason) {
    failure.ok = false;
    failure.error = std::move(reason);
    return false;
}

// One source serves all threads of the listing. The root and the TLS choice are constant, the
// credentials can change midway and are copied out under a lock, and the features are written
// once.
class FtpSource : public FolderSource {
public:
    FtpSource(FtpAddress root, Credentials credentials, bool requireTls)
        : root_(std::move(root)), credentials_(std::move(credentials)), requireTls_(requireTls) {}

    std::u16string RootFolder() const { return Utf8ToUtf16(FtpUrl(root_.origin, root_.path)); }

    bool List(const std::u16string& folderText, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
              DownloadResult& failure) override {
        FtpAddress folder;
        // The plain prefix test is enough because a parsed path that is not empty ends in a slash:
        // with the root "pub/", "pub/a/" passes and "public/" does not. An empty root path, the
        // login folder, lets every path of the same origin through.
        if (!ParseFtpAddress(Utf16ToUtf8(folderText), folder) || folder.origin != root_.origin ||
            folder.path.compare(0, root_.path.size(), root_.path) != 0)
            return Fail(failure, "not a folder of this server");
        const std::string url = FtpUrl(root_.origin, folder.path);
        FtpRequest request = Request(fetcher);
        if (!KnowFeatures(url, request, failure)) return false;
        // Set only now, because the request that asks for the features is made before they are
        // known.
        request.utf8 = features_.utf8;
        std::vector<Listed> listed;
        if (features_.mlsd) {
            std::string lines;
            failure = FetchFtpMlsd(url, request, lines);
            if (!failure.ok) return false;
            // Splits at line feeds; a last line without one still counts, and ParseMlsdLine strips
            // the CR. Lines it refuses are passed over without a note.
            for (size_t from = 0; from < lines.size();) {
                size_t end = lines.find('\n', from);
                if (end == std::string::npos) end = lines.size();
                MlsdEntry entry;
                if (ParseMlsdLine(std::string_view(lines).substr(from, end - from), entry))
                    listed.push_back({entry.name, entry.type, entry.size, entry.time, entry.target});
                from = end + 1;
            }
        } else {
            std::vector<FtpListEntry> lines;
            failure = FetchFtpList(url, request, lines);
            if (!failure.ok) return false;
            for (const FtpListEntry& line : lines) {
                // The type starts as kOther and is mapped below. The time stays unknown, as none
                // is taken from a LIST line.
                Listed entry{line.name, MlsdEntry::Type::kOther, line.size, kUnknownTime, line.target};
                switch (line.type) {
                    case FtpListEntry::Type::kFile: entry.type = MlsdEntry::Type::kFile; break;
                    case FtpListEntry::Type::kFolder: entry.type = MlsdEntry::Type::kFolder; break;
                    case FtpListEntry::Type::kLink: entry.type = MlsdEntry::Type::kLink; break;
                    case FtpListEntry::Type::kOther: break;
                }
                listed.push_back(std::move(entry));
            }
        }
        for (const Listed& entry : listed) {
            // Lets in one entry more than the room: with room for 10, the loop stops once 11 are
            // in, and the walk can tell that the limit was reached.
            if (!fetcher.RoomFor(entries.size())) break;
            // Checked at each entry because following a link may cost a request of its own.
            if (fetcher.cancelled()) return Fail(failure, "cancelled");
            if (!UsableName(entry.name)) {
                // The folder itself and its parent are expected in a listing, so they are dropped
                // without a note.
                if (entry.name != "." && entry.name != "..")
                    fetcher.Note(u"a name no FTP request can carry was left out");
                continue;
            }
            std::string path = folder.path + entry.name;
            MlsdEntry::Type type = entry.type;
            int64_t size = entry.size;
            // On success path, type and size are those of the target, and the code below then
            // treats the link like any other entry.
            if (type == MlsdEntry::Type::kLink && !FollowLink(folder.path, entry, listed, request, path, type, size)) {
                fetcher.Note(Utf8ToUtf16(entry.name) + (entry.target.empty()
                                                            ? u": a symbolic link the listing names no target of, not followed"
                                                            : u": a symbolic link that leads outside the folder, not followed"));
                continue;
            }
            FolderEntry out;
            // A link keeps its own name in the listing, while its address is the target's.
            out.name = Utf8ToUtf16(entry.name);
            if (type == MlsdEntry::Type::kFolder) {
                out.kind = EntryKind::kFolder;
                // The closing slash marks a folder, the form ParseFtpAddress gives when this
                // address comes back to List.
                out.address = Utf8ToUtf16(FtpUrl(root_.origin, path + "/"));
            } else if (type == MlsdEntry::Type::kFile) {
                out.kind = IsPictureName(out.name) ? EntryKind::kPicture : EntryKind::kDocument;
                out.address = Utf8ToUtf16(FtpUrl(root_.origin, path));
                out.size = size;
                // The time beside a link is not passed on as the time of the file it leads to.
                out.time = entry.type == MlsdEntry::Type::kLink ? kUnknownTime : entry.time;
            } else {
                continue;  // devices, pipes: nothing to download
            }
            entries.push_back(std::move(out));
        }
        return true;
    }

    // Parsing and writing again evens out escapes, the case of the scheme, a default port and a
    // missing closing slash. Text that does not parse is its own key.
    std::u16string FolderKey(const std::u16string& folder) const override {
        FtpAddress address;
        return ParseFtpAddress(Utf16ToUtf8(folder), address) ? Utf8ToUtf16(FtpUrl(address.origin, address.path))
                                                              : folder;
    }

    RowAccess Access() const override {
        RowAccess access;
        access.tickQuery = false;
        access.requireTls = requireTls_;
        // User name and password are copied together under the lock, so a row cannot get the name
        // of one pair and the password of another.
        std::lock_guard<std::mutex> lock(mutex_);
        if (credentials_.given) {
            access.authenticate = true;
            access.user = credentials_.user;
            access.password = credentials_.password;
        }
        return access;
    }
    bool TakesCredentials() const override { return true; }
    void UseCredentials(const Credentials& credentials) override {
        // Credentials that are not given must not wipe those in use.
        if (!credentials.given) return;
        std::lock_guard<std::mutex> lock(mutex_);
        credentials_ = credentials;
    }

private:
    FtpRequest Request(const ListingFetcher& fetcher) const {
        FtpRequest request;
        // Access takes mutex_, which is not recursive, so Request must not be called with it held.
        // The copy serves the whole List call, even if the credentials change meanwhile.
        const RowAccess access = Access();
        request.authenticate = access.authenticate;
        request.user = access.user;
        request.password = access.password;
        request.requireTls = requireTls_;
        const ListingLimits& limits = fetcher.limits();
        if (limits.maxListingBytes != 0) request.maxBytes = limits.maxListingBytes;
        // As every listing: 1 KiB in any listingFloorSeconds, once it has started.
        request.lowSpeedSeconds = limits.listingFloorSeconds;
        // Rounded up, so that the rate times the seconds reaches the full 1024 bytes.
        request.lowSpeedBytesPerSecond = (1024 + limits.listingFloorSeconds - 1) / limits.listingFloorSeconds;
        request.cancel = fetcher.cancelToken();
        return request;
    }

    // FEAT, asked once: by the first folder, while the others wait.
    bool KnowFeatures(const std::string& url, const FtpRequest& request, DownloadResult& failure) {
        // The acquire pairs with the release below: a thread that sees true also sees features_
        // fully written, and needs no lock to read it.
        if (featuresKnown_.load(std::memory_order_acquire)) return true;
        std::lock_guard<std::mutex> lock(featuresMutex_);
        // Tested again under the lock, as another thread may have asked while this one waited for
        // it.
        if (featuresKnown_.load(std::memory_order_relaxed)) return true;
        FtpFeatures features;
        failure = AskFtpFeatures(url, request, features);
        // A failed question leaves featuresKnown_ false, so the next folder asks again instead of
        // inheriting the failure.
        if (!failure.ok) return false;
        features_ = features;
        featuresKnown_.store(true, std::memory_order_release);
        return true;
    }

    // A link is followed only where it stays inside the folder given: then it is the file or folder
    // it leads to, under its own name. Its kind is the listing's where the target is in the same
    // folder, else the server's answer whether it can be entered.
    bool FollowLink(const std::string& folder, const Listed& link, const std::vector<Listed>& listed,
                    const FtpRequest& request, std::string& path, MlsdEntry::Type& type, int64_t& size) const {
        std::string resolved;
        if (!LinkInside(root_.path, folder, link.target, resolved)) return false;
        path = resolved;
        // The size listed beside the link is not the target's; it stays unknown unless the target
        // is found in this listing.
        size = kUnknownSize;
        const size_t slash = resolved.rfind('/');
        // Tests whether the target lies directly in this folder: for "pub/a", slash is 3 and
        // "pub/" is compared. In the login folder there is no slash, npos + 1 wraps to 0, and the
        // empty folder matches too.
        if (resolved.compare(0, slash + 1, folder) == 0 && slash + 1 == folder.size()) {
            // This saves a request. A target that is itself a link is not taken from here, since
            // its line does not tell what it leads to, and goes on to the probe.
            for (const Listed& other : listed)
                if (other.name == resolved.substr(slash + 1) && other.type != MlsdEntry::Type::kLink) {
                    type = other.type;
                    size = other.size;
                    return true;
                }
        }
        const DownloadResult probe = ProbeFtpFolder(FtpUrl(root_.origin, resolved + "/"), request);
        // A 404 from the probe is taken to mean that the target cannot be entered, and so that it
        // is a file. Any other failure, such as a lost connection, says nothing about the kind,
        // and the link is not followed.
        if (!probe.ok && probe.httpStatus != 404) return false;
        type = probe.ok ? MlsdEntry::Type::kFolder : MlsdEntry::Type::kFile;
        return true;
    }

    const FtpAddress root_;
    mutable std::mutex mutex_;
    Credentials credentials_;  // under mutex_
    const bool requireTls_;
    // Apart from mutex_ because it is held during a network request; threads that only need the
    // credentials do not wait for that.
    std::mutex featuresMutex_;
    std::atomic<bool> featuresKnown_{false};
    FtpFeatures features_;  // written once, before featuresKnown_
};

}  // namespace

// Splits an address into an origin in one fixed spelling and a decoded folder path. When it
// returns false, `address` may already hold the new origin and must not be used.
bool ParseFtpAddress(std::string_view text, FtpAddress& address) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    const size_t colon = text.find("://");
    if (colon == std::string_view::npos) return false;
    const std::string scheme = Lower(std::string(text.substr(0, colon)));
    if (scheme != "ftp" && scheme != "ftps") return false;
    text.remove_prefix(colon + 3);
    const size_t slash = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    // No query or fragment on FTP: a '?' or '#' of a name is written escaped.
    if (rest.find_first_of("?#") != std::string_view::npos) return false;
    // A user name or password inside the address is refused; credentials reach the source
    // separately.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view port;
    const size_t close = authority.rfind(']');
    const size_t portColon = authority.rfind(':');
    // The colons inside a bracketed IPv6 address are not a port's: "[::1]:2121" has port 2121,
    // "[::1]" has none.
    if (portColon != std::string_view::npos && (close == std::string_view::npos || portColon > close)) {
        port = authority.substr(portColon + 1);
        authority = authority.substr(0, portColon);
        // Five digits at most also keep the sum below from overflowing.
        if (port.empty() || port.size() > 5) return false;
        long number = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            number = number * 10 + (c - '0');
        }
        if (number == 0 || number > 65535) return false;
    }
    std::string host;
    if (!AsciiHostName(authority, host)) return false;
    const char* const defaultPort = scheme == "ftp" ? "21" : "990";
    address.origin = scheme + "://" + host + (port.empty() || port == defaultPort ? "" : ":" + std::string(port));
    // The path below the login folder, decoded; "%2F" at its start makes it the server's root.
    std::string path = rest.empty() ? std::string() : PercentDecode(rest.substr(1));
    // Checked after decoding, because an escaped "%0D%0A" turns into a line end only there and
    // would split an FTP command.
    if (path.find('\0') != std::string::npos || path.find('\r') != std::string::npos ||
        path.find('\n') != std::string::npos)
        return false;
    // The path is always taken as a folder's. An empty one stays empty and means the login folder,
    // since a slash there would mean the server's root.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    address.path = path;
    return true;
}

// The reverse of the path decoding in ParseFtpAddress: "/pub/a" becomes "%2Fpub/a" after the
// origin's slash, and "pub/a" stays relative to the login folder.
std::string FtpUrl(const std::string& origin, const std::string& path) {
    std::string url = origin + "/";
    size_t from = 0;
    if (!path.empty() && path.front() == '/') {
        url += "%2F";
        from = 1;
    }
    while (from < path.size()) {
        const size_t slash = path.find('/', from);
        // Each step is escaped by itself, so the slashes between steps stay separators. For the
        // last step slash is npos, which takes the rest of the path.
        url += EncodeAllButUnreserved(std::string_view(path).substr(from, slash == std::string::npos ? slash : slash - from));
        if (slash == std::string::npos) break;
        url.push_back('/');
        from = slash + 1;
    }
    return url;
}

bool ParseMlsdLine(std::string_view line, MlsdEntry& entry) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // The first blank ends the facts, and everything after it is the name, further blanks
    // included: "type=file;size=12; a b.txt" gives "a b.txt".
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    // Starts afresh, so no fact of an earlier line stays in a reused entry.
    entry = MlsdEntry();
    entry.name.assign(line.substr(space + 1));
    bool typed = false;
    for (std::string_view facts = line.substr(0, space); !facts.empty();) {
        const size_t semicolon = facts.find(';');
        const std::string_view fact = facts.substr(0, semicolon);
        facts = semicolon == std::string_view::npos ? std::string_view() : facts.substr(semicolon + 1);
        const size_t equals = fact.find('=');
        if (equals == std::string_view::npos) continue;
        // Fact names and type values are compared in lower case, as servers write them in either;
        // the link target is cut from the untouched value.
        const std::string name = Lower(std::string(fact.substr(0, equals)));
        const std::string_view value = fact.substr(equals + 1);
        if (name == "type") {
            typed = true;
            const std::string type = Lower(std::string(value));
            if (type == "file") entry.type = MlsdEntry::Type::kFile;
            else if (type == "dir") entry.type = MlsdEntry::Type::kFolder;
            else if (type.rfind("os.unix=slink", 0) == 0 || type.rfind("os.unix=symlink", 0) == 0) {
                entry.type = MlsdEntry::Type::kLink;
                // The target follows the first colon: "OS.unix=slink:../b" gives "../b". Without a
                // colon it stays empty, and the link is later not followed.
                const size_t target = value.find(':');
                if (target != std::string_view::npos) entry.target.assign(value.substr(target + 1));
            } else {
                entry.type = MlsdEntry::Type::kOther;  // cdir, pdir, devices
            }
        } else if (name == "size") {
            entry.size = ParseByteCount(Utf8ToUtf16(value));
        } else if (name == "modify") {
            entry.time = ParseMlsdTime(value);
        }
    }
    // A line without a type fact is refused, because nothing else in it tells a file from a
    // folder.
    return typed && !entry.name.empty();
}

// Works on the text alone and asks no server. From the folder "pub/a/", the target "../b" gives
// "pub/b", which is inside the root "pub/" but outside the root "pub/a/".
bool LinkInside(const std::string& root, const std::string& folder, const std::string& target, std::string& resolved) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> steps;
    auto walk = [&steps](const std::string& path) {
        for (size_t from = 0; from <= path.size();) {
            size_t slash = path.find('/', from);
            if (slash == std::string::npos) slash = path.size();
            const std::string step = path.substr(from, slash - from);
            from = slash + 1;
            if (step.empty() || step == ".") continue;
            if (step == "..") {
                // More steps up than there are folders leads above the starting point, which no
                // root can contain.
                if (steps.empty()) return false;
                steps.pop_back();
            } else {
                steps.push_back(step);
            }
        }
        return true;
    };
    // The order matters: the folder's steps go onto the stack first, and the target then climbs or
    // descends from them. An empty stack means the link leads to the starting point itself, which
    // is refused.
    if (!walk(folder) || !walk(target) || steps.empty()) return false;
    resolved.clear();
    for (const std::string& step : steps) resolved += (resolved.empty() ? "" : "/") + step;
    // Splitting lost the leading slash that marks a path from the server's root; without it the
    // comparison with such a root would fail.
    if (!folder.empty() && folder.front() == '/') resolved.insert(0, "/");
    // The added slash lets the root itself match and keeps the comparison to whole names:
    // "public/" does not start with "pub/".
    return (resolved + "/").compare(0, root.size(), root) == 0;
}

// Looks at the scheme alone; a malformed FTP address is still claimed here and is then reported by
// OpenFtpFolder.
bool IsFtpAddress(const ActiveListing&, const PastedInput& input) {
    const std::string scheme = AddressScheme(Utf16ToUtf8(input.text));
    return scheme == "ftp" || scheme == "ftps";
}

// Returns null after telling the user when the address does not parse, with `folder` left as it
// was. Otherwise `folder` gets the root in the spelling that List and FolderKey use.
std::unique_ptr<FolderSource> OpenFtpFolder(ActiveListing& listing, const PastedInput& input, std::u16string& folder) {
    FtpAddress root;
    if (!ParseFtpAddress(Utf16ToUtf8(input.text), root)) {
        listing.report.noFolderInInput = true;
        listing.services.prompts.ShowMessage(listing.services.translate(kWrongAddress));
        return nullptr;
    }
    auto source = std::make_unique<FtpSource>(std::move(root), listing.credentials, listing.options.requireFtpTls);
    folder = source->RootFolder();
    return source;
}

}  // namespace quennet
