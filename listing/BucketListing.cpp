#include "BucketListing.h"

#include "AwsKeys.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "FolderListing.h"
#include "MarkupReading.h"
#include "ServerTime.h"
#include "ShareLink.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {
namespace {

constexpr char16_t kForbidsListingMessage[] = u"This bucket does not allow its files to be listed.";
constexpr long kHttpForbidden = 403;

// An object's ETag is the MD5 of its bytes unless it was uploaded in parts
// ("HEX-PARTS") or encrypted by the server (no hex at all): 32 hex digits,
// quoted, and nothing else.
std::string ChecksumOfETag(std::string etag) {
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
    if (etag.size() != 32 || etag.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
    return "MD5:" + etag;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// A key as a path below the bucket. The '/' between its steps stays, but an
// empty step, "." and ".." are escaped: clients and servers on the way would
// otherwise read them as the path's own, and "a//b" or "a/../b" are keys of
// their own, not other spellings of "a/b" or "b".
std::string KeyPath(std::string_view key) {
    std::string path;
    for (size_t from = 0;;) {
        const size_t slash = key.find('/', from);
        const std::string_view step = key.substr(from, slash == std::string_view::npos ? slash : slash - from);
        if (step == ".") path += "%2E";
        else if (step == "..") path += "%2E%2E";
        else path += EncodeAllButUnreserved(step);
        if (slash == std::string_view::npos) return path;
        path += step.empty() ? "%2F" : "/";
        from = slash + 1;
    }
}

// encoding-type=url writes a space as '+' (Amazon) or "%20" (others), a '+' as "%2B".
std::string UrlDecoded(std::string text) {
    for (char& c : text)
        if (c == '+') c = ' ';
    return PercentDecode(text);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The walk's name for a folder of the bucket: the request that lists it, less the listing's own parameters.
std::string FolderText(const BucketAddress& bucket, const std::string& prefix) {
    return bucket.base + "?prefix=" + EncodeAllButUnreserved(prefix);
}

// One page of a folder: ListObjectsV2 with a continuation token, version 1 with a marker.
std::string ListingUrl(const BucketAddress& bucket, const std::string& prefix, bool versionOne,
                       const std::string& goOnFrom) {
    std::string url = bucket.base + (versionOne ? "?" : "?list-type=2&") + "prefix=" + EncodeAllButUnreserved(prefix) +
                      "&delimiter=%2F&encoding-type=url";
    if (!goOnFrom.empty()) url += (versionOne ? "&marker=" : "&continuation-token=") + EncodeAllButUnreserved(goOnFrom);
    return url;
}

// Every key below the bucket's prefix, without a delimiter: its first page.
std::string TreeUrl(const BucketAddress& bucket, bool versionOne = false) {
    return bucket.base + (versionOne ? "?" : "?list-type=2&") + "prefix=" + EncodeAllButUnreserved(bucket.prefix) +
           "&encoding-type=url";
}

// The answer's one ListBucketResult, or 0 where there is none or it was cut off. Found by its
// local name: s3rver writes its own namespace, not Amazon's.
int32_t CompleteListing(const CXmlDocument& doc) {
    const std::vector<int32_t> results = ChildrenNamed(doc, 0, u"ListBucketResult");
    return results.size() == 1 && !doc.record(results.front()).has(kUnended) ? results.front() : 0;
}

// How a page says the folder goes on.
struct PageEnd {
    bool truncated = false;
    std::string token;   // NextContinuationToken: opaque, never encoded
    std::string marker;  // NextMarker, else the greatest key or prefix of the page
};

class PageReader {
public:
    PageReader(const CXmlDocument& doc, int32_t top, const BucketAddress& bucket, const std::string& prefix)
        : doc_(doc), top_(top), bucket_(bucket), prefix_(prefix) {
        urlEncoded_ = Lower(Value(top, u"EncodingType", false)) == "url";
    }

    void Read(ListingFetcher& fetcher, std::set<std::string>& folders, std::vector<FolderEntry>& entries,
              PageEnd& end) const {
        for (int32_t contents : ChildrenNamed(doc_, top_, u"Contents")) {
            if (!fetcher.RoomFor(entries.size())) break;
            const std::string key = Value(contents, u"Key", true);
            Further(key, end);
            if (key.compare(0, prefix_.size(), prefix_) != 0) continue;  // not below the folder
            const std::string rest = key.substr(prefix_.size());
            const int64_t size = ParseByteCount(Utf8ToUtf16(Value(contents, u"Size", false)));
            // A server that rolled nothing up lists what lies deeper, folder markers ("x/") among it:
            // the first step is a sub-folder.
            const size_t slash = rest.find('/');
            if (slash != std::string::npos) {
                AddFolder(rest.substr(0, slash), folders, entries);
                continue;
            }
            if (rest.empty() && size == 0) continue;  // the folder's own marker
            FolderEntry entry;
            entry.name = Utf8ToUtf16(rest);
            entry.kind = IsPictureName(entry.name) ? EntryKind::kPicture : EntryKind::kDocument;
            entry.size = size;
            entry.time = ParseIsoTime(Value(contents, u"LastModified", false));
            entry.checksums = ChecksumOfETag(Value(contents, u"ETag", false, false));
            entry.address = Utf8ToUtf16(bucket_.base + KeyPath(key));
            entries.push_back(std::move(entry));
        }
        for (int32_t common : ChildrenNamed(doc_, top_, u"CommonPrefixes")) {
            if (!fetcher.RoomFor(entries.size())) break;
            const std::string below = Value(common, u"Prefix", true);
            Further(below, end);
            if (below.size() <= prefix_.size() || below.compare(0, prefix_.size(), prefix_) != 0) continue;
            const std::string rest = below.substr(prefix_.size());
            AddFolder(rest.substr(0, rest.find('/')), folders, entries);
        }
        end.truncated = Lower(Value(top_, u"IsTruncated", false)) == "true";
        end.token = Value(top_, u"NextContinuationToken", false, false);
        const std::string next = Value(top_, u"NextMarker", true);
        if (!next.empty()) end.marker = next;
    }

private:
    // The text of the first child `name` of `parent`: a key's bytes as they are (blanks
    // around included), anything else trimmed; decoded where the answer says it is encoded.
    std::string Value(int32_t parent, const char16_t* name, bool bytes, bool decode = true) const {
        const std::vector<int32_t> found = ChildrenNamed(doc_, parent, name);
        if (found.empty()) return std::string();
        std::string text = Utf16ToUtf8Escaped(bytes ? doc_.GetElementText(found.front())
                                                    : TrimmedText(doc_, found.front()));
        return urlEncoded_ && decode ? UrlDecoded(std::move(text)) : text;
    }
    static void Further(const std::string& seen, PageEnd& end) {
        if (seen > end.marker) end.marker = seen;
    }
    void AddFolder(const std::string& name, std::set<std::string>& folders, std::vector<FolderEntry>& entries) const {
        if (!folders.insert(name).second) return;
        FolderEntry entry;
        entry.kind = EntryKind::kFolder;
        entry.name = Utf8ToUtf16(name);
        entry.address = Utf8ToUtf16(FolderText(bucket_, prefix_ + name + "/"));
        entries.push_back(std::move(entry));
    }

    const CXmlDocument& doc_;
    int32_t top_;
    const BucketAddress& bucket_;
    const std::string& prefix_;
    bool urlEncoded_ = false;
};

bool Fail(DownloadResult& failure, const char* reason) {
    failure.ok = false;
    failure.error = reason;
    return false;
}

class BucketSource : public FolderSource {
public:
    // With `keys`, every request of the bucket and of its files is signed.
    BucketSource(BucketAddress bucket, std::u16string rootFolder, AwsKeys keys = {})
        : bucket_(std::move(bucket)), rootFolder_(std::move(rootFolder)), keys_(std::move(keys)) {}

    bool List(const std::u16string& folderText, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
              DownloadResult& failure) override {
        std::string prefix;
        if (!PrefixOf(folderText, prefix)) return Fail(failure, "not a folder of this bucket");
        if (!treeAsked_.load()) AskForTheWholeTree(fetcher);  // the first folder listed, alone
        if (const TreePage* tree = tree_.load(std::memory_order_acquire))
            return tree->List(prefix, fetcher, entries, failure);
        std::set<std::string> folders;  // a folder named by a prefix and by a marker key is one
        std::set<std::string> asked;    // a server that hands out a token twice would never end
        std::string goOnFrom;
        bool versionOne = versionOne_.load();
        for (;;) {
            CXmlDocument doc;
            failure = fetcher.Fetch(ListingUrl(bucket_, prefix, versionOne, goOnFrom), WithAccess({}, Access()), doc);
            if (!failure.ok) {
                // A server of version 1 only may refuse the parameters of version 2.
                if (!versionOne && goOnFrom.empty() && (failure.httpStatus == 400 || failure.httpStatus == 501)) {
                    versionOne = true;
                    versionOne_.store(true);
                    continue;
                }
                if (failure.httpStatus == kHttpForbidden) failure.error = kBucketForbidsListing;
                return false;
            }
            const int32_t top = CompleteListing(doc);
            if (top == 0) return Fail(failure, kNotAFolderListing);
            PageEnd end;
            PageReader(doc, top, bucket_, prefix).Read(fetcher, folders, entries, end);
            if (!end.truncated || !fetcher.RoomFor(entries.size())) return true;
            if (fetcher.cancelled()) return Fail(failure, "cancelled");
            // A server that ignored list-type answered as version 1: it goes on from a marker.
            if (!versionOne && end.token.empty()) {
                versionOne = true;
                versionOne_.store(true);
            }
            goOnFrom = versionOne ? end.marker : end.token;
            if (goOnFrom.empty() || !asked.insert(goOnFrom).second)
                return Fail(failure, "the bucket's listing does not end");
        }
    }

    // One page of every key below the root, without a delimiter: where it holds them all (a tree
    // of at most 1,000 keys, most shared folders), it answers for every folder, and the walk asks
    // nothing more. A bigger tree is listed folder by folder, several at once, which is faster
    // than its flat pages one after another (bench/run_buckets.sh). Asked once, before the walk
    // or by its first folder, alone; the answer is also the first word of whether the bucket
    // answers at all.
    DownloadResult AskForTheWholeTree(ListingFetcher& fetcher) {
        treeAsked_.store(true);
        auto doc = std::make_unique<CXmlDocument>();
        const DownloadResult answer = fetcher.Fetch(TreeUrl(bucket_), WithAccess({}, Access()), *doc);
        if (answer.ok) KeepTree(std::move(doc));
        return answer;
    }
    // The same, with an answer already read: kept where it is the whole tree.
    void KeepTree(std::unique_ptr<CXmlDocument> doc) {
        treeAsked_.store(true);
        const int32_t top = CompleteListing(*doc);
        if (top == 0) return;
        const std::vector<int32_t> truncated = ChildrenNamed(*doc, top, u"IsTruncated");
        if (truncated.empty() || Lower(Utf16ToUtf8(TrimmedText(*doc, truncated.front()))) != "false") return;
        treeOwner_ = std::make_unique<const TreePage>(std::move(doc), top, bucket_);
        tree_.store(treeOwner_.get(), std::memory_order_release);
    }

    std::u16string FolderKey(const std::u16string& folder) const override {
        return folder == rootFolder_ ? Utf8ToUtf16(FolderText(bucket_, bucket_.prefix)) : folder;
    }

    RowAccess Access() const override {
        RowAccess access;
        access.tickQuery = false;
        if (!keys_.empty()) {
            access.awsSigV4 = keys_.Signature();
            access.user = keys_.accessKey;
            access.password = keys_.secret;
            // S3 wants the payload's digest named in a signed request: every request here is a GET,
            // with nothing in it (the SHA-256 of no bytes).
            access.headers.push_back(
                "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
            if (!keys_.sessionToken.empty()) access.headers.push_back("x-amz-security-token: " + keys_.sessionToken);
        }
        return access;
    }

private:
    // A tree whose keys fit one page, held whole: each folder's entries are read from it.
    class TreePage {
    public:
        TreePage(std::unique_ptr<CXmlDocument> doc, int32_t top, const BucketAddress& bucket)
            : doc_(std::move(doc)), top_(top), bucket_(bucket) {}
        bool List(const std::string& prefix, ListingFetcher& fetcher, std::vector<FolderEntry>& entries,
                  DownloadResult& result) const {
            std::set<std::string> folders;
            PageEnd end;
            PageReader(*doc_, top_, bucket_, prefix).Read(fetcher, folders, entries, end);
            result = DownloadResult();
            result.ok = true;
            result.httpStatus = 200;
            result.effectiveUrl = FolderText(bucket_, prefix);
            return true;
        }

    private:
        std::unique_ptr<CXmlDocument> doc_;
        int32_t top_;
        const BucketAddress& bucket_;
    };

    // The prefix a folder of the walk names: the root as given, else one of the folders this source made.
    bool PrefixOf(const std::u16string& folderText, std::string& prefix) const {
        if (folderText == rootFolder_) {
            prefix = bucket_.prefix;
            return true;
        }
        const std::string text = Utf16ToUtf8(folderText);
        const std::string start = bucket_.base + "?prefix=";
        if (text.compare(0, start.size(), start) != 0) return false;
        prefix = PercentDecode(std::string_view(text).substr(start.size()));
        return prefix.empty() || prefix.back() == '/';
    }

    const BucketAddress bucket_;
    const std::u16string rootFolder_;
    const AwsKeys keys_;  // empty: anonymous
    std::atomic<bool> versionOne_{false};  // learnt once, by any of the folders listed at once
    std::atomic<bool> treeAsked_{false};
    std::unique_ptr<const TreePage> treeOwner_;  // made once, by the first folder's listing
    std::atomic<const TreePage*> tree_{nullptr};
};

bool IsBucketName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    for (char c : name)
        if (!IsUnreserved(static_cast<unsigned char>(c)) || c == '~') return false;
    return true;
}

// Whether `doc` is a bucket's listing, of the bucket `name` where it says.
bool AnswersAsBucket(const CXmlDocument& doc, const std::string& name) {
    const int32_t top = CompleteListing(doc);
    if (top == 0) return false;
    const std::vector<int32_t> names = ChildrenNamed(doc, top, u"Name");
    return name.empty() || names.empty() || Utf16ToUtf8(TrimmedText(doc, names.front())) == name;
}

std::string DecodedSteps(std::vector<std::string>::const_iterator from, std::vector<std::string>::const_iterator to) {
    std::string path;
    for (auto it = from; it != to; ++it)
        if (!it->empty()) path += PercentDecode(*it) + "/";
    return path;
}

}  // namespace

bool ParseS3Address(std::string_view text, BucketAddress& bucket) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    if (text.size() < 5 || Lower(std::string(text.substr(0, 5))) != "s3://") return false;
    text.remove_prefix(5);
    const size_t slash = text.find('/');
    const std::string name(text.substr(0, slash));
    if (!IsBucketName(name)) return false;
    bucket.prefix = slash == std::string_view::npos ? std::string() : std::string(text.substr(slash + 1));
    if (!bucket.prefix.empty() && bucket.prefix.back() != '/') bucket.prefix.push_back('/');
    // The aws tool's own settings of another endpoint (MinIO, a test's server): path style there.
    const char* endpoint = std::getenv("AWS_ENDPOINT_URL_S3");
    if (endpoint == nullptr || *endpoint == '\0') endpoint = std::getenv("AWS_ENDPOINT_URL");
    if (endpoint != nullptr && *endpoint != '\0') {
        WebAddress address;
        if (!ParseWebAddress(endpoint, address)) return false;
        if (!address.IsFolder()) address.segments.emplace_back();
        bucket.base = address.PathUrl() + name + "/";
        return true;
    }
    // A name with a '.' does not fit Amazon's certificate as a host, nor does one that is no host name.
    const bool hostName = name.find_first_of("._ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    bucket.base = hostName ? "https://" + name + ".s3.amazonaws.com/" : "https://s3.amazonaws.com/" + name + "/";
    return true;
}

bool MayBeBucketError(const DownloadResult& failure) {
    return (failure.httpStatus == 403 || failure.httpStatus == 404) &&
           failure.contentType.find("xml") != std::string::npos;
}

std::unique_ptr<FolderSource> FindBucketAt(const WebAddress& folder, ListingFetcher& fetcher,
                                           DownloadResult& failure) {
    const std::vector<std::string>& steps = folder.segments;
    struct Candidate {
        BucketAddress bucket;
        std::string name;  // the bucket's name where the address names it
    };
    std::vector<Candidate> candidates;
    const auto firstStep = std::find_if(steps.begin(), steps.end(), [](const std::string& s) { return !s.empty(); });
    if (firstStep != steps.end())  // path style: HOST/BUCKET/PREFIX/
        candidates.push_back({{folder.Origin() + "/" + *firstStep + "/", DecodedSteps(firstStep + 1, steps.end())},
                              PercentDecode(*firstStep)});
    candidates.push_back({{folder.Origin() + "/", DecodedSteps(steps.begin(), steps.end())}, ""});  // BUCKET.HOST
    bool forbidden = false;
    for (const Candidate& candidate : candidates) {
        auto doc = std::make_unique<CXmlDocument>();
        DownloadResult probe = fetcher.Fetch(TreeUrl(candidate.bucket), DownloadOptions(), *doc);
        // A server of version 1 only may refuse the parameters of version 2.
        if (probe.httpStatus == 400 || probe.httpStatus == 501)
            probe = fetcher.Fetch(TreeUrl(candidate.bucket, true), DownloadOptions(), *doc);
        if (fetcher.cancelled()) return nullptr;
        if (probe.ok && AnswersAsBucket(*doc, candidate.name)) {
            auto source = std::make_unique<BucketSource>(candidate.bucket, Utf8ToUtf16(folder.PathUrl()));
            source->KeepTree(std::move(doc));
            return source;
        }
        forbidden = forbidden || (probe.httpStatus == kHttpForbidden && MayBeBucketError(probe));
    }
    if (forbidden) {
        failure.ok = false;
        failure.error = kBucketForbidsListing;
    }
    return nullptr;
}

bool IsS3Address(const ActiveListing&, const PastedInput& input) {
    return AddressScheme(Utf16ToUtf8(input.text)) == "s3";
}

std::unique_ptr<FolderSource> OpenS3Bucket(ActiveListing& listing, const PastedInput& input, std::u16string& folder) {
    const ListingServices& services = listing.services;
    ListingReport& report = listing.report;
    BucketAddress bucket;
    if (!ParseS3Address(Utf16ToUtf8(input.text), bucket)) {
        report.noFolderInInput = true;
        services.prompts.ShowMessage(services.translate(u"Wrong resid or URL."));
        return nullptr;
    }
    folder = Utf8ToUtf16(FolderText(bucket, bucket.prefix));
    // A private bucket's keys, where the environment or ~/.aws/credentials has them; else anonymous.
    // They are for s3:// addresses alone: a pasted web address is nobody's to sign for.
    WebAddress endpoint;
    AwsKeys keys = FindAwsKeys(ParseWebAddress(bucket.base, endpoint) ? endpoint.host : std::string());
    // Said once, in words, rather than as the failure of its first folder.
    auto source = std::make_unique<BucketSource>(std::move(bucket), folder, std::move(keys));
    ListingFetcher fetcher = listing.Fetcher();
    const DownloadResult probe = source->AskForTheWholeTree(fetcher);
    if (fetcher.cancelled()) {
        report.cancelled = true;
        return nullptr;
    }
    if (probe.httpStatus == kHttpForbidden) {
        ++report.foldersFailed;
        if (report.problems.size() < kMaxReportedProblems) report.problems.push_back(folder + u": HTTP 403");
        services.prompts.ShowMessage(services.translate(kForbidsListingMessage));
        return nullptr;
    }
    return source;  // any other failure is the first folder's
}

}  // namespace quennet
