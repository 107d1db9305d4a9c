#include "TransferVerifier.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quennet {

namespace {

constexpr size_t kReadPiece = 1 << 20;

std::vector<HashKind> KindsOf(const std::vector<Checksum>& sums) {
    std::vector<HashKind> kinds;
    for (const Checksum& sum : sums)
        if (std::find(kinds.begin(), kinds.end(), sum.kind) == kinds.end()) kinds.push_back(sum.kind);
    return kinds;
}

}  // namespace

bool HashFileBytes(int fd, uint64_t from, uint64_t to, ContentHasher& hasher) {
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kReadPiece, to > from ? to - from : 1)));
    while (from < to) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - from));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        hasher.Update(buffer.data(), static_cast<size_t>(n));
        from += static_cast<uint64_t>(n);
    }
    return true;
}

// A hasher and how far it got: bytes [from, at) of the file.
struct TransferVerifier::Hashing {
    ContentHasher hasher;
    uint64_t from = 0;
    uint64_t at = 0;
    bool readFailed = false;
    bool Covers(const std::vector<HashKind>& kinds) const {
        return std::all_of(kinds.begin(), kinds.end(), [this](HashKind k) { return hasher.wants(k); });
    }
};

TransferVerifier::TransferVerifier(int fd, std::vector<Checksum> known) : fd_(fd), known_(std::move(known)) {}
TransferVerifier::~TransferVerifier() = default;

void TransferVerifier::NewAnswer() {
    answerBegun_ = false;
    part_.reset();
}

void TransferVerifier::Bytes(uint64_t offset, const char* data, size_t size, const AnswerChecksums& answer) {
    if (!answerBegun_) {
        // The answer's headers are all there with its first bytes: they say what to hash.
        answerBegun_ = true;
        answerFrom_ = offset;
        std::vector<Checksum> whole = known_;
        for (Checksum& sum : WholeFileChecksums(answer)) whole.push_back(std::move(sum));
        const std::vector<Checksum> content = ContentChecksums(answer);
        // From the file's start, the content is the whole file.
        if (offset == 0) whole.insert(whole.end(), content.begin(), content.end());
        const std::vector<HashKind> wholeKinds = KindsOf(whole);
        if (!wholeKinds.empty() && (!whole_ || whole_->at != offset || !whole_->Covers(wholeKinds))) {
            // What the file holds before this answer's bytes comes from the disk, once.
            whole_ = std::make_unique<Hashing>();
            for (HashKind k : wholeKinds) whole_->hasher.Want(k);
            whole_->readFailed = !HashFileBytes(fd_, 0, offset, whole_->hasher);
            whole_->at = offset;
        } else if (wholeKinds.empty()) {
            whole_.reset();
        }
        part_.reset();
        if (offset > 0 && !content.empty()) {
            part_ = std::make_unique<Hashing>();
            for (HashKind k : KindsOf(content)) part_->hasher.Want(k);
            part_->from = part_->at = offset;
        }
    }
    for (Hashing* h : {whole_.get(), part_.get()}) {
        if (h == nullptr) continue;
        // Bytes out of order cannot be hashed on: the file is read at the end instead.
        if (offset != h->at) {
            h->readFailed = true;
            continue;
        }
        h->hasher.Update(data, size);
        h->at += size;
    }
}

Verification TransferVerifier::Finish(uint64_t fileSize, const AnswerChecksums& final) {
    std::vector<Checksum> whole = known_;
    for (Checksum& sum : WholeFileChecksums(final)) whole.push_back(std::move(sum));
    std::vector<Checksum> content = ContentChecksums(final);
    // An answer that brought no bytes brought an empty content: the whole file when it is empty.
    const uint64_t contentFrom = answerBegun_ ? answerFrom_ : fileSize;
    if (contentFrom == 0) {
        whole.insert(whole.end(), content.begin(), content.end());
        content.clear();
    }
    const auto digests = [this, fileSize](std::unique_ptr<Hashing>& h, uint64_t from,
                                          const std::vector<Checksum>& expected) {
        const std::vector<HashKind> kinds = KindsOf(expected);
        if (kinds.empty()) return std::vector<Checksum>();
        if (!h || h->readFailed || h->from != from || h->at != fileSize || !h->Covers(kinds)) {
            // Not hashed on the way (an empty body, bytes out of order): read from the disk.
            h = std::make_unique<Hashing>();
            for (HashKind k : kinds) h->hasher.Want(k);
            if (!HashFileBytes(fd_, from, fileSize, h->hasher)) return std::vector<Checksum>();
            h->from = from;
            h->at = fileSize;
        }
        return h->hasher.Finish();
    };
    const std::vector<Checksum> wholeDigests = digests(whole_, 0, whole);
    const std::vector<Checksum> contentDigests = digests(part_, contentFrom, content);
    return BothOf(Verify(whole, wholeDigests), Verify(content, contentDigests));
}

}  // namespace quennet
