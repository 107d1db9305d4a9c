#include "FtpConnections.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "HostName.h"

namespace quennet {
namespace {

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
