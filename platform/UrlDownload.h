// The URL download service: a synchronous transfer of one address into a
// named file, with progress reports on the calling thread and abort.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {

// What a progress report returns to end the transfer.
constexpr int32_t kAbortTransfer = static_cast<int32_t>(0x80004004);

class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // Bytes received so far and the total (0 while unknown). Called on the
    // thread that called DownloadUrlToFile, never after it returned: at most
    // about ten times a second while data flows, at least once a second while
    // none does, and once when the transfer has ended. Returning
    // kAbortTransfer ends the transfer and the download fails.
    virtual int32_t OnProgress(uint64_t received, uint64_t total) = 0;
};

struct DownloadResult {
    bool ok = false;
    std::string error;  // a short reason when !ok, for logs and the terminal
};

// Fetches `url` into `path` (UTF-8 file name; created or replaced). Succeeds
// only when the whole body of a 2xx answer is in the file. Redirects are
// followed; HTTPS uses the system's certificate store; a transfer that
// receives nothing for 60 seconds fails. Connections are reused per thread.
DownloadResult DownloadUrlToFile(const std::string& url, const std::string& path,
                                 TransferObserver* observer = nullptr);

}  // namespace quennet
