// The requests that read an FTP folder: what the server offers (FEAT), its
// MLSD lines, or its LIST as libcurl's own parser reads Unix and DOS
// listings. Requests go through the FTP connections every transfer shares
// (FtpConnections.h): a control connection serves folder after folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CancelToken.h"
#include "UrlDownload.h"

namespace quennet {

// What a server says it offers, asked once.
struct FtpFeatures {
    bool mlsd = false;  // MLST among its features: MLSD lists exact facts
    bool utf8 = false;  // UTF8: OPTS UTF8 ON makes it read and write names as UTF-8
};

// An entry of a LIST, as libcurl parsed it.
struct FtpListEntry {
    enum class Type : uint8_t { kFile, kFolder, kLink, kOther };
    std::string name;    // bytes
    Type type = Type::kOther;
    int64_t size = -1;   // -1 where the line gave none
    std::string target;  // of a link, as the line wrote it
};

// How the requests of one folder go.
struct FtpRequest {
    // Sent when given; else ~/.netrc's entry for the host, else anonymous.
    std::string user;
    std::string password;
    bool authenticate = false;
    // On ftp://, TLS is asked for (AUTH TLS) and kept once the server agrees;
    // with requireTls a server that refuses it is not used. ftps:// is TLS from the start.
    bool requireTls = false;
    bool utf8 = false;  // sends OPTS UTF8 ON first
    uint64_t maxBytes = kNoByteLimit;
    // Slower than this for lowSpeedSeconds fails as "too slow".
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 60;
    const CancelToken* cancel = nullptr;
};

// The failures below come as a download's do: `error` in words, the
// server's own where it refused ("Login incorrect."), "Connection refused",
// "too slow: ...". A refused login has httpStatus 401, so that it is asked
// again with a user name and password as a web folder's 401 is; a folder
// that cannot be entered (CWD refused) has httpStatus 404.

// Logs in, goes to `folderUrl` and asks FEAT.
DownloadResult AskFtpFeatures(const std::string& folderUrl, const FtpRequest& request, FtpFeatures& features);
// Whether `folderUrl` (ending in '/') can be entered as a folder: ok, or httpStatus 404 when it cannot.
DownloadResult ProbeFtpFolder(const std::string& folderUrl, const FtpRequest& request);
// The folder's MLSD answer, as it came.
DownloadResult FetchFtpMlsd(const std::string& folderUrl, const FtpRequest& request, std::string& lines);
// The folder's LIST, each line parsed by libcurl.
DownloadResult FetchFtpList(const std::string& folderUrl, const FtpRequest& request,
                            std::vector<FtpListEntry>& entries);

}  // namespace quennet
