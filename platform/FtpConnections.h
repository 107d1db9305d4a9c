// What every FTP request of the process shares, listings and downloads alike
// (all of them run on the network thread, whose connections they reuse): a
// bound on the requests a server gets at once, since many FTP servers refuse
// a client more than a few connections.
#pragma once

#include <functional>
#include <string>

namespace quennet {

// Requests one FTP server (host and port) gets at once, by default.
constexpr int kFtpConnectionsPerServer = 4;

// Whether `url` is an ftp:// or ftps:// address.
bool IsFtpUrl(const std::string& url);

// Over TLS an FTP server gets one request at a time. Servers such as vsftpd
// and proftpd accept a data connection only when it resumes its own control
// connection's TLS session, and libcurl 7.88 resumes the latest session it
// has for the server, which beside another control connection is often the
// other's ("522 SSL connection failed: session reuse required"; curl issues
// #4654 and #22225). An ftps:// server is known to use TLS; an ftp:// one
// once a reply said so (234 to AUTH TLS): NoteFtpTls.
void NoteFtpTls(const std::string& url);
// Whether `reply` (a control connection's line) accepts AUTH TLS.
bool AcceptsTls(const std::string& reply);

// One of the server's places, held from construction to destruction. Waits
// while the server has kFtpConnectionsPerServer requests; `stop`, asked
// every 100 ms meanwhile, ends the wait with held() false.
class FtpSlot {
public:
    FtpSlot(const std::string& url, const std::function<bool()>& stop);
    ~FtpSlot();
    FtpSlot(const FtpSlot&) = delete;
    FtpSlot& operator=(const FtpSlot&) = delete;
    bool held() const { return held_; }

private:
    std::string server_;
    bool held_ = false;
};

}  // namespace quennet
