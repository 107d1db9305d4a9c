#include "UrlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "FolderHandle.h"
#include "FtpConnections.h"
#include "HostName.h"
#include "Netrc.h"
#include "WarmConnections.h"

namespace quennet {
namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;  // the default 16 KiB caps loopback speed
constexpr auto kReportInterval = std::chrono::milliseconds(100);

// The headers of the answer being received; a redirect's answer is
// replaced by the next one.
struct Answer {
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    bool retryAfter = false;  // it holds a Retry-After, which curl reads in both its forms
    std::string location;     // as the server wrote it: some write it unencoded
    std::string realm;        // of the first WWW-Authenticate that names one
    AnswerChecksums checksums;
    std::string ftpRefusal;   // FTP: the text of the server's last 4xx or 5xx reply
};

// Several headers of one name are one list.
void AddTo(std::string& list, const std::string& value) {
    if (value.empty()) return;
    list += list.empty() ? value : ", " + value;
}

struct Transfer {
    CURL* curl = nullptr;
    int fd = -1;
    const DownloadOptions* options = nullptr;
    TransferObserver* observer = nullptr;
    Answer answer;
    bool bodyStarted = false;
    uint64_t base = 0;     // where the body goes in the file: resumeFrom for a 206, else 0
    uint64_t written = 0;  // body bytes taken: on the disk, or in `gathered` on their way there
    // What arrived and is not on the disk yet: libcurl hands a body over 16 KiB
    // at a time, and one large write costs far less than many small ones.
    std::string gathered;
    std::chrono::steady_clock::time_point gatheredSince{};  // when its first byte came
    int writeError = 0;    // errno of a failed write
    bool tooLarge = false;
    bool badRange = false;  // a 206 that does not continue where the file ends, or of another version
    uint64_t rangeEnd = 0;     // of a 206: the last byte it promises, plus one
    uint64_t rangeTotal = 0;   // of a 206: the whole file's size, 0 when it says "*"
    bool shortRange = false;   // a 206 that ended before the file does
    bool folder = false;    // a file's address that led to a folder
    bool bodyUnread = false;  // a GET in place of a HEAD ended where its body began
    bool redirectedToHttp = false;
    const std::string* url = nullptr;
    bool ftp = false;  // an ftp:// or ftps:// address: no headers, its replies instead
    bool aborted = false;
    int warmFd = -1;        // a warm connection taken, until curl has it
    bool warmUsed = false;  // the request went out on a warm connection
    std::chrono::steady_clock::time_point lastReport{};
    std::chrono::steady_clock::time_point due{};  // of a capped transfer: when its bytes so far are due
};

std::string Trim(const char* data, size_t size) {
    size_t b = 0, e = size;
    while (b < e && (data[b] == ' ' || data[b] == '\t')) ++b;
    while (e > b && (data[e - 1] == '\r' || data[e - 1] == '\n' || data[e - 1] == ' ')) --e;
    return std::string(data + b, e - b);
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // An FTP server's replies come here: a refusal's words say why it failed.
    if (t->ftp && bytes >= 4 && data[0] >= '1' && data[0] <= '5' && data[3] == ' ') {
        t->answer.ftpRefusal = data[0] >= '4' ? Trim(data + 4, bytes - 4) : std::string();
        return bytes;
    }
    if (bytes >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
        t->answer = Answer();
        return bytes;
    }
    const char* colon = static_cast<const char*>(std::memchr(data, ':', bytes));
    if (colon == nullptr) return bytes;
    const std::string name(data, static_cast<size_t>(colon - data));
    const std::string value = Trim(colon + 1, bytes - static_cast<size_t>(colon - data) - 1);
    if (strcasecmp(name.c_str(), "ETag") == 0) t->answer.etag = value;
    else if (strcasecmp(name.c_str(), "Last-Modified") == 0) t->answer.lastModified = value;
    else if (strcasecmp(name.c_str(), "Content-Range") == 0) t->answer.contentRange = value;
    else if (strcasecmp(name.c_str(), "Retry-After") == 0) t->answer.retryAfter = true;
    else if (strcasecmp(name.c_str(), "Location") == 0) t->answer.location = value;
    else if (strcasecmp(name.c_str(), "WWW-Authenticate") == 0 && t->answer.realm.empty())
        t->answer.realm = ChallengeRealm(value);
    else if (strcasecmp(name.c_str(), "Repr-Digest") == 0) AddTo(t->answer.checksums.reprDigest, value);
    else if (strcasecmp(name.c_str(), "Content-Digest") == 0) AddTo(t->answer.checksums.contentDigest, value);
    else if (strcasecmp(name.c_str(), "Digest") == 0) AddTo(t->answer.checksums.digest, value);
    else if (strcasecmp(name.c_str(), "Content-MD5") == 0) AddTo(t->answer.checksums.contentMd5, value);
    else if (strcasecmp(name.c_str(), "OC-Checksum") == 0) AddTo(t->answer.checksums.ocChecksum, value);
    return bytes;
}

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// A server that redirects "name" to "name/" says that name is a folder;
// its index page is no file.
bool LedToFolder(const Transfer* t) {
    if (!t->options->method.empty() || t->url == nullptr) return false;
    const char* effective = nullptr;
    if (curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr)
        return false;
    const std::string asked = WithoutQuery(*t->url);
    return !asked.empty() && asked.back() != '/' && WithoutQuery(effective) == asked + "/";
}

// A 206 continues the part only when it starts where the part ends and
// comes from the version the part began with: the validator sent in
// If-Range, where the answer names one, must be the one it names.
bool ContinuesThePart(Transfer& t) {
    uint64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(t.answer.contentRange, first, last, total) || first != t.options->resumeFrom) return false;
    t.rangeEnd = last + 1;
    t.rangeTotal = total;
    const std::string& sent = t.options->ifRange;
    if (sent.empty()) return true;
    const bool etag = sent[0] == '"' || sent.rfind("W/", 0) == 0;
    const std::string& named = etag ? t.answer.etag : t.answer.lastModified;
    return named.empty() || named == sent;
}

// An FTP file's version, as MDTM and SIZE tell it: a part is continued (REST)
// only where the file still has the time and size it had when the part began.
std::string FtpValidator(Transfer* t, uint64_t size) {
    curl_off_t time = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_FILETIME_T, &time) != CURLE_OK || time == -1) {
        if (t->options->listedTime == INT64_MIN) return std::string();
        time = static_cast<curl_off_t>(t->options->listedTime);
    }
    return "MDTM " + std::to_string(time) + " SIZE " + std::to_string(size);
}

// The first body bytes of an FTP file: REST was taken (the transfer fails
// before where it is not), so a continued part goes on where it ends.
bool StartFtpBody(Transfer* t) {
    const bool resumed = t->options->resumeFrom > 0;
    t->base = resumed ? t->options->resumeFrom : 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const uint64_t listed = t->options->maxBytes;
    const uint64_t whole = announced >= 0 ? t->base + static_cast<uint64_t>(announced) : listed;
    if (announced >= 0 && t->options->maxBytes != kNoByteLimit && whole > t->options->maxBytes) {
        t->tooLarge = true;
        return false;
    }
    const std::string validator = announced >= 0 || listed != kNoByteLimit ? FtpValidator(t, whole) : std::string();
    if (resumed && (validator.empty() || validator != t->options->ifRange)) {
        t->badRange = true;
        return false;
    }
    if (t->observer != nullptr) t->observer->OnBodyStart(validator, resumed);
    return true;
}

// The first body bytes of the final answer: where they go in the file.
bool StartBody(Transfer* t) {
    t->bodyStarted = true;
    t->due = std::chrono::steady_clock::now();
    if (!t->options->headOnly && LedToFolder(t)) {
        t->folder = true;
        return false;
    }
    if (t->ftp) return StartFtpBody(t);
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool resumed = status == 206 && t->options->resumeFrom > 0;
    if (status == 206 && (!resumed || !ContinuesThePart(*t))) {
        t->badRange = true;
        return false;
    }
    t->base = resumed ? t->options->resumeFrom : 0;
    // Judged on the final answer only: a 401 or a redirect on the way may
    // announce a longer body of its own.
    curl_off_t announced = -1;
    const uint64_t maxBytes = t->options->maxBytes;
    if (maxBytes != kNoByteLimit && curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0 && t->base + static_cast<uint64_t>(announced) > maxBytes) {
        t->tooLarge = true;
        return false;
    }
    if (t->observer != nullptr)
        t->observer->OnBodyStart(!t->answer.etag.empty() ? t->answer.etag : t->answer.lastModified, resumed);
    return true;
}

// Bodies go to the disk in writes of up to this much, or of what came in
// this time: a slow answer's part on the disk stays as far as the network.
constexpr size_t kGatheredWrite = 512 * 1024;
constexpr auto kGatheredFor = std::chrono::milliseconds(100);

// Writes `size` bytes at `offset`: how many the disk took, all of them
// unless writeError says why not.
// Every byte the disk took is handed to the observer as well, in file order.
size_t WriteAt(Transfer* t, const char* data, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(t->fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            t->writeError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (t->observer != nullptr && done > 0) t->observer->OnBodyBytes(offset, data, done, t->answer.checksums);
    return done;
}

// Puts what was gathered on the disk, where it belongs. Should the disk take
// only part of it (full), the body ends where the disk's bytes do: a part
// holds no byte that did not arrive.
bool WriteGathered(Transfer* t) {
    if (t->gathered.empty()) return true;
    const uint64_t from = t->written - t->gathered.size();
    const size_t took = WriteAt(t, t->gathered.data(), t->gathered.size(), t->base + from);
    const bool all = took == t->gathered.size();
    if (!all) t->written = from + took;
    t->gathered.clear();
    return all;
}

int ReportProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Bytes gathered before the answer paused go to the disk meanwhile.
    if (!t->gathered.empty() && std::chrono::steady_clock::now() - t->gatheredSince >= kGatheredFor &&
        !WriteGathered(t))
        return 1;
    if (t->observer == nullptr) return 0;
    // curl calls this many times a second while data flows and about once a
    // second while none does; pass on at most one report per interval.
    const auto now = std::chrono::steady_clock::now();
    if (now - t->lastReport < kReportInterval) return 0;
    t->lastReport = now;
    const uint64_t whole = total > 0 ? t->base + static_cast<uint64_t>(total) : 0;
    if (t->observer->OnProgress(t->base + static_cast<uint64_t>(received), whole) == kAbortTransfer) {
        t->aborted = true;
        return 1;
    }
    return 0;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t->options->headOnly) {
        t->bodyUnread = true;
        return 0;
    }
    if (!t->bodyStarted && !StartBody(t)) return 0;
    const uint64_t maxBytes = t->options->maxBytes;
    if (maxBytes != kNoByteLimit && t->base + t->written + bytes > maxBytes) {
        t->tooLarge = true;
        return 0;  // makes curl fail the transfer
    }
    if (t->gathered.size() + bytes > kGatheredWrite && !WriteGathered(t)) return 0;
    if (bytes >= kGatheredWrite) {
        const size_t took = WriteAt(t, data, bytes, t->base + t->written);
        t->written += took;
        if (took != bytes) return 0;
    } else {
        if (t->gathered.capacity() < kGatheredWrite) t->gathered.reserve(kGatheredWrite);
        if (t->gathered.empty()) t->gatheredSince = std::chrono::steady_clock::now();
        t->gathered.append(data, bytes);
        t->written += bytes;
        if (std::chrono::steady_clock::now() - t->gatheredSince >= kGatheredFor && !WriteGathered(t)) return 0;
    }
    // A capped transfer waits until its bytes so far are due. curl's own cap
    // is checked only between its rounds of reading, and one round may read
    // a whole small file that the kernel already holds. The cap may change
    // as other transfers start and end: each write is due at the cap of its
    // moment, and a transfer that waited on the server makes up for at most
    // a second of it.
    if (uint64_t cap = t->options->maxBytesPerSecond; cap > 0) {
        const uint64_t share = t->observer != nullptr ? t->observer->MaxBytesPerSecond() : 0;
        if (share > 0) cap = std::min(cap, share);
        const auto clock = std::chrono::steady_clock::now();
        t->due = std::max(t->due, clock - std::chrono::seconds(1)) + std::chrono::microseconds(bytes * 1000000 / cap);
        if (t->due > clock) std::this_thread::sleep_until(t->due);
        // curl reads on while data is there, without a progress report in
        // between: a capped transfer reports here, and so sees Stop in time.
        curl_off_t announced = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (ReportProgress(t, announced > 0 ? announced : 0, static_cast<curl_off_t>(t->written), 0, 0) != 0) return 0;
    }
    return bytes;
}


// One pool of connections, DNS answers and TLS sessions for every transfer
// of the process, whichever thread makes it; or, for threads that keep their
// connections, one of DNS answers and TLS sessions only.
class SharedPool {
public:
    explicit SharedPool(bool connections) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        if (connections) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURLSH* share() const { return share_; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<SharedPool*>(user)->locks_[Index(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<SharedPool*>(user)->locks_[Index(data)].unlock();
    }
    static size_t Index(curl_lock_data data) { return std::min<size_t>(static_cast<size_t>(data), kLocks - 1); }

    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST + 1;
    CURLSH* share_ = nullptr;
    std::mutex locks_[kLocks];
};

thread_local bool t_ownConnections = false;

// A thread that keeps its own connections takes a warm one for a new
// connection, where one to the same address is waiting.
curl_socket_t OpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && address->socktype == SOCK_STREAM) {
        const int fd = TakeWarmConnection(&address->addr, address->addrlen);
        if (fd >= 0) return t->warmFd = fd;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

int SetSocketOptions(void* user, curl_socket_t fd, curlsocktype) {
    auto* t = static_cast<Transfer*>(user);
    if (fd != t->warmFd) return CURL_SOCKOPT_OK;
    t->warmFd = -1;
    t->warmUsed = true;
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// Never destroyed: handles of threads that end after main() may still use them.
CURLSH* Pool() {
    static SharedPool* pool = new SharedPool(true);
    static SharedPool* withoutConnections = new SharedPool(false);
    return (t_ownConnections ? withoutConnections : pool)->share();
}

// One easy handle per thread; unless the thread keeps its own, the
// connections live in the pool.
CURL* ThreadHandle() {
    struct Handle {
        CURL* curl;
        Handle() : curl(curl_easy_init()) {}
        ~Handle() { curl_easy_cleanup(curl); }
    };
    Pool();
    thread_local Handle handle;
    return handle.curl;
}

// The server could not be reached, or stopped answering: worth another try.
bool IsConnectionFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SSL_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

// No connection could be made to `url`'s own host: a redirect's target
// that cannot be reached is another host, and a connection that was made
// and then failed is one answer's fault.
bool CouldNotReachOwnHost(CURLcode code, const Transfer& t, const std::string& url, const std::string& effective) {
    // A time-out counts only when no request went out: one that did was on
    // a connection (a kept-alive one too), and the answer stalled.
    long sent = 0;
    const bool connectFailed =
        code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
        (code == CURLE_OPERATION_TIMEDOUT &&
         curl_easy_getinfo(t.curl, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0);
    if (!connectFailed) return false;
    std::string host, port, effectiveHost, effectivePort;
    const auto scheme = [](const std::string& address) { return address.substr(0, address.find("://")); };
    return effective.empty() ||
           (UrlHostAndPort(url, host, port) && UrlHostAndPort(effective, effectiveHost, effectivePort) &&
            ::strcasecmp(host.c_str(), effectiveHost.c_str()) == 0 && port == effectivePort && scheme(url) == scheme(effective));
}

bool IsTransient(CURLcode code, long status) {
    if (code == CURLE_HTTP_RETURNED_ERROR || code == CURLE_OK)
        return status >= 500 || status == 408 || status == 429;
    if (IsConnectionFailure(code)) return true;
    switch (code) {
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// Why a finished request failed, or empty when it delivered a whole 2xx body.
std::string FailureReason(CURLcode code, long status, const Transfer& t, const char* errorText) {
    if (t.aborted) return "aborted";
    if (t.bodyUnread) return status >= 200 && status <= 299 ? std::string() : "HTTP " + std::to_string(status);
    if (t.writeError != 0) return ErrorText(t.writeError);
    if (t.tooLarge) return "the answer is larger than " + std::to_string(t.options->maxBytes) + " bytes";
    if (t.badRange) return "the server sent another part of the file";
    if (t.redirectedToHttp) return "redirected from https to http";
    if (t.shortRange) return "the answer ends before the file does";
    if (t.folder) return "the address is a folder, not a file";
    if (t.ftp && code == CURLE_OK) return std::string();
    // The server's own words: "Login incorrect.", "No such file or directory".
    if (t.ftp && code != CURLE_OPERATION_TIMEDOUT && code != CURLE_COULDNT_CONNECT && !t.answer.ftpRefusal.empty())
        return t.answer.ftpRefusal;
    if (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && (status < 200 || status > 299)))
        return "HTTP " + std::to_string(status);
    if (code == CURLE_OPERATION_TIMEDOUT && t.options->lowSpeedBytesPerSecond > 1)
        return "too slow: less than " + std::to_string(t.options->lowSpeedBytesPerSecond * t.options->lowSpeedSeconds) +
               " bytes in " + std::to_string(t.options->lowSpeedSeconds) + " s";
    if (code == CURLE_OK) return std::string();
    // "Connection refused" says more than curl's "Couldn't connect to server".
    long osError = 0;
    if (code == CURLE_COULDNT_CONNECT && curl_easy_getinfo(t.curl, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
        osError != 0)
        return ErrorText(static_cast<int>(osError));
    return errorText[0] != 0 ? std::string(errorText) : std::string(curl_easy_strerror(code));
}

// The host of an address, as ~/.netrc names it; empty for no address.
std::string HostOf(const std::string& url) {
    std::string host, port;
    return UrlHostAndPort(url, host, port) ? host : std::string();
}

constexpr long kKeptConnections = 24;

// FTP and FTPS: the connections every FTP request shares; on ftp://, TLS
// asked for and kept once the server agrees (or required); passive mode,
// EPSV then PASV (libcurl's default); no CWD: SIZE, MDTM and RETR take the file's path.
void SetFtpOptions(CURL* curl, const DownloadOptions& options) {
    curl_easy_setopt(curl, CURLOPT_SHARE, FtpShare());
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, options.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_NOCWD);
    // A new file of a listed size and time needs no SIZE and no MDTM: the listing's are the limit,
    // the time and the part's validator. A part to continue asks both, to compare.
    if (options.resumeFrom == 0 && !options.headOnly) {
        if (options.maxBytes != kNoByteLimit) curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        if (options.listedTime != INT64_MIN) curl_easy_setopt(curl, CURLOPT_FILETIME, 0L);
    }
}

// One request into `t.fd`. `fresh` forbids reusing a kept-alive connection.
// Returns curl's code; `reused` tells whether a kept-alive (or warm) connection served.
CURLcode Fetch(const std::string& url, Transfer& t, bool fresh, char* errorText, bool& reused) {
    CURL* curl = t.curl;
    t.answer = Answer();
    t.bodyStarted = false;
    t.base = 0;
    t.written = 0;
    t.writeError = 0;
    t.tooLarge = t.badRange = t.folder = t.shortRange = t.redirectedToHttp = false;
    t.rangeEnd = t.rangeTotal = 0;
    t.url = &url;
    t.ftp = IsFtpUrl(url);
    t.warmFd = -1;
    t.warmUsed = false;
    errorText[0] = 0;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_SHARE, Pool());
    if (t_ownConnections) {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, SetSocketOptions);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &t);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // What began on https never goes on over plain http.
    const bool secure = url.compare(0, 8, "https://") == 0;
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, t.options->headOnly ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // a "/../" in an id must not move the request elsewhere
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, t.options->lowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, t.options->lowSpeedSeconds);
    // A capped transfer reads in small steps, else one read of a whole small
    // file would pass the cap before curl could hold back.
    const uint64_t cap = t.options->maxBytesPerSecond;
    const long buffer = cap > 0 ? static_cast<long>(std::clamp<uint64_t>(cap / 10, 1024, kReceiveBufferBytes))
                                : kReceiveBufferBytes;
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, buffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quennet/1.2.0");
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    // Listing threads and transfer workers together keep more connections
    // alive than curl's default five: each would otherwise close another's.
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, kKeptConnections);
    curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(t.options->maxBytesPerSecond));
    if (const char* bundle = std::getenv("QUENNET_CA_BUNDLE"); bundle != nullptr && *bundle != 0)
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    const DownloadOptions& options = *t.options;
    curl_slist* headers = nullptr;
    if (options.resumeFrom > 0) {
        curl_easy_setopt(curl, CURLOPT_RANGE, (std::to_string(options.resumeFrom) + "-").c_str());
        if (!options.ifRange.empty()) headers = curl_slist_append(headers, ("If-Range: " + options.ifRange).c_str());
    }
    for (const std::string& header : options.headers) headers = curl_slist_append(headers, header.c_str());
    if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (options.headOnly && !options.headAsGet) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (!options.method.empty()) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    if (!options.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
        // A redirect must not turn the request into a GET.
        curl_easy_setopt(curl, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    }
    // The credentials given, else ~/.netrc's for the address's host; Basic or
    // Digest, as the server asks. They go to the address's own origin only:
    // curl drops them when a redirect leads to another host, port or scheme
    // (CURLOPT_UNRESTRICTED_AUTH stays off). Its own CURLOPT_NETRC would
    // look the redirect's target up too, so the file is read here.
    std::string user = options.user, password = options.password;
    if (!options.awsSigV4.empty()) {
        curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, options.awsSigV4.c_str());
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    } else if (options.authenticate || NetrcCredentials(HostOf(url), user, password)) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, options.basicAuthOnly ? CURLAUTH_BASIC : CURLAUTH_BASIC | CURLAUTH_DIGEST);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    if (t.ftp) SetFtpOptions(curl, options);
    CURLcode code = curl_easy_perform(curl);
    // Whatever the answer's end, what arrived is on the disk before anybody looks at the file.
    if (!WriteGathered(&t) && code == CURLE_OK) code = CURLE_WRITE_ERROR;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && secure) t.redirectedToHttp = true;
    // A 206 must bring all it promised, and all the rest of the file: what
    // ends early is an unfinished transfer, to be continued.
    if (code == CURLE_OK && t.bodyStarted && t.rangeEnd > 0 &&
        (t.base + t.written != t.rangeEnd || (t.rangeTotal > 0 && t.rangeEnd != t.rangeTotal)))
        t.shortRange = true;
    // An empty body never reaches WriteBody: it still starts here.
    if (code == CURLE_OK && !t.bodyStarted && !StartBody(&t)) code = CURLE_WRITE_ERROR;
    // What an earlier, longer content left behind goes; a file that got no
    // body at all keeps what it had (a part to resume later).
    // Only a file longer than its body is cut: fusefat refuses a truncate
    // to the size a file has (EPERM).
    if (t.bodyStarted && !t.options->headOnly) {
        const off_t end = static_cast<off_t>(t.base + t.written);
        struct stat facts {};
        if ((::fstat(t.fd, &facts) != 0 || facts.st_size != end) && ::ftruncate(t.fd, end) != 0 && t.writeError == 0)
            t.writeError = errno;
    }
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    // A warm connection the server closed just as the request went out fails as a kept-alive one does.
    reused = connects == 0 || t.warmUsed;
    return code;
}

// A kept-alive connection the server has just closed fails the request that
// was sent on it before any answer arrived, and one that still holds bytes a
// server sent beyond its last answer spoils the next; such a request goes out
// once more on a new connection (curl closes the spoilt one).
bool DiedOnReusedConnection(CURLcode code, bool reused, CURL* curl) {
    if (!reused) return false;
    // An answer that makes no sense on a kept-alive connection may be the
    // tail of the last one (a server that sent more than it announced).
    if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY) return true;
    if (code != CURLE_GOT_NOTHING && code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR) return false;
    curl_off_t received = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return received == 0 && status == 0;
}

}  // namespace

namespace {

// Decimal digits at `at`, at least one, within uint64_t.
bool ReadDigits(const std::string& text, size_t& at, uint64_t& value) {
    const size_t start = at;
    value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return at > start;
}

}  // namespace

// Challenges are "Scheme name=value, name="quoted", Scheme2 ...": the scan
// takes a name, and its value when an '=' follows; a quoted value may hold
// commas, '=' and escaped quotes, so that none of them is taken for a realm.
std::string ChallengeRealm(const std::string& value) {
    const size_t n = value.size();
    auto blank = [&value](size_t at) { return value[at] == ' ' || value[at] == '\t'; };
    auto quoted = [&value, n](size_t& at) {  // from the opening quote; leaves `at` after the closing one
        std::string text;
        for (++at; at < n && value[at] != '"'; ++at) {
            if (value[at] == '\\' && at + 1 < n) ++at;
            text += value[at];
        }
        if (at < n) ++at;
        return text;
    };
    size_t i = 0;
    while (i < n) {
        while (i < n && (blank(i) || value[i] == ',')) ++i;
        const size_t start = i;
        while (i < n && !blank(i) && value[i] != ',' && value[i] != '=' && value[i] != '"') ++i;
        const std::string name = value.substr(start, i - start);
        size_t equals = i;
        while (equals < n && blank(equals)) ++equals;
        if (equals < n && value[equals] == '=') {
            i = equals + 1;
            while (i < n && blank(i)) ++i;
            std::string parameter;
            if (i < n && value[i] == '"') parameter = quoted(i);
            else
                while (i < n && !blank(i) && value[i] != ',') parameter += value[i++];
            if (strcasecmp(name.c_str(), "realm") == 0) return parameter;
        } else if (i < n && value[i] == '"') {
            quoted(i);  // no place for one: passed over
        }
    }
    return std::string();
}

bool ParseContentRange(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& total) {
    size_t at = 6;
    uint64_t a = 0, b = 0, c = 0;
    if (text.compare(0, 6, "bytes ") != 0 || !ReadDigits(text, at, a) || at >= text.size() || text[at++] != '-' ||
        !ReadDigits(text, at, b) || b < a || at >= text.size() || text[at++] != '/')
        return false;
    if (text.compare(at, std::string::npos, "*") == 0) {
        c = 0;
    } else if (!ReadDigits(text, at, c) || at != text.size() || c <= b) {
        return false;
    }
    first = a, last = b, total = c;
    return true;
}

void KeepConnectionsOnThisThread() { t_ownConnections = true; }

uint32_t RetryPauseMs(const DownloadResult& result, size_t retry) {
    if (result.retryAfterSeconds >= 0 && result.retryAfterSeconds <= kMaxRetryAfterSeconds)
        return static_cast<uint32_t>(result.retryAfterSeconds) * 1000;
    return kRetryPausesMs[std::min(retry, std::size(kRetryPausesMs) - 1)];
}

DownloadResult DownloadUrlToFile(const std::string& url, int fd, TransferObserver* observer,
                                 const DownloadOptions& options) {
    DownloadResult result;
    Transfer t;
    t.curl = ThreadHandle();
    if (t.curl == nullptr) {
        result.error = "cannot start a transfer";
        return result;
    }
    t.fd = fd;
    t.options = &options;
    t.observer = observer;
    // The first report comes an interval after the start, as every later one:
    // a file that arrives within it gets only the report at the end.
    t.lastReport = std::chrono::steady_clock::now();
    char errorText[CURL_ERROR_SIZE];
    bool reused = false;
    // An FTP server takes a few connections at a time.
    const FtpSlot ftpSlot(IsFtpUrl(url) ? url : std::string(), [observer, &options] {
        return observer != nullptr && observer->OnProgress(options.resumeFrom, 0) == kAbortTransfer;
    });
    if (!ftpSlot.held()) {
        result.error = "aborted";
        return result;
    }
    CURLcode code = Fetch(url, t, options.newConnection, errorText, reused);
    // curl 7.88 still calls connect() on a socket it was told is connected: Linux answers 0 for one
    // whose connect was begun without waiting; should it refuse, the request goes on a new connection.
    if (code != CURLE_OK && !t.aborted &&
        (DiedOnReusedConnection(code, reused, t.curl) || (code == CURLE_COULDNT_CONNECT && t.warmUsed)))
        code = Fetch(url, t, true, errorText, reused);
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    curl_off_t announced = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    result.bytes = t.base + t.written;
    const char* effective = nullptr;
    if (curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        result.effectiveUrl = effective;
    result.expectedBytes = announced >= 0 ? t.base + static_cast<uint64_t>(announced) : 0;
    result.sizeAnnounced = announced >= 0 || t.rangeTotal > 0;
    if (t.rangeTotal > 0) result.expectedBytes = t.rangeTotal;
    result.tooLarge = t.tooLarge;
    const char* contentType = nullptr;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr)
        result.contentType = contentType;
    if (options.headOnly) result.location = t.answer.location;
    curl_off_t fileTime = -1;
    // curl answers -1 both for no date and for a date one second before 1970.
    if (curl_easy_getinfo(t.curl, CURLINFO_FILETIME_T, &fileTime) == CURLE_OK && fileTime != -1)
        result.fileTime = fileTime;
    long offered = 0;
    if (curl_easy_getinfo(t.curl, CURLINFO_HTTPAUTH_AVAIL, &offered) == CURLE_OK)
        result.basicAuthOnly = offered == static_cast<long>(CURLAUTH_BASIC);
    result.realm = t.answer.realm;
    result.checksums = t.answer.checksums;
    result.error = FailureReason(code, result.httpStatus, t, errorText);
    if (!result.error.empty()) {
        result.connectionFailure = !t.aborted && CouldNotReachOwnHost(code, t, url, result.effectiveUrl);
        result.writeFailed = t.writeError != 0;
        result.transient = t.shortRange || (!t.aborted && t.writeError == 0 && !t.tooLarge && !t.badRange &&
                                             !t.folder && IsTransient(code, result.httpStatus)) ||
                           (t.ftp && result.httpStatus >= 400 && result.httpStatus < 500);  // FTP's own "try again"
        // Both forms of Retry-After: seconds, or an HTTP date.
        curl_off_t retryAfter = -1;
        if (t.answer.retryAfter && curl_easy_getinfo(t.curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK &&
            retryAfter >= 0)
            result.retryAfterSeconds = static_cast<int>(std::min<curl_off_t>(retryAfter, INT32_MAX));
        return result;
    }
    if (observer != nullptr && observer->OnProgress(result.bytes, result.expectedBytes) == kAbortTransfer) {
        result.error = "aborted";
        return result;
    }
    result.ok = true;
    return result;
}

DownloadResult DownloadUrlToFile(const std::string& url, const std::string& path, TransferObserver* observer,
                                 const DownloadOptions& options) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        DownloadResult result;
        result.error = "cannot create " + path + ": " + ErrorText(errno);
        return result;
    }
    DownloadResult result = DownloadUrlToFile(url, fd, observer, options);
    if (::close(fd) != 0 && result.ok) {
        result.ok = false;
        result.error = ErrorText(errno);
    }
    return result;
}

}  // namespace quennet
