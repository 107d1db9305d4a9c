// The checksum files mirrors publish beside their files (SHA256SUMS,
// MD5SUMS.txt, NAME.sha256, ...), as a run reads them: a folder's are
// fetched when a file they could name is downloaded, each once, whether it
// is ticked itself or not (it is then read, not saved), and only up to
// kMaxChecksumFileBytes. A checksum file speaks for the files of its own
// folder only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CancelToken.h"
#include "Checksums.h"
#include "ItemTable.h"

namespace quennet {

constexpr uint64_t kMaxChecksumFileBytes = 16u << 20;

// The folder of a file's address (up to its last '/') and its name there, as the server names it (decoded).
std::u16string AddressFolder(const std::u16string& address);
std::string AddressName(const std::u16string& address);

class FolderChecksums {
public:
    explicit FolderChecksums(const ItemTable& table) : table_(table) {}
    FolderChecksums(const FolderChecksums&) = delete;
    FolderChecksums& operator=(const FolderChecksums&) = delete;

    // Whether the row's folder holds a checksum file that could name its file; nothing is fetched.
    bool MayName(int32_t row);
    // What the checksum files of the row's folder say of its file, fetched
    // with `access` where not fetched yet; a wait that `cancel` ends.
    std::vector<Checksum> For(int32_t row, const RowAccess& access, const CancelToken& cancel);

private:
    struct SumsFile {
        int32_t row = -1;
        ChecksumFileKind kind;
        std::mutex mutex;  // held while it is fetched
        bool fetched = false;
        std::vector<NamedChecksum> sums;  // a file of many
        std::vector<Checksum> single;     // a NAME.sha256
    };
    // The checksum files that could name the row's file.
    std::vector<std::shared_ptr<SumsFile>> Candidates(int32_t row);
    void IndexNewRows();  // with mutex_ held
    void Fetch(SumsFile& file, const RowAccess& access, const CancelToken& cancel);

    const ItemTable& table_;
    std::mutex mutex_;
    uint32_t listing_ = UINT32_MAX;
    int32_t indexed_ = 0;
    std::unordered_map<std::u16string, std::vector<std::shared_ptr<SumsFile>>> byFolder_;
};

}  // namespace quennet
