#include "FtpConnections.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "HostName.h"

namespace quennet {
namespace {

class Share {
public:
    Share() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURLSH* share() const { return share_; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks_[Index(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks_[Index(data)].unlock();
    }
    static size_t Index(curl_lock_data data) { return std::min<size_t>(static_cast<size_t>(data), kLocks - 1); }

    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST + 1;
    CURLSH* share_ = nullptr;
    std::mutex locks_[kLocks];
};

struct Servers {
    std::mutex mutex;
    std::condition_variable freed;
    std::map<std::string, int> busy;  // "host:port" -> requests under way
};

Servers& TheServers() {
    static Servers* servers = new Servers;  // never destroyed: threads may end after main()
    return *servers;
}

}  // namespace

void* FtpShare() {
    static Share* share = new Share;
    return share->share();
}

bool IsFtpUrl(const std::string& url) {
    return strncasecmp(url.c_str(), "ftp://", 6) == 0 || strncasecmp(url.c_str(), "ftps://", 7) == 0;
}

FtpSlot::FtpSlot(const std::string& url, const std::function<bool()>& stop) {
    if (url.empty()) {
        held_ = true;
        return;
    }
    std::string host, port;
    if (!UrlHostAndPort(url, host, port)) host = url;
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    server_ = host + ":" + port;
    Servers& servers = TheServers();
    std::unique_lock<std::mutex> lock(servers.mutex);
    while (servers.busy[server_] >= kFtpConnectionsPerServer) {
        servers.freed.wait_for(lock, std::chrono::milliseconds(100));
        if (servers.busy[server_] < kFtpConnectionsPerServer) break;
        lock.unlock();
        const bool stopped = stop && stop();
        lock.lock();
        if (stopped) return;
    }
    ++servers.busy[server_];
    held_ = true;
}

FtpSlot::~FtpSlot() {
    if (!held_ || server_.empty()) return;
    Servers& servers = TheServers();
    {
        std::lock_guard<std::mutex> lock(servers.mutex);
        --servers.busy[server_];
    }
    servers.freed.notify_all();
}

}  // namespace quennet
