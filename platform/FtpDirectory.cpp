#include "FtpDirectory.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "FolderHandle.h"
#include "FtpConnections.h"
#include "HostName.h"
#include "Netrc.h"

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

CURL* ThreadHandle() {
    struct Handle {
        CURL* curl;
        Handle() : curl((FtpShare(), curl_easy_init())) {}
        ~Handle() { curl_easy_cleanup(curl); }
    };
    thread_local Handle handle;
    return handle.curl;
}

DownloadResult Failed(std::string why) {
    DownloadResult result;
    result.error = std::move(why);
    return result;
}

// Sets up, performs and reads one request of `url`.
DownloadResult Perform(const std::string& url, Call& call, const std::vector<std::string>& commands) {
    const FtpRequest& request = *call.request;
    FtpSlot slot(url, [&request] { return request.cancel != nullptr && request.cancel->IsCancelled(); });
    if (!slot.held()) return Failed("cancelled");
    // libcurl 7.88 loses the entries its LIST parser made when their handle is
    // reset, so a LIST has a handle of its own (its connection stays in the share).
    struct OwnHandle {
        CURL* curl = nullptr;
        ~OwnHandle() {
            if (curl != nullptr) curl_easy_cleanup(curl);
        }
    } own;
    if (call.list != nullptr) own.curl = curl_easy_init();
    CURL* curl = call.curl = call.list != nullptr ? own.curl : ThreadHandle();
    if (curl == nullptr) return Failed("cannot start a transfer");
    if (call.list == nullptr) curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_SHARE, FtpShare());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, request.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    // MLSD takes the folder's path, which saves the CWDs; libcurl's LIST matching wants to be in the folder.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, call.list != nullptr ? CURLFTPMETHOD_SINGLECWD : CURLFTPMETHOD_NOCWD);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
    if (const char* bundle = std::getenv("QUENNET_CA_BUNDLE"); bundle != nullptr && *bundle != 0)
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    // The user name and password given, else the host's in ~/.netrc, else anonymous (libcurl's default).
    std::string user = request.user, password = request.password, host, port;
    if (request.authenticate || (UrlHostAndPort(url, host, port) && NetrcCredentials(host, user, password))) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    curl_slist* quote = nullptr;
    for (const std::string& command : commands) quote = curl_slist_append(quote, command.c_str());
    if (quote != nullptr) curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnReply);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &call);
    if (call.noBody) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (call.command != nullptr) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.command);
    if (call.list != nullptr) {
        curl_easy_setopt(curl, CURLOPT_WILDCARDMATCH, 1L);
        curl_easy_setopt(curl, CURLOPT_CHUNK_BGN_FUNCTION, OnEntry);
        curl_easy_setopt(curl, CURLOPT_CHUNK_END_FUNCTION, OnChunkEnd);
        curl_easy_setopt(curl, CURLOPT_CHUNK_DATA, &call);
    }
    const bool cancelledBefore = request.cancel != nullptr && request.cancel->IsCancelled();
    CURLcode code = cancelledBefore ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);

    DownloadResult result;
    result.effectiveUrl = url;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // A folder with nothing in it matches no name.
    if (code == CURLE_REMOTE_FILE_NOT_FOUND && call.list != nullptr && call.list->empty()) code = CURLE_OK;
    if (code == CURLE_OK && !call.tooLarge) {
        result.ok = true;
        return result;
    }
    long osError = 0;
    if (call.tooLarge) {
        result.error = "the answer is larger than " + std::to_string(request.maxBytes) + " bytes";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = "cancelled";
    } else if (code == CURLE_OPERATION_TIMEDOUT && request.lowSpeedBytesPerSecond > 1) {
        result.error = "too slow: less than " + std::to_string(request.lowSpeedBytesPerSecond * request.lowSpeedSeconds) +
                       " bytes in " + std::to_string(request.lowSpeedSeconds) + " s";
    } else if (code == CURLE_COULDNT_CONNECT && curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
               osError != 0) {
        result.error = ErrorText(static_cast<int>(osError));
    } else if (!call.refusal.empty() && code != CURLE_OPERATION_TIMEDOUT) {
        result.error = call.refusal;  // the server's own words: "Login incorrect."
    } else {
        result.error = errorText[0] != 0 ? std::string(errorText) : std::string(curl_easy_strerror(code));
    }
    result.connectionFailure = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST;
    if (code == CURLE_LOGIN_DENIED) result.httpStatus = 401;
    else if (code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_REMOTE_FILE_NOT_FOUND) result.httpStatus = 404;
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
