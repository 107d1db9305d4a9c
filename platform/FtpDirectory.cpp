#include "FtpDirectory.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "FolderHandle.h"
#include "FtpConnections.h"
#include "HostName.h"
#include "Netrc.h"
#include "NetworkThread.h"

namespace quennet {
namespace {

// One request and what came back on its control and data connections.
struct Call {
    CURL* curl = nullptr;
    const FtpRequest* request = nullptr;
    std::string* body = nullptr;  // MLSD lines
    bool tooLarge = false;
    std::vector<FtpListEntry>* list = nullptr;
    const char* command = nullptr;  // the listing's own, in place of LIST
    bool noBody = false;            // only logs in and goes to the folder
    std::vector<std::string> replies;  // every line of the control connection, each trimmed
    std::string refusal;               // the text of the last 4xx or 5xx reply, its code left off
    bool tls = false;                  // the server took AUTH TLS
};

size_t OnReply(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const size_t bytes = size * count;
    size_t end = bytes;
    while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n')) --end;
    std::string line(data, end);
    const bool final = line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && std::isdigit(static_cast<unsigned char>(line[1])) &&
                       std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
    // Only the last reply counts: a refusal the request went on from (OPTS UTF8 ON) is no reason.
    if (final) call->refusal = line[0] >= '4' ? line.substr(4) : std::string();
    if (AcceptsTls(line)) call->tls = true;
    if (call->replies.size() < 1000) call->replies.push_back(std::move(line));
    return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const size_t bytes = size * count;
    if (call->body == nullptr) return bytes;
    if (call->request->maxBytes != kNoByteLimit && call->body->size() + bytes > call->request->maxBytes) {
        call->tooLarge = true;
        return 0;
    }
    call->body->append(data, bytes);
    return bytes;
}

// libcurl hands over each entry of the LIST it parsed; none is downloaded.
long OnEntry(const void* info, void* user, int) {
    auto* call = static_cast<Call*>(user);
    const auto* file = static_cast<const curl_fileinfo*>(info);
    if (call->list == nullptr || file == nullptr || file->filename == nullptr) return CURL_CHUNK_BGN_FUNC_SKIP;
    FtpListEntry entry;
    entry.name = file->filename;
    switch (file->filetype) {
        case CURLFILETYPE_FILE: entry.type = FtpListEntry::Type::kFile; break;
        case CURLFILETYPE_DIRECTORY: entry.type = FtpListEntry::Type::kFolder; break;
        case CURLFILETYPE_SYMLINK: entry.type = FtpListEntry::Type::kLink; break;
        default: entry.type = FtpListEntry::Type::kOther; break;
    }
    if ((file->flags & CURLFINFOFLAG_KNOWN_SIZE) != 0) entry.size = static_cast<int64_t>(file->size);
    if (file->strings.target != nullptr) entry.target = file->strings.target;
    call->list->push_back(std::move(entry));
    return CURL_CHUNK_BGN_FUNC_SKIP;
}

long OnChunkEnd(void*) { return CURL_CHUNK_END_FUNC_OK; }

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* call = static_cast<Call*>(user);
    return call->request->cancel != nullptr && call->request->cancel->IsCancelled() ? 1 : 0;
}

DownloadResult Failed(std::string why) {
    DownloadResult result;
    result.error = std::move(why);
    return result;
}

// One request on the network thread: it sets the request up, its callbacks
// fill the Call there, and the caller waits for the end.
class FtpJob : public NetworkJob {
public:
    FtpJob(const std::string& url, Call& call, const std::vector<std::string>& commands)
        : url_(url), call_(call) {
        for (const std::string& command : commands) quote_ = curl_slist_append(quote_, command.c_str());
    }
    ~FtpJob() override { curl_slist_free_all(quote_); }
    // libcurl 7.88 loses the entries its LIST parser made when their handle
    // is reset: a LIST has a handle of its own.
    bool OwnHandle() const override { return call_.list != nullptr; }
    void Begin(CURL* curl) override;
    bool End(CURLcode code) override;
    void Completed() override {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        ended_.notify_all();
    }
    // Waits for the end; a cancelled request is ended at once.
    DownloadResult Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const CancelToken* cancel = call_.request->cancel;
        while (!ended_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
            if (cancel != nullptr && cancel->IsCancelled() && !abortRequested.load()) {
                abortRequested.store(true, std::memory_order_release);
                NetworkThread::Get().Wake();
            }
        }
        return std::move(result_);
    }

private:
    const std::string& url_;
    Call& call_;
    curl_slist* quote_ = nullptr;
    char errorText_[CURL_ERROR_SIZE] = {0};
    std::string user_, password_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    DownloadResult result_;
};

void FtpJob::Begin(CURL* curl) {
    const FtpRequest& request = *call_.request;
    call_.curl = curl;
    SetOption(curl, CURLOPT_URL, url_.c_str());
    SetOption(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    SetOption(curl, CURLOPT_USE_SSL, static_cast<long>(request.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    // MLSD takes the folder's path, which saves the CWDs; libcurl's LIST matching wants to be in the folder.
    SetOption(curl, CURLOPT_FTP_FILEMETHOD,
              static_cast<long>(call_.list != nullptr ? CURLFTPMETHOD_SINGLECWD : CURLFTPMETHOD_NOCWD));
    SetOption(curl, CURLOPT_NOSIGNAL, 1L);
    SetOption(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    SetOption(curl, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytesPerSecond);
    SetOption(curl, CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
    if (const char* bundle = std::getenv("QUENNET_CA_BUNDLE"); bundle != nullptr && *bundle != 0)
        SetOption(curl, CURLOPT_CAINFO, bundle);
    // The user name and password given, else the host's in ~/.netrc, else anonymous (libcurl's default).
    user_ = request.user;
    password_ = request.password;
    std::string host, port;
    if (request.authenticate || (UrlHostAndPort(url_, host, port) && NetrcCredentials(host, user_, password_))) {
        SetOption(curl, CURLOPT_USERNAME, user_.c_str());
        SetOption(curl, CURLOPT_PASSWORD, password_.c_str());
    }
    if (quote_ != nullptr) SetOption(curl, CURLOPT_QUOTE, quote_);
    errorText_[0] = 0;
    SetOption(curl, CURLOPT_ERRORBUFFER, errorText_);
    SetOption(curl, CURLOPT_HEADERFUNCTION, OnReply);
    SetOption(curl, CURLOPT_HEADERDATA, &call_);
    SetOption(curl, CURLOPT_WRITEFUNCTION, OnBody);
    SetOption(curl, CURLOPT_WRITEDATA, &call_);
    SetOption(curl, CURLOPT_NOPROGRESS, 0L);
    SetOption(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    SetOption(curl, CURLOPT_XFERINFODATA, &call_);
    if (call_.noBody) SetOption(curl, CURLOPT_NOBODY, 1L);
    if (call_.command != nullptr) SetOption(curl, CURLOPT_CUSTOMREQUEST, call_.command);
    if (call_.list != nullptr) {
        SetOption(curl, CURLOPT_WILDCARDMATCH, 1L);
        SetOption(curl, CURLOPT_CHUNK_BGN_FUNCTION, OnEntry);
        SetOption(curl, CURLOPT_CHUNK_END_FUNCTION, OnChunkEnd);
        SetOption(curl, CURLOPT_CHUNK_DATA, &call_);
    }
}

bool FtpJob::End(CURLcode code) {
    CURL* curl = call_.curl;
    const FtpRequest& request = *call_.request;
    DownloadResult& result = result_;
    result.effectiveUrl = url_;
    GetInfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // A folder with nothing in it matches no name.
    if (code == CURLE_REMOTE_FILE_NOT_FOUND && call_.list != nullptr && call_.list->empty()) code = CURLE_OK;
    if (code == CURLE_OK && !call_.tooLarge) {
        result.ok = true;
        return true;
    }
    long osError = 0;
    if (call_.tooLarge) {
        result.error = "the answer is larger than " + std::to_string(request.maxBytes) + " bytes";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = "cancelled";
    } else if (code == CURLE_OPERATION_TIMEDOUT && request.lowSpeedBytesPerSecond > 1) {
        result.error = "too slow: less than " + std::to_string(request.lowSpeedBytesPerSecond * request.lowSpeedSeconds) +
                       " bytes in " + std::to_string(request.lowSpeedSeconds) + " s";
    } else if (code == CURLE_COULDNT_CONNECT && GetInfo(curl, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
               osError != 0) {
        result.error = ErrorText(static_cast<int>(osError));
    } else if (!call_.refusal.empty() && code != CURLE_OPERATION_TIMEDOUT) {
        result.error = call_.refusal;  // the server's own words: "Login incorrect."
    } else {
        result.error = errorText_[0] != 0 ? std::string(errorText_) : std::string(curl_easy_strerror(code));
    }
    result.connectionFailure = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST;
    if (code == CURLE_LOGIN_DENIED) result.httpStatus = 401;
    else if (code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_REMOTE_FILE_NOT_FOUND) result.httpStatus = 404;
    return true;
}

// One request of `url` on the network thread, and what it read.
DownloadResult Perform(const std::string& url, Call& call, const std::vector<std::string>& commands) {
    const FtpRequest& request = *call.request;
    FtpSlot slot(url, [&request] { return request.cancel != nullptr && request.cancel->IsCancelled(); });
    if (!slot.held()) return Failed("cancelled");
    if (request.cancel != nullptr && request.cancel->IsCancelled()) return Failed("cancelled");
    FtpJob job(url, call, commands);
    NetworkThread::Get().Submit(&job);
    DownloadResult result = job.Wait();
    call.curl = nullptr;
    if (call.tls) NoteFtpTls(url);
    return result;
}

std::vector<std::string> FirstCommands(const FtpRequest& request) {
    // A leading '*': a server that knows no such command is used all the same.
    if (request.utf8) return {"*OPTS UTF8 ON"};
    return {};
}

// "MLST type*;size*;modify*;" -> "MLST": the feature's name in capitals.
std::string FeatureName(const std::string& line) {
    size_t from = 0;
    while (from < line.size() && line[from] == ' ') ++from;
    std::string name;
    for (size_t i = from; i < line.size() && line[i] != ' '; ++i)
        name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[i]))));
    return name;
}

}  // namespace

DownloadResult AskFtpFeatures(const std::string& folderUrl, const FtpRequest& request, FtpFeatures& features) {
    Call call;
    call.request = &request;
    // No listing: the request logs in, asks FEAT and goes to the folder.
    call.noBody = true;
    DownloadResult result = Perform(folderUrl, call, {"*FEAT"});
    if (!result.ok) return result;
    bool inFeatures = false;
    for (const std::string& line : call.replies) {
        if (line.rfind("211-", 0) == 0) {
            inFeatures = true;
            continue;
        }
        if (!inFeatures) continue;
        if (line.rfind("211 ", 0) == 0) break;
        const std::string name = FeatureName(line);
        if (name == "MLST") features.mlsd = true;
        if (name == "UTF8") features.utf8 = true;
    }
    return result;
}

DownloadResult ProbeFtpFolder(const std::string& folderUrl, const FtpRequest& request) {
    Call call;
    call.request = &request;
    call.noBody = true;
    return Perform(folderUrl, call, FirstCommands(request));
}

DownloadResult FetchFtpMlsd(const std::string& folderUrl, const FtpRequest& request, std::string& lines) {
    Call call;
    call.request = &request;
    lines.clear();
    call.body = &lines;
    call.command = "MLSD";
    return Perform(folderUrl, call, FirstCommands(request));
}

DownloadResult FetchFtpList(const std::string& folderUrl, const FtpRequest& request,
                            std::vector<FtpListEntry>& entries) {
    Call call;
    call.request = &request;
    entries.clear();
    call.list = &entries;
    return Perform(folderUrl + "*", call, FirstCommands(request));
}

}  // namespace quennet
