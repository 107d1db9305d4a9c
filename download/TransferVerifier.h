// Checks a transfer's file against the checksums its server published: the
// body is hashed as it is written (one pass, no re-read), for each kind a
// value is known of; a resumed part is hashed from the disk once, before the
// rest is appended, so that the whole file's digests cover the whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Checksums.h"
#include "UrlDownload.h"

namespace quennet {

// Hashes bytes [from, to) of the open file `fd` into `hasher`; false when they cannot be read.
bool HashFileBytes(int fd, uint64_t from, uint64_t to, ContentHasher& hasher);

class TransferVerifier {
public:
    // `fd` is the transfer's file; `known` what was known before any answer
    // came (the listing's checksums, those of checksum files beside it).
    TransferVerifier(int fd, std::vector<Checksum> known);
    ~TransferVerifier();
    TransferVerifier(const TransferVerifier&) = delete;
    TransferVerifier& operator=(const TransferVerifier&) = delete;

    // Another answer is asked for: its content is checked on its own.
    void NewAnswer();
    // The body's bytes, as TransferObserver::OnBodyBytes has them.
    void Bytes(uint64_t offset, const char* data, size_t size, const AnswerChecksums& answer);
    // The file, of `fileSize` bytes, against everything known and what the
    // last answer (`final`) said; what is not hashed yet is read from the disk.
    Verification Finish(uint64_t fileSize, const AnswerChecksums& final);
    // Whether anything is known before the answer comes.
    bool knowsAny() const { return !known_.empty(); }

private:
    struct Hashing;
    int fd_;
    std::vector<Checksum> known_;
    // Of the file from its start, and of the last answer's content alone.
    std::unique_ptr<Hashing> whole_;
    std::unique_ptr<Hashing> part_;
    bool answerBegun_ = false;
    uint64_t answerFrom_ = 0;
};

}  // namespace quennet
