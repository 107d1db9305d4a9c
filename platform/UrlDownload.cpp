#include "UrlDownload.h"

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace quennet {
namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;  // the default 16 KiB caps loopback speed
constexpr long kStallSeconds = 60;
constexpr auto kReportInterval = std::chrono::milliseconds(100);

struct Transfer {
    std::FILE* file = nullptr;
    bool writeFailed = false;
    TransferObserver* observer = nullptr;
    std::chrono::steady_clock::time_point lastReport{};
    bool aborted = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (std::fwrite(data, 1, bytes, t->file) != bytes) {
        t->writeFailed = true;
        return 0;  // makes curl fail the transfer
    }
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

// One request into `path`. `fresh` forbids reusing a kept-alive connection.
CURLcode Fetch(CURL* curl, const std::string& url, const std::string& path, Transfer& t, bool fresh,
               std::string& error, bool& reused) {
    // A new file rather than a truncated one: ext4 flushes a file that was
    // truncated and rewritten when it is closed (auto_da_alloc), which made
    // every listing, saved to the same name, cost about 2 ms more.
    ::unlink(path.c_str());  // never a directory, unlike std::remove
    t.file = std::fopen(path.c_str(), "wb");
    if (t.file == nullptr) {
        error = "cannot create " + path;
        return CURLE_WRITE_ERROR;
    }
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
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    CURLcode code = curl_easy_perform(curl);
    const bool closed = std::fclose(t.file) == 0;
    t.file = nullptr;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    reused = connects == 0;
    if (code == CURLE_OK && !closed) code = CURLE_WRITE_ERROR, t.writeFailed = true;
    if (code != CURLE_OK)
        error = t.aborted ? "aborted" : t.writeFailed ? "cannot write " + path
                                      : errorText[0] != 0 ? std::string(errorText)
                                                          : std::string(curl_easy_strerror(code));
    return code;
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

DownloadResult DownloadUrlToFile(const std::string& url, const std::string& path, TransferObserver* observer) {
    DownloadResult result;
    CURL* curl = ThreadHandle();
    if (curl == nullptr) {
        result.error = "cannot start a transfer";
        return result;
    }
    Transfer t;
    t.observer = observer;
    bool reused = false;
    CURLcode code = Fetch(curl, url, path, t, false, result.error, reused);
    if (code != CURLE_OK && !t.aborted && DiedOnReusedConnection(code, reused, curl)) {
        result.error.clear();
        code = Fetch(curl, url, path, t, true, result.error, reused);
    }
    if (code != CURLE_OK) return result;
    if (observer != nullptr) {
        curl_off_t received = 0, total = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (total < 0) total = 0;
        if (observer->OnProgress(static_cast<uint64_t>(received), static_cast<uint64_t>(total)) == kAbortTransfer) {
            result.error = "aborted";
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace quennet
