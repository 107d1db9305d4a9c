// The URL download service: a synchronous transfer of one address into a
// file, with progress reports on the calling thread and abort. Every
// transfer of the process runs on the one network thread (NetworkThread.h),
// which keeps every connection, DNS answer and TLS session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quennet {

// What a progress report returns to end the transfer.
constexpr int32_t kAbortTransfer = static_cast<int32_t>(0x80004004);

// The headers of an answer that carry checksums, as sent (several of one
// name joined with ", "): Repr-Digest, Digest and OC-Checksum are of the
// whole file, Content-Digest and Content-MD5 of this answer's content only.
struct AnswerChecksums {
    std::string reprDigest;
    std::string contentDigest;
    std::string digest;
    std::string contentMd5;
    std::string ocChecksum;
};

class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // Bytes in the file so far and the whole size (0 while unknown); a
    // resumed transfer counts what the file held before. Called on the
    // thread that called DownloadUrlToFile, never after it returned: at most
    // about ten times a second while data flows, at least once a second while
    // none does, and once when the transfer has ended. Returning
    // kAbortTransfer ends the transfer and the download fails.
    virtual int32_t OnProgress(uint64_t received, uint64_t total) = 0;
    // The body of a 2xx answer begins: `validator` is its ETag, else its
    // Last-Modified date (empty when it has neither); `resumed` tells that
    // the server continues where the file ended.
    virtual void OnBodyStart(const std::string& validator, bool resumed) {
        (void)validator;
        (void)resumed;
    }
    // The most bytes a second this transfer may take now, where that
    // changes while it runs (never above options.maxBytesPerSecond); 0:
    // options.maxBytesPerSecond.
    virtual uint64_t MaxBytesPerSecond() { return 0; }
    // The body's bytes as they are written, in file order: `offset` is where
    // they go in the file (a resumed body begins where the file ended), and
    // `answer` the checksums its answer's headers carry. On the calling
    // thread, never after DownloadUrlToFile returned.
    virtual void OnBodyBytes(uint64_t offset, const char* data, size_t size, const AnswerChecksums& answer) {
        (void)offset;
        (void)data;
        (void)size;
        (void)answer;
    }
};


// DownloadOptions::maxBytes of a transfer that takes any length.
constexpr uint64_t kNoByteLimit = UINT64_MAX;

struct DownloadOptions {
    uint64_t maxBytes = kNoByteLimit;  // a longer answer fails; 0 allows an empty answer only
    // Continue a file that holds `resumeFrom` bytes already: the rest is
    // asked for, guarded by `ifRange` (the ETag or date its first answer
    // gave). A server that sends the whole file instead is fine too.
    uint64_t resumeFrom = 0;
    std::string ifRange;
    // Other requests than GET (WebDAV's PROPFIND), with a body and headers.
    std::string method;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    // Basic or Digest authentication (as the server asks), sent to the
    // address's own origin only: never to another host, port or scheme a
    // redirect leads to. Without them, the host's entry in ~/.netrc is used
    // when there is one, within the same limits.
    std::string user;
    std::string password;
    bool authenticate = false;
    // The server takes Basic: send it with the first request instead of
    // waiting to be asked (which costs a round trip for every request).
    bool basicAuthOnly = false;
    // Signs each request with AWS Signature Version 4 ("aws:amz:REGION:s3"),
    // `user` and `password` being the access key and its secret; sent to the
    // address's own origin only, as the credentials above are.
    std::string awsSigV4;
    // FTP: a server that refuses TLS (AUTH TLS) is not used; without it,
    // ftp:// uses TLS wherever the server offers it. ftps:// is TLS throughout.
    bool requireTls = false;
    // FTP: the file's time as its listing gave it (MLSD), in seconds since
    // 1970, INT64_MIN when it gave none: a new file then needs no MDTM.
    int64_t listedTime = INT64_MIN;
    // A transfer slower than this many bytes a second for `lowSpeedSeconds`
    // fails as "too slow"; the default only catches one that has stalled.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 60;
    // At most this many bytes a second are received (0: as fast as they come).
    uint64_t maxBytesPerSecond = 0;
    // HEAD: the answer's status and headers only. A redirect is then not
    // followed but reported (DownloadResult::location).
    bool headOnly = false;
    // With headOnly, for servers that refuse HEAD (405, 501): asked with a GET
    // that ends where the body begins.
    bool headAsGet = false;
    // A connection of its own, not a kept-alive one that other requests of
    // the moment are about to need (it is kept alive for later ones). Over
    // https, where the connection may be HTTP/2, it is a stream of its own
    // on the shared connection instead.
    bool newConnection = false;
    // The size the body is expected to have (a file's listed size), 0 when
    // unknown: over https a large file gets a connection of its own rather
    // than a stream of the shared HTTP/2 one.
    uint64_t fileBytes = 0;
};

struct DownloadResult {
    bool ok = false;
    // Why it failed, in a few words: "HTTP 404", "No space left on device",
    // curl's own message for network errors. Empty when ok.
    std::string error;
    long httpStatus = 0;         // of the final answer, 0 when none came
    bool transient = false;      // a failure that another try may not meet
    bool tooLarge = false;       // the answer passed options.maxBytes
    bool writeFailed = false;    // the file could not take the bytes (ENOSPC, EFBIG): the server is not at fault
    // No connection to the address's own host could be made (refused,
    // unreachable, no name, a connect that timed out): not a fault of one
    // answer, nor of a host that a redirect led to.
    bool connectionFailure = false;
    int retryAfterSeconds = -1;  // the server's Retry-After, when it gave one
    uint64_t bytes = 0;          // in the file at the end
    uint64_t expectedBytes = 0;  // the whole size the answer announced, 0 when unknown
    bool sizeAnnounced = false;  // expectedBytes is what the answer announced, 0 included
    std::string effectiveUrl;    // where the redirects, if any, led
    std::string contentType;     // of the final answer, as sent
    bool basicAuthOnly = false;  // the server asked for credentials and offered Basic alone
    std::string realm;           // the realm its WWW-Authenticate names, as sent; "" when none
    std::string location;        // a redirect's Location as sent (unresolved), when it was not followed
    // The answer's Last-Modified in seconds since 1970; INT64_MIN when it gave none.
    int64_t fileTime = INT64_MIN;
    // The final answer's checksum headers.
    AnswerChecksums checksums;
    // The final answer came over HTTP/2: the connection carries many requests at once.
    bool http2 = false;
};

// The realm of a WWW-Authenticate value ("Basic realm=\"Private files\", ..."):
// the first realm parameter of its challenges, a quoted string unescaped or a
// token; "" when there is none.
std::string ChallengeRealm(const std::string& value);

// Reads a Content-Range of "bytes FIRST-LAST/SIZE" (SIZE may be "*", read
// as 0): digits only, FIRST <= LAST < SIZE, nothing around them.
bool ParseContentRange(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& total);

// Transient failures are tried again after these pauses, or after the
// server's Retry-After when it asks for at most kMaxRetryAfterSeconds.
constexpr uint32_t kRetryPausesMs[] = {1000, 2000, 4000};
constexpr int kMaxRetryAfterSeconds = 60;
// The pause before try `retry` + 2 after `result` failed.
uint32_t RetryPauseMs(const DownloadResult& result, size_t retry);

// Fetches `url` into the open file `fd`, writing from its start (or, when
// resuming, from `options.resumeFrom`); when the call returns, the file
// holds exactly the bytes received. Succeeds only when the whole body of a
// final 2xx answer is in the file: an error status, a redirect that is not
// followed, a short body or a broken connection fail. Redirects are followed
// (http and https only); ftp:// and ftps:// are FTP files (the time from
// MDTM, a part continued with REST, TLS as DownloadOptions::requireTls
// says, at most kFtpConnectionsPerServer at once); HTTPS trusts the system's certificates, and those
// of the file named by QUENNET_CA_BUNDLE when it is set; proxies come from
// http_proxy, https_proxy and no_proxy; a transfer that receives nothing for
// 60 seconds fails. With options.headOnly, `fd` may be -1: nothing is written.
DownloadResult DownloadUrlToFile(const std::string& url, int fd, TransferObserver* observer = nullptr,
                                 const DownloadOptions& options = {});
// The same into the file at `path`, created when missing (never through a
// symbolic link at `path`).
DownloadResult DownloadUrlToFile(const std::string& url, const std::string& path,
                                 TransferObserver* observer = nullptr, const DownloadOptions& options = {});

}  // namespace quennet
