#include "UrlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "FolderHandle.h"
#include "FtpConnections.h"
#include "HostName.h"
#include "NetworkThread.h"
#include "Netrc.h"

namespace quennet {
namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;  // the default 16 KiB caps loopback speed
constexpr auto kReportInterval = std::chrono::milliseconds(100);
constexpr auto kIdleReportInterval = std::chrono::seconds(1);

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

class DownloadJob;

// The request's own state, on the network thread only.
struct Transfer {
    CURL* curl = nullptr;
    DownloadJob* job = nullptr;
    const DownloadOptions* options = nullptr;
    Answer answer;
    bool bodyStarted = false;
    uint64_t base = 0;     // where the body goes in the file: resumeFrom for a 206, else 0
    uint64_t written = 0;  // body bytes handed to the caller
    int writeError = 0;    // errno of a failed write (the caller's, set once the request ended)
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
    std::chrono::steady_clock::time_point due{};  // of a capped transfer: when its bytes so far are due
    curl_slist* headers = nullptr;
};

// What the network thread hands over for the caller to write: this much at
// most (more only in one piece of curl's, into an empty buffer); the caller
// takes it once it holds kGatheredWrite, or what came in kGatheredFor.
constexpr size_t kHandOverBytes = 1024 * 1024;
constexpr size_t kGatheredWrite = 512 * 1024;
constexpr auto kGatheredFor = std::chrono::milliseconds(100);

// One call of DownloadUrlToFile: the caller waits on it while the network
// thread runs the request. What crosses between the two: the progress
// numbers and the caller's rate share (atomics), the body's start, its bytes
// and the end (under the mutex). The caller writes the bytes into its file.
class DownloadJob : public NetworkJob {
public:
    DownloadJob(const std::string& url, const DownloadOptions& options) : url_(url) {
        t.job = this;
        t.options = &options;
    }
    void Begin(CURL* easy) override;
    bool End(CURLcode code) override;
    void Completed() override {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        // Notified under the lock: the caller may end the job once it has it.
        changed.notify_all();
    }
    // For the network thread's callbacks.
    // A body starts at `base` in the file: what an earlier try handed over
    // and the caller did not take yet is of no use any more.
    void BodyStarts(const std::string& validator, bool resumed, uint64_t base, const AnswerChecksums& checksums) {
        std::lock_guard<std::mutex> lock(mutex);
        bodyStart = true;
        startValidator = validator;
        startChecksums = checksums;
        startResumed = resumed;
        startBase = base;
        incoming.clear();
        full = false;
        // The caller is not woken for it: it learns of the start before it
        // takes the first bytes or the end, which is soon enough, and a small
        // file costs one wake-up fewer.
    }
    // Hands body bytes over; false when there is no room for them now: the
    // caller is told, and resumes the request once it took what is there.
    bool HandOver(const char* data, size_t bytes) {
        bool took = true, tell = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!incoming.empty() && incoming.size() + bytes > kHandOverBytes) {
                took = false;
                tell = full = true;
            } else {
                tell = incoming.size() < kGatheredWrite && incoming.size() + bytes >= kGatheredWrite;
                incoming.append(data, bytes);
            }
        }
        if (tell) changed.notify_all();
        return took;
    }

    Transfer t;
    std::atomic<uint64_t> whole{0};
    std::atomic<uint64_t> share{0};     // the caller's MaxBytesPerSecond
    std::mutex mutex;
    std::condition_variable changed;
    // Under mutex:
    bool done = false;
    bool bodyStart = false;  // a body began that the caller has not been told of
    std::string startValidator;
    AnswerChecksums startChecksums;  // the answer's, for the observer's hashing
    bool startResumed = false;
    uint64_t startBase = 0;
    std::string incoming;  // body bytes for the caller to write
    bool full = false;     // the request is paused until the caller took them
    DownloadResult result;  // once done
    // Once done: whether the last try's body started, where in the file, and how many bytes it handed over.
    bool endBodyStarted = false;
    uint64_t endBase = 0;
    uint64_t endWritten = 0;

private:
    const std::string& url_;
    bool EndUncertain(CURLcode code, curl_off_t announced);

    bool fresh_ = false;
    bool retried_ = false;
    bool http1_ = false;  // asked again over HTTP/1.1
    bool reused_ = false;
    char errorText_[CURL_ERROR_SIZE] = {};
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
        if (AcceptsTls(std::string(data, 3))) NoteFtpTls(*t->url);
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
    if (GetInfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr)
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
    if (GetInfo(t->curl, CURLINFO_FILETIME_T, &time) != CURLE_OK || time == -1) {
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
    GetInfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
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
    t->job->BodyStarts(validator, resumed, t->base, t->answer.checksums);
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
    GetInfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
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
    if (maxBytes != kNoByteLimit && GetInfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0 && t->base + static_cast<uint64_t>(announced) > maxBytes) {
        t->tooLarge = true;
        return false;
    }
    t->job->BodyStarts(!t->answer.etag.empty() ? t->answer.etag : t->answer.lastModified, resumed, t->base,
                       t->answer.checksums);
    return true;
}

// The whole size for the caller's reports, which its own thread paces.
int ReportProgress(void* user, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    t->job->whole.store(total > 0 ? t->base + static_cast<uint64_t>(total) : 0, std::memory_order_relaxed);
    if (t->job->abortRequested.load(std::memory_order_acquire)) {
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
    // A capped transfer takes its next bytes only when its bytes so far are
    // due; until then it pauses, and the network thread goes on with the
    // others. curl's own cap is checked only between its rounds of reading,
    // and one round may read a whole small file that the kernel already
    // holds. The cap may change as other transfers start and end: each write
    // is due at the cap of its moment, and a transfer that waited on the
    // server makes up for at most a second of it.
    uint64_t cap = t->options->maxBytesPerSecond;
    const auto clock = std::chrono::steady_clock::now();
    if (cap > 0 && t->due > clock) {
        NetworkThread::PauseUntil(t->job, t->due);
        return CURL_WRITEFUNC_PAUSE;
    }
    const uint64_t maxBytes = t->options->maxBytes;
    if (maxBytes != kNoByteLimit && t->base + t->written + bytes > maxBytes) {
        t->tooLarge = true;
        return 0;  // makes curl fail the transfer
    }
    // The caller writes; until it has made room, the request waits and the
    // network thread goes on with the others.
    if (!t->job->HandOver(data, bytes)) {
        NetworkThread::PauseUntilResumed(t->job);
        return CURL_WRITEFUNC_PAUSE;
    }
    t->written += bytes;
    if (cap > 0) {
        const uint64_t share = t->job->share.load(std::memory_order_relaxed);
        if (share > 0) cap = std::min(cap, share);
        t->due = std::max(t->due, clock - std::chrono::seconds(1)) + std::chrono::microseconds(bytes * 1000000 / cap);
    }
    return bytes;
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
         GetInfo(t.curl, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0);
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
    if (code == CURLE_COULDNT_CONNECT && GetInfo(t.curl, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
        osError != 0)
        return ErrorText(static_cast<int>(osError));
    return errorText[0] != 0 ? std::string(errorText) : std::string(curl_easy_strerror(code));
}

// The host of an address, as ~/.netrc names it; empty for no address.
std::string HostOf(const std::string& url) {
    std::string host, port;
    return UrlHostAndPort(url, host, port) ? host : std::string();
}

// A file this large is faster on a connection of its own than as a stream
// of a shared one. At a 100 ms round trip, 100 files 16 at once: 16 KiB
// each took 2.0 s as streams of one HTTP/2 connection and 2.6 s on 8
// HTTP/1.1 connections, 32 KiB each 3.6 s and 2.0 s (libcurl 7.88).
constexpr uint64_t kOwnConnectionBytes = 32 * 1024;

bool LargeFile(const DownloadOptions& options) {
    return !options.headOnly && options.fileBytes > options.resumeFrom &&
           options.fileBytes - options.resumeFrom >= kOwnConnectionBytes;
}

// FTP and FTPS: on ftp://, TLS asked for and kept once the server agrees (or
// required); passive mode, EPSV then PASV (libcurl's default); no CWD: SIZE,
// MDTM and RETR take the file's path. Their connections are the network
// thread's, kept from file to file.
void SetFtpOptions(CURL* curl, const DownloadOptions& options) {
    SetOption(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    SetOption(curl, CURLOPT_USE_SSL, static_cast<long>(options.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    SetOption(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // A new file of a listed size and time needs no SIZE and no MDTM: the listing's are the limit,
    // the time and the part's validator. A part to continue asks both, to compare.
    if (options.resumeFrom == 0 && !options.headOnly) {
        if (options.maxBytes != kNoByteLimit) SetOption(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        if (options.listedTime != INT64_MIN) SetOption(curl, CURLOPT_FILETIME, 0L);
    }
}

// Sets up one request into `t.fd` on `t.curl`. `fresh` forbids reusing a kept-alive connection.
void SetUp(const std::string& url, Transfer& t, bool fresh, char* errorText) {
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
    errorText[0] = 0;
    SetOption(curl, CURLOPT_URL, url.c_str());
    SetOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // What began on https never goes on over plain http.
    const bool secure = url.compare(0, 8, "https://") == 0;
    SetOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    SetOption(curl, CURLOPT_FOLLOWLOCATION, t.options->headOnly ? 0L : 1L);
    SetOption(curl, CURLOPT_MAXREDIRS, 10L);
    SetOption(curl, CURLOPT_PATH_AS_IS, 1L);  // a "/../" in an id must not move the request elsewhere
    SetOption(curl, CURLOPT_FAILONERROR, 1L);
    SetOption(curl, CURLOPT_NOSIGNAL, 1L);
    SetOption(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    SetOption(curl, CURLOPT_LOW_SPEED_LIMIT, t.options->lowSpeedBytesPerSecond);
    SetOption(curl, CURLOPT_LOW_SPEED_TIME, t.options->lowSpeedSeconds);
    // A capped transfer reads in small steps, else one read of a whole small
    // file would pass the cap before curl could hold back.
    const uint64_t cap = t.options->maxBytesPerSecond;
    const long buffer = cap > 0 ? static_cast<long>(std::clamp<uint64_t>(cap / 10, 1024, kReceiveBufferBytes))
                                : kReceiveBufferBytes;
    SetOption(curl, CURLOPT_BUFFERSIZE, buffer);
    SetOption(curl, CURLOPT_USERAGENT, "Quennet/1.2.0");
    SetOption(curl, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    // Over TLS, ALPN tells at the handshake whether the server multiplexes:
    // a request waits that long for a connection being made rather than
    // opening one of its own. Plain http is HTTP/1.1, where waiting only costs.
    // A large file gets a connection of its own, over HTTP/1.1: the streams
    // of one HTTP/2 connection of libcurl 7.88 share well under a megabyte a
    // second at a 100 ms round trip, and an HTTP/2 connection of its own
    // still took 1.4 times as long as HTTP/1.1 (bench/README.md).
    if (secure && LargeFile(*t.options)) {
        SetOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    } else if (secure) {
        SetOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        SetOption(curl, CURLOPT_PIPEWAIT, 1L);
    }
    SetOption(curl, CURLOPT_FILETIME, 1L);
    SetOption(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(t.options->maxBytesPerSecond));
    if (const char* bundle = std::getenv("QUENNET_CA_BUNDLE"); bundle != nullptr && *bundle != 0)
        SetOption(curl, CURLOPT_CAINFO, bundle);
    const DownloadOptions& options = *t.options;
    curl_slist* headers = nullptr;
    if (options.resumeFrom > 0) {
        SetOption(curl, CURLOPT_RANGE, (std::to_string(options.resumeFrom) + "-").c_str());
        if (!options.ifRange.empty()) headers = curl_slist_append(headers, ("If-Range: " + options.ifRange).c_str());
    }
    for (const std::string& header : options.headers) headers = curl_slist_append(headers, header.c_str());
    if (headers != nullptr) SetOption(curl, CURLOPT_HTTPHEADER, headers);
    t.headers = headers;
    if (options.headOnly && !options.headAsGet) SetOption(curl, CURLOPT_NOBODY, 1L);
    else if (!options.method.empty()) SetOption(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    if (!options.body.empty()) {
        SetOption(curl, CURLOPT_POSTFIELDS, options.body.data());
        SetOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
        // A redirect must not turn the request into a GET.
        SetOption(curl, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    }
    // The credentials given, else ~/.netrc's for the address's host; Basic or
    // Digest, as the server asks. They go to the address's own origin only:
    // curl drops them when a redirect leads to another host, port or scheme
    // (CURLOPT_UNRESTRICTED_AUTH stays off). Its own CURLOPT_NETRC would
    // look the redirect's target up too, so the file is read here.
    std::string user = options.user, password = options.password;
    if (!options.awsSigV4.empty()) {
        SetOption(curl, CURLOPT_AWS_SIGV4, options.awsSigV4.c_str());
        SetOption(curl, CURLOPT_USERNAME, user.c_str());
        SetOption(curl, CURLOPT_PASSWORD, password.c_str());
    } else if (options.authenticate || NetrcCredentials(HostOf(url), user, password)) {
        SetOption(curl, CURLOPT_HTTPAUTH, options.basicAuthOnly ? CURLAUTH_BASIC : CURLAUTH_BASIC | CURLAUTH_DIGEST);
        SetOption(curl, CURLOPT_USERNAME, user.c_str());
        SetOption(curl, CURLOPT_PASSWORD, password.c_str());
    }
    SetOption(curl, CURLOPT_ERRORBUFFER, errorText);
    SetOption(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
    SetOption(curl, CURLOPT_HEADERDATA, &t);
    SetOption(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    SetOption(curl, CURLOPT_WRITEDATA, &t);
    SetOption(curl, CURLOPT_NOPROGRESS, 0L);
    SetOption(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    SetOption(curl, CURLOPT_XFERINFODATA, &t);
    if (t.ftp) SetFtpOptions(curl, options);
}

// What a request that ended with `code` leaves to do: its checks. Returns the code as they judge it; `reused` tells
// whether a kept-alive connection served.
CURLcode AfterTransfer(const std::string& url, Transfer& t, CURLcode code, bool& reused) {
    CURL* curl = t.curl;
    SetOption(curl, CURLOPT_ERRORBUFFER, nullptr);
    SetOption(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
    const bool secure = url.compare(0, 8, "https://") == 0;
    if (code == CURLE_UNSUPPORTED_PROTOCOL && secure) t.redirectedToHttp = true;
    // A 206 must bring all it promised, and all the rest of the file: what
    // ends early is an unfinished transfer, to be continued.
    if (code == CURLE_OK && t.bodyStarted && t.rangeEnd > 0 &&
        (t.base + t.written != t.rangeEnd || (t.rangeTotal > 0 && t.rangeEnd != t.rangeTotal)))
        t.shortRange = true;
    // An empty body never reaches WriteBody: it still starts here.
    if (code == CURLE_OK && !t.bodyStarted && !StartBody(&t)) code = CURLE_WRITE_ERROR;
    long connects = 0;
    GetInfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    reused = connects == 0;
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
    GetInfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
    long status = 0;
    GetInfo(curl, CURLINFO_RESPONSE_CODE, &status);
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

uint32_t RetryPauseMs(const DownloadResult& result, size_t retry) {
    if (result.retryAfterSeconds >= 0 && result.retryAfterSeconds <= kMaxRetryAfterSeconds)
        return static_cast<uint32_t>(result.retryAfterSeconds) * 1000;
    return kRetryPausesMs[std::min(retry, std::size(kRetryPausesMs) - 1)];
}

namespace {

void DownloadJob::Begin(CURL* easy) {
    t.curl = easy;
    // Over TLS the connection may multiplex, and a request of its own is
    // then a stream of its own: no other request waits behind it.
    const bool secure = url_.compare(0, 8, "https://") == 0;
    SetUp(url_, t, fresh_ || (t.options->newConnection && !secure), errorText_);
    if (http1_) {
        // A connection of its own that no other request finds, closed after.
        SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        SetOption(easy, CURLOPT_PIPEWAIT, 0L);
        SetOption(easy, CURLOPT_FRESH_CONNECT, 1L);
        SetOption(easy, CURLOPT_FORBID_REUSE, 1L);
    }
}

// libcurl 7.88 may report an HTTP/2 stream that the server reset, or whose
// connection ended, before its end as complete. Where the answer's size is
// known (Content-Length, Content-Range, or the caller's), the size check
// tells; an HTTP/2 answer with no size from anywhere cannot be told from a
// cut one, and is asked for again over HTTP/1.1, whose end is certain.
bool DownloadJob::EndUncertain(CURLcode code, curl_off_t announced) {
    if (code != CURLE_OK || t.options->headOnly || announced >= 0 || t.rangeTotal > 0 || t.options->fileBytes > 0)
        return false;
    long status = 0, version = 0;
    GetInfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    GetInfo(t.curl, CURLINFO_HTTP_VERSION, &version);
    return status >= 200 && status <= 299 && version == CURL_HTTP_VERSION_2_0;
}

bool DownloadJob::End(CURLcode code) {
    const DownloadOptions& options = *t.options;
    if (abortRequested.load(std::memory_order_acquire)) t.aborted = true;
    code = AfterTransfer(url_, t, code, reused_);
    if (!retried_ && code != CURLE_OK && !t.aborted && DiedOnReusedConnection(code, reused_, t.curl)) {
        retried_ = fresh_ = true;
        return false;
    }
    curl_off_t announced = -1;
    GetInfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (!http1_ && EndUncertain(code, announced)) {
        http1_ = true;
        return false;
    }
    result.httpStatus = 0;
    GetInfo(t.curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    long version = 0;
    result.http2 = GetInfo(t.curl, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version == CURL_HTTP_VERSION_2_0;
    endBodyStarted = t.bodyStarted && !options.headOnly;
    endBase = t.base;
    endWritten = t.written;
    result.bytes = t.base + t.written;
    const char* effective = nullptr;
    if (GetInfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        result.effectiveUrl = effective;
    result.expectedBytes = announced >= 0 ? t.base + static_cast<uint64_t>(announced) : 0;
    result.sizeAnnounced = announced >= 0 || t.rangeTotal > 0;
    if (t.rangeTotal > 0) result.expectedBytes = t.rangeTotal;
    result.tooLarge = t.tooLarge;
    const char* contentType = nullptr;
    if (GetInfo(t.curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr)
        result.contentType = contentType;
    if (options.headOnly) result.location = t.answer.location;
    curl_off_t fileTime = -1;
    // curl answers -1 both for no date and for a date one second before 1970.
    if (GetInfo(t.curl, CURLINFO_FILETIME_T, &fileTime) == CURLE_OK && fileTime != -1)
        result.fileTime = fileTime;
    long offered = 0;
    if (GetInfo(t.curl, CURLINFO_HTTPAUTH_AVAIL, &offered) == CURLE_OK)
        result.basicAuthOnly = offered == static_cast<long>(CURLAUTH_BASIC);
    result.realm = t.answer.realm;
    result.checksums = t.answer.checksums;
    result.error = FailureReason(code, result.httpStatus, t, errorText_);
    if (result.error.empty()) {
        result.ok = true;
        return true;
    }
    result.connectionFailure = !t.aborted && CouldNotReachOwnHost(code, t, url_, result.effectiveUrl);
    result.writeFailed = t.writeError != 0;
    result.transient = t.shortRange || (!t.aborted && t.writeError == 0 && !t.tooLarge && !t.badRange &&
                                         !t.folder && IsTransient(code, result.httpStatus)) ||
                       (t.ftp && result.httpStatus >= 400 && result.httpStatus < 500);  // FTP's own "try again"
    // Both forms of Retry-After: seconds, or an HTTP date.
    curl_off_t retryAfter = -1;
    if (t.answer.retryAfter && GetInfo(t.curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK &&
        retryAfter >= 0)
        result.retryAfterSeconds = static_cast<int>(std::min<curl_off_t>(retryAfter, INT32_MAX));
    return true;
}

// The caller's side of a transfer: it writes the body into its file.
class BodyWriter {
public:
    BodyWriter(int fd, TransferObserver* observer) : fd_(fd), observer_(observer) {}
    // A body starts at `base`: what follows goes there.
    void Start(uint64_t base, const AnswerChecksums& checksums) {
        at_ = base;
        written_ = 0;
        checksums_ = checksums;
    }
    // The one place where body bytes reach the file. False once a write
    // failed: nothing more is written, and error() says why.
    // Every byte the disk took is handed to the observer as well, in file order.
    bool Write(const std::string& bytes) {
        const uint64_t from = at_;
        size_t done = 0;
        while (done < bytes.size() && error_ == 0) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
            at_ += static_cast<uint64_t>(n);
            written_ += static_cast<uint64_t>(n);
        }
        if (observer_ != nullptr && done > 0) observer_->OnBodyBytes(from, bytes.data(), done, checksums_);
        return error_ == 0;
    }
    // What an earlier, longer content left behind goes: the file ends where
    // the last try's body does, or where the disk stopped taking it. A file
    // that got no body at all keeps what it had (a part to resume later).
    // Only a file longer than that is cut: fusefat refuses a truncate to
    // the size a file has (EPERM).
    uint64_t Finish(const DownloadJob& job) {
        const uint64_t end = job.endBase + std::min(written_, job.endWritten);
        struct stat facts {};
        if ((::fstat(fd_, &facts) != 0 || facts.st_size != static_cast<off_t>(end)) &&
            ::ftruncate(fd_, static_cast<off_t>(end)) != 0 && error_ == 0)
            error_ = errno;
        return end;
    }
    uint64_t at() const { return at_; }
    int error() const { return error_; }

private:
    int fd_;
    TransferObserver* observer_;
    AnswerChecksums checksums_;  // of the answer whose body this is
    uint64_t at_ = 0;       // where the next byte goes
    uint64_t written_ = 0;  // of the current body
    int error_ = 0;
};

// Waits for `job` on the caller's thread: writes what the network thread
// hands over, in large pieces, and passes the numbers on to `observer`
// there: at most one report an interval while data flows, one a second
// while none does. The first report comes an interval after the start, as
// every later one: a file that arrives within it gets only the report at
// the end (which the caller makes). False when the observer asked to abort.
bool WaitWriting(DownloadJob& job, TransferObserver* observer, BodyWriter& writer) {
    std::unique_lock<std::mutex> lock(job.mutex);
    auto lastReport = std::chrono::steady_clock::now();
    auto nextLook = lastReport + kReportInterval;
    uint64_t reported = 0;
    bool abort = false;
    // Grows with what a piece holds (a small file's bytes take no megabyte);
    // the two buffers trade places, so a large file's keep their room.
    std::string taken;
    for (;;) {
        job.changed.wait_until(lock, nextLook, [&job] {
            return job.done || job.bodyStart || job.full || job.incoming.size() >= kGatheredWrite;
        });
        if (job.bodyStart) {
            job.bodyStart = false;
            const std::string validator = job.startValidator;
            const bool resumed = job.startResumed;
            writer.Start(job.startBase, job.startChecksums);
            if (observer == nullptr) continue;
            lock.unlock();
            observer->OnBodyStart(validator, resumed);
            lock.lock();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool due = now >= nextLook;
        if (!job.incoming.empty() &&
            (due || job.done || job.full || job.incoming.size() >= kGatheredWrite)) {
            taken.swap(job.incoming);
            const bool resume = job.full && !job.done;
            job.full = false;
            lock.unlock();
            // The network thread fills the other buffer while this one is written.
            if (resume) NetworkThread::Get().Resume(&job);
            if (writer.error() == 0 && !writer.Write(taken)) {
                job.abortRequested.store(true, std::memory_order_release);
                NetworkThread::Get().Wake();
            }
            taken.clear();
            lock.lock();
            continue;
        }
        if (job.done) return !abort;
        if (!due) continue;
        nextLook = now + kReportInterval;
        if (abort || observer == nullptr) continue;
        lock.unlock();
        job.share.store(observer->MaxBytesPerSecond(), std::memory_order_relaxed);
        const uint64_t received = writer.at();
        if (received != reported || now - lastReport >= kIdleReportInterval) {
            lastReport = now;
            reported = received;
            if (observer->OnProgress(received, job.whole.load(std::memory_order_relaxed)) == kAbortTransfer) {
                abort = true;
                job.abortRequested.store(true, std::memory_order_release);
                NetworkThread::Get().Wake();
            }
        }
        lock.lock();
    }
}

}  // namespace

DownloadResult DownloadUrlToFile(const std::string& url, int fd, TransferObserver* observer,
                                 const DownloadOptions& options) {
    DownloadJob job(url, options);
    if (observer != nullptr) job.share.store(observer->MaxBytesPerSecond(), std::memory_order_relaxed);
    // An FTP server takes a few connections at a time.
    const FtpSlot ftpSlot(IsFtpUrl(url) ? url : std::string(), [observer, &options] {
        return observer != nullptr && observer->OnProgress(options.resumeFrom, 0) == kAbortTransfer;
    });
    if (!ftpSlot.held()) {
        DownloadResult result;
        result.error = "aborted";
        return result;
    }
    NetworkThread::Get().Submit(&job);
    BodyWriter writer(fd, observer);
    const bool carriedOn = WaitWriting(job, observer, writer);
    DownloadResult result = std::move(job.result);
    if (job.endBodyStarted) result.bytes = writer.Finish(job);
    if (writer.error() != 0) {
        // The disk, not the server: nothing to try again.
        result.ok = false;
        result.error = ErrorText(writer.error());
        result.writeFailed = true;
        result.transient = result.connectionFailure = false;
        return result;
    }
    if (!carriedOn && result.error != "aborted") {
        // It ended before the network thread saw the abort.
        result.ok = false;
        result.error = "aborted";
        result.transient = result.connectionFailure = false;
        return result;
    }
    if (!result.ok) return result;
    if (observer != nullptr && observer->OnProgress(result.bytes, result.expectedBytes) == kAbortTransfer) {
        result.ok = false;
        result.error = "aborted";
        return result;
    }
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
