/*
 * Fetches listing answers into one listing file within the listing's size and speed limits, and
 * supplies the entry comparisons and text parsing around them. A fetch overwrites the answer
 * before it, so Load or ReadBytes must come before the next Fetch on the same fetcher. Busy
 * answers are asked for again after a pause, and a cancel token ends both transfers and pauses.
 * The helpers for entries reduce them to keys or hashes first and compare the full text only where
 * hashes agree.
 */
#include "FolderSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <cerrno>
#include <chrono>
#include <thread>
#include <tuple>

#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {
namespace {

constexpr long kListingFloorBytes = 1024;

// Ends a listing transfer once the front end asks to stop.
class CancelWatch : public TransferObserver {
public:
    explicit CancelWatch(const CancelToken* cancel) : cancel_(cancel) {}
    int32_t OnProgress(uint64_t, uint64_t) override {
        return cancel_ != nullptr && cancel_->IsCancelled() ? kAbortTransfer : 0;
    }

private:
    const CancelToken* cancel_;
};

// Only a server that said it is busy is asked again: a folder that is not
// there, or a host that does not answer, fails at once.
bool AskAgain(const DownloadResult& result) {
    return !result.ok && (result.httpStatus == 503 || result.httpStatus == 429);
}

}  // namespace

void ListingFetcher::ApplyFloor(DownloadOptions& options) const {
    const long seconds = limits_.listingFloorSeconds;
    // Rounded up, so that the rate held over the whole period brings at least the floor: with 30
    // seconds, (1024 + 29) / 30 gives 35 bytes a second, where 34 would bring only 1020. The
    // seconds must not be zero.
    options.lowSpeedBytesPerSecond = (kListingFloorBytes + seconds - 1) / seconds;
    options.lowSpeedSeconds = seconds;
}

DownloadResult ListingFetcher::Fetch(const std::string& url, DownloadOptions options) {
    // A limit of zero leaves whatever maxBytes the caller set.
    if (limits_.maxListingBytes != 0) options.maxBytes = limits_.maxListingBytes;
    ApplyFloor(options);
    CancelWatch watch(cancel_);
    for (size_t retry = 0;; ++retry) {
        DownloadResult result = DownloadUrlToFile(url, Utf16ToUtf8(listingFile_), &watch, options);
        multiplexed_ = multiplexed_ || result.http2;
        // Each pause in the table allows one more try, so there is one try more than there are
        // pauses, and the last busy answer is returned as it is.
        if (!AskAgain(result) || retry == std::size(kRetryPausesMs)) return result;
        const std::chrono::milliseconds pause(RetryPauseMs(result, retry));
        if (cancel_ == nullptr) std::this_thread::sleep_for(pause);
        else if (cancel_->WaitFor(pause)) return result;
    }
}

DownloadResult ListingFetcher::Fetch(const std::string& url, DownloadOptions options, CXmlDocument& doc) {
    DownloadResult result = Fetch(url, std::move(options));
    if (result.ok) {
        Load(doc);  // a listing that cannot be read simply has no entries
    } else {
        // Clears what an earlier fetch left in the document, so that a failure is not read as the
        // previous folder's entries.
        doc.SetText();
    }
    return result;
}

void ListingFetcher::Load(CXmlDocument& doc) const { doc.LoadFile(listingFile_); }

bool ListingFetcher::ReadBytes(std::string& bytes, size_t limit) const {
    // O_NOFOLLOW makes the open fail when the listing file's own name is a symbolic link.
    const int fd = ::open(Utf16ToUtf8(listingFile_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[65536];
    bool ok = true;
    while (bytes.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any byte came; the same read is tried again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
        // The size is checked after the append, so on this failure `bytes` already holds data
        // beyond the listing's limit and is not to be used.
        if (limits_.maxListingBytes != 0 && bytes.size() > limits_.maxListingBytes) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// Asks once, without the retries of Fetch: a busy answer goes straight back to the caller.
DownloadResult ListingFetcher::Head(const std::string& url, DownloadOptions options) {
    options.headOnly = true;
    ApplyFloor(options);
    CancelWatch watch(cancel_);
    return DownloadUrlToFile(url, Utf16ToUtf8(listingFile_), &watch, options);
}

namespace {

// An entry's reference as the server means it: two spellings of one address ("a%20b", "a b") are one
// entry, while two names that only look alike once shown ("caf%E9", "caf%E8") are two.
std::string ReferenceKey(const FolderEntry& entry) {
    std::string key = Utf16ToUtf8(entry.address);
    WebAddress address;
    if (ParseWebAddress(key, address)) {
        // Decoding and then encoding again brings both spellings to one form; an address that does
        // not parse stays as written.
        for (std::string& segment : address.segments) segment = EncodePathSegment(PercentDecode(segment));
        key = address.PathUrl() + (address.query.empty() ? "" : "?" + address.query);
    }
    // A file and a folder at one address stay two entries, while a document and a picture count as
    // the same kind here.
    key.push_back(entry.kind == EntryKind::kFolder ? '/' : '.');
    return key;
}

}  // namespace

void DropRepeatedEntries(std::vector<FolderEntry>& entries) {
    auto same = [&entries](uint32_t a, uint32_t b) { return ReferenceKey(entries[a]) == ReferenceKey(entries[b]); };
    std::vector<std::pair<size_t, uint32_t>> keys;  // hash, index: sorted, each run keeps its order
    keys.reserve(entries.size());
    const std::hash<std::string> hash;
    for (uint32_t i = 0; i < entries.size(); ++i) keys.emplace_back(hash(ReferenceKey(entries[i])), i);
    // Equal hashes end up side by side, the lowest index first, so the entry kept is the one the
    // answer named first.
    std::sort(keys.begin(), keys.end());
    std::vector<bool> repeated(entries.size());
    // Different references can share a hash, so a run may hold several firsts, and each candidate
    // is compared with them by its full key.
    std::vector<uint32_t> firsts;  // of the names met in the current run of equal hashes
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || keys[i].first != keys[i - 1].first) firsts.clear();
        const uint32_t index = keys[i].second;
        bool met = false;
        for (uint32_t first : firsts) met = met || same(first, index);
        if (met) repeated[index] = true;
        else firsts.push_back(index);
    }
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (repeated[i]) continue;
        // Entries move down in place over the dropped ones; the test avoids moving an entry onto
        // itself.
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.resize(kept);
}

uint64_t EntriesPrint(const std::vector<FolderEntry>& entries) {
    const std::hash<std::u16string> hash;
    uint64_t print = entries.size();
    // Addition gives the same sum in any order, and unsigned overflow simply wraps. The start
    // value brings in the number of entries.
    for (const FolderEntry& e : entries)
        print += (static_cast<uint64_t>(hash(e.name)) ^ static_cast<uint64_t>(e.kind)) * 0x9E3779B97F4A7C15ull +
                 static_cast<uint64_t>(e.size);
    return print;
}

bool SameEntries(const std::vector<FolderEntry>& a, const std::vector<FolderEntry>& b) {
    if (a.size() != b.size() || EntriesPrint(a) != EntriesPrint(b)) return false;
    using Key = std::tuple<EntryKind, const std::u16string*, int64_t>;
    // The keys point at the names instead of copying them, so both vectors must stay unchanged
    // while they are compared. Sorting goes by the text behind the pointers, not by the pointers.
    auto keys = [](const std::vector<FolderEntry>& entries) {
        std::vector<Key> out;
        out.reserve(entries.size());
        for (const FolderEntry& e : entries) out.emplace_back(e.kind, &e.name, e.size);
        std::sort(out.begin(), out.end(), [](const Key& x, const Key& y) {
            return std::tie(std::get<0>(x), *std::get<1>(x), std::get<2>(x)) <
                   std::tie(std::get<0>(y), *std::get<1>(y), std::get<2>(y));
        });
        return out;
    };
    const std::vector<Key> x = keys(a), y = keys(b);
    return std::equal(x.begin(), x.end(), y.begin(), [](const Key& l, const Key& r) {
        return std::get<0>(l) == std::get<0>(r) && *std::get<1>(l) == *std::get<1>(r) && std::get<2>(l) == std::get<2>(r);
    });
}

bool IsPictureName(const std::u16string& name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return false;
    // Only the part after the last dot counts, with ASCII capitals lowered: "a.png.JPG" gives
    // "jpg", a picture.
    std::u16string ext = name.substr(dot + 1);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    for (const char16_t* picture : {u"jpg", u"jpeg", u"png", u"gif", u"bmp", u"tif", u"tiff", u"webp", u"heic"})
        if (ext == picture) return true;
    return false;
}

int64_t ParseByteCount(const std::u16string& text) {
    // Digits with blanks around them; blanks between digits make it no number.
    size_t begin = 0, end = text.size();
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    if (begin == end) return kUnknownSize;
    int64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9') return kUnknownSize;
        const int digit = c - u'0';
        // Tests before multiplying, as signed overflow is undefined. At 922337203685477580 a
        // further 7 still fits and gives INT64_MAX; with an 8 the bound falls to
        // 922337203685477579 and the text is refused.
        if (value > (INT64_MAX - digit) / 10) return kUnknownSize;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quennet
