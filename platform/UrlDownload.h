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
    // Why it failed, in a few words: "HTTP 404", "No space left on device",
    // curl's own message for network errors. Empty when ok.
    std::string error;
};

// Fetches `url` into the open file `fd`, writing from its start; when the
// call returns, the file holds exactly the bytes received (the rest of an
// older content is cut off). Succeeds only when the whole body of a final
// 2xx answer is in the file: an error status, a redirect that is not
// followed, a short body or a broken connection fail. Redirects are followed
// (http and https only); HTTPS uses the system's certificate store; a
// transfer that receives nothing for 60 seconds fails. With `maxBytes` set,
// a longer answer fails as soon as it is known to be longer. Connections are
// reused per thread.
DownloadResult DownloadUrlToFile(const std::string& url, int fd, TransferObserver* observer = nullptr,
                                 uint64_t maxBytes = 0);
// The same into the file at `path`, created when missing (never through a
// symbolic link at `path`).
DownloadResult DownloadUrlToFile(const std::string& url, const std::string& path,
                                 TransferObserver* observer = nullptr, uint64_t maxBytes = 0);

}  // namespace quennet
