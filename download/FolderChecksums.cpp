/*
 * Collects the published checksums for a row from checksum files listed in the same address
 * folder. Candidates brings the index of such files up to date and picks those that may cover the
 * row; For downloads each one when first needed and gathers the matching sums. One mutex guards
 * the index and another each file's contents, so a download does not block lookups in the index.
 * Shared pointers keep a file usable by For after a new listing clears the index.
 */
#include "FolderChecksums.h"

#include <sys/mman.h>
#include <unistd.h>

#include "FileSystem.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {

namespace {

// Gathers a checksum file's bytes as they come; the file they go to is one in memory, never saved.
class Collector : public TransferObserver {
public:
    explicit Collector(const CancelToken& cancel) : cancel_(cancel) {}
    int32_t OnProgress(uint64_t, uint64_t) override { return cancel_.IsCancelled() ? kAbortTransfer : 0; }
    void OnBodyBytes(uint64_t offset, const char* data, size_t size, const AnswerChecksums&) override {
        // A chunk past the limit is dropped whole, leaving the text shorter than the transfer's
        // byte count, which Fetch checks before parsing.
        if (offset + size > kMaxChecksumFileBytes) return;
        if (bytes.size() < offset + size) bytes.resize(static_cast<size_t>(offset + size));
        bytes.replace(static_cast<size_t>(offset), size, data, size);
    }
    std::string bytes;

private:
    const CancelToken& cancel_;
};

}  // namespace

std::u16string AddressFolder(const std::u16string& address) {
    const size_t slash = address.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : address.substr(0, slash + 1);
}

std::string AddressName(const std::u16string& address) {
    const size_t slash = address.rfind(u'/');
    // Decoding comes after the cut, so an encoded slash (%2F) inside the name does not split it.
    return PercentDecode(Utf16ToUtf8(slash == std::u16string::npos ? address : address.substr(slash + 1)));
}

// The caller must hold mutex_, as Candidates does. indexed_ is the first row not yet looked at:
// after 1000 rows, a table grown to 1200 costs 200 more looks.
void FolderChecksums::IndexNewRows() {
    // Rows are only appended while a listing lasts; a new listing starts over.
    if (table_.listing() != listing_) {
        listing_ = table_.listing();
        indexed_ = 0;
        byFolder_.clear();
    }
    for (const int32_t rows = table_.rowCount(); indexed_ < rows; ++indexed_) {
        const std::u16string address = table_.Address(indexed_);
        std::optional<ChecksumFileKind> kind = ChecksumFileOf(AddressName(address));
        if (!kind) continue;
        auto file = std::make_shared<SumsFile>();
        file->row = indexed_;
        file->kind = std::move(*kind);
        byFolder_[AddressFolder(address)].push_back(std::move(file));
    }
}

std::vector<std::shared_ptr<FolderChecksums::SumsFile>> FolderChecksums::Candidates(int32_t row) {
    std::vector<std::shared_ptr<SumsFile>> found;
    const std::u16string address = table_.Address(row);
    const std::string name = AddressName(address);
    // Checksum files are checked by none: mirrors list the files they publish, not their lists.
    if (ChecksumFileOf(name)) return found;
    std::lock_guard<std::mutex> lock(mutex_);
    IndexNewRows();
    const auto it = byFolder_.find(AddressFolder(address));
    if (it == byFolder_.end()) return found;
    // An empty onlyFor means a list that may name many files, so it is a candidate for the whole
    // folder; otherwise the names must be equal.
    for (const std::shared_ptr<SumsFile>& file : it->second)
        if (file->row != row && (file->kind.onlyFor.empty() || file->kind.onlyFor == name)) found.push_back(file);
    return found;
}

// True promises only that a candidate exists; nothing is downloaded, and its text may not mention
// the row.
bool FolderChecksums::MayName(int32_t row) { return !Candidates(row).empty(); }

void FolderChecksums::Fetch(SumsFile& file, const RowAccess& access, const CancelToken& cancel) {
    const int64_t listed = table_.Size(file.row);
    // An unknown size passes here, and maxBytes then bounds the transfer.
    if (listed != kUnknownSize && static_cast<uint64_t>(listed) > kMaxChecksumFileBytes) return;
    const int sink = ::memfd_create("quennet-checksums", MFD_CLOEXEC);
    if (sink < 0) return;
    DownloadOptions options = WithAccess(DownloadOptions(), access);
    options.maxBytes = kMaxChecksumFileBytes;
    std::string url = Utf16ToUtf8(table_.Address(file.row));
    if (access.tickQuery) url += "?skq=" + std::to_string(static_cast<int32_t>(TickCount()));
    Collector collector(cancel);
    const DownloadResult result = DownloadUrlToFile(url, sink, &collector, options);
    ::close(sink);
    // Incomplete text is thrown away unparsed, leaving the file without sums.
    if (!result.ok || collector.bytes.size() != result.bytes) return;
    if (file.kind.onlyFor.empty()) {
        file.sums = ParseChecksumFile(collector.bytes, file.kind.kind);
    } else if (std::optional<Checksum> sum = ParseSingleChecksumFile(collector.bytes, file.kind.kind)) {
        file.single.push_back(std::move(*sum));
    }
}

std::vector<Checksum> FolderChecksums::For(int32_t row, const RowAccess& access, const CancelToken& cancel) {
    std::vector<Checksum> sums;
    const std::string name = AddressName(table_.Address(row));
    for (const std::shared_ptr<SumsFile>& file : Candidates(row)) {
        std::lock_guard<std::mutex> lock(file->mutex);
        // The file's lock is held through the download, so a second caller waits and then reuses
        // the result. Without a cancel, a failed download also counts as fetched and is not
        // repeated.
        if (!file->fetched && !cancel.IsCancelled()) {
            Fetch(*file, access, cancel);
            // A fetch that Stop ended is tried again by the next run.
            file->fetched = !cancel.IsCancelled();
        }
        // A single sum needs no name check, because Candidates already matched onlyFor to this
        // row.
        sums.insert(sums.end(), file->single.begin(), file->single.end());
        for (const NamedChecksum& named : file->sums)
            if (named.name == name) sums.push_back(named.checksum);
    }
    return sums;
}

}  // namespace quennet
