#include "UrlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "FolderHandle.h"

namespace quennet {
namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;  // the default 16 KiB caps loopback speed
constexpr long kStallSeconds = 60;
constexpr auto kReportInterval = std::chrono::milliseconds(100);

struct Transfer {
    int fd = -1;
    uint64_t written = 0;
    uint64_t maxBytes = 0;  // 0: no limit
    int writeError = 0;     // errno of a failed write
    bool tooLarge = false;
    TransferObserver* observer = nullptr;
    std::chrono::steady_clock::time_point lastReport{};
    bool aborted = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t->maxBytes != 0 && t->written + bytes > t->maxBytes) {
        t->tooLarge = true;
        return 0;  // makes curl fail the transfer
    }
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::pwrite(t->fd, data + done, bytes - done, static_cast<off_t>(t->written + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            t->writeError = n < 0 ? errno : ENOSPC;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    t->written += bytes;
    return bytes;
}

int ReportProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->observer == nullptr) return 0;
    // curl calls this many times a second while data flows and about once a
    // second while none does; pass on at most one report per interval.
    const auto now = std::chrono::steady_clock::now();
    if (now - t->lastReport < kReportInterval) return 0;
    t->lastReport = now;
    if (t->observer->OnProgress(static_cast<uint64_t>(received), static_cast<uint64_t>(total)) == kAbortTransfer) {
        t->aborted = true;
        return 1;
    }
    return 0;
}

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One handle per thread, so that consecutive requests reuse the connection.
CURL* ThreadHandle() {
    struct Handle {
        CURL* curl;
        Handle() : curl(curl_easy_init()) {}
        ~Handle() { curl_easy_cleanup(curl); }
    };
    InitCurlOnce();
    thread_local Handle handle;
    return handle.curl;
}

}  // namespace

namespace {

// Why a finished request failed, or empty when it delivered a whole 2xx body.
std::string FailureReason(CURL* curl, CURLcode code, const Transfer& t, const char* errorText) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (t.aborted) return "aborted";
    if (t.writeError != 0) return ErrorText(t.writeError);
    if (t.tooLarge) return "the answer is larger than " + std::to_string(t.maxBytes) + " bytes";
    if (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && (status < 200 || status > 299)))
        return "HTTP " + std::to_string(status);
    if (code == CURLE_OK) return std::string();
    return errorText[0] != 0 ? std::string(errorText) : std::string(curl_easy_strerror(code));
}

// One request into `t.fd`, written from its start. `fresh` forbids reusing a
// kept-alive connection.
bool Fetch(CURL* curl, const std::string& url, Transfer& t, bool fresh, std::string& error, bool& reused,
           CURLcode& code) {
    t.written = 0;
    t.writeError = 0;
    t.tooLarge = false;
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // a "/../" in an id must not move the request elsewhere
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quennet/1.2.0");
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    if (t.maxBytes != 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    code = curl_easy_perform(curl);
    if (code == CURLE_FILESIZE_EXCEEDED) t.tooLarge = true;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // What an earlier, longer content left behind goes.
    if (::ftruncate(t.fd, static_cast<off_t>(t.written)) != 0 && t.writeError == 0) t.writeError = errno;
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    reused = connects == 0;
    error = FailureReason(curl, code, t, errorText);
    return error.empty();
}

// A kept-alive connection the server has just closed fails the request that
// was sent on it before any answer arrived; such a request goes out once more
// on a new connection.
bool DiedOnReusedConnection(CURLcode code, bool reused, CURL* curl) {
    if (!reused) return false;
    if (code != CURLE_GOT_NOTHING && code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR) return false;
    curl_off_t received = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return received == 0 && status == 0;
}

}  // namespace

DownloadResult DownloadUrlToFile(const std::string& url, int fd, TransferObserver* observer, uint64_t maxBytes) {
    DownloadResult result;
    CURL* curl = ThreadHandle();
    if (curl == nullptr) {
        result.error = "cannot start a transfer";
        return result;
    }
    Transfer t;
    t.fd = fd;
    t.maxBytes = maxBytes;
    t.observer = observer;
    bool reused = false;
    CURLcode code = CURLE_OK;
    bool ok = Fetch(curl, url, t, false, result.error, reused, code);
    if (!ok && !t.aborted && DiedOnReusedConnection(code, reused, curl))
        ok = Fetch(curl, url, t, true, result.error, reused, code);
    if (!ok) return result;
    if (observer != nullptr) {
        curl_off_t total = 0;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (total < 0) total = 0;
        if (observer->OnProgress(t.written, static_cast<uint64_t>(total)) == kAbortTransfer) {
            result.error = "aborted";
            return result;
        }
    }
    result.ok = true;
    return result;
}

DownloadResult DownloadUrlToFile(const std::string& url, const std::string& path, TransferObserver* observer,
                                 uint64_t maxBytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        DownloadResult result;
        result.error = "cannot create " + path + ": " + ErrorText(errno);
        return result;
    }
    DownloadResult result = DownloadUrlToFile(url, fd, observer, maxBytes);
    if (::close(fd) != 0 && result.ok) {
        result.ok = false;
        result.error = ErrorText(errno);
    }
    return result;
}

}  // namespace quennet
