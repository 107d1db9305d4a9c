/*
 * Counts the FTP requests under way for each server and makes a new one wait while its server is
 * full. A slot takes its place on construction and gives it back on destruction, in one
 * mutex-guarded table for the process. Noting a server as TLS lowers its limit to one for slots
 * still to be granted, not for those held.
 */
#include "FtpConnections.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "HostName.h"

namespace quennet {
namespace {

struct Servers {
    std::mutex mutex;
    std::condition_variable freed;
    std::map<std::string, int> busy;  // "host:port" -> requests under way
    std::set<std::string> overTls;    // "host:port" of ftp:// servers seen to take AUTH TLS
};

// "host:port", the host in lower case.
std::string ServerOf(const std::string& url) {
    std::string host, port;
    if (!UrlHostAndPort(url, host, port)) host = url;
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host + ":" + port;
}

Servers& TheServers() {
    static Servers* servers = new Servers;  // never destroyed: threads may end after main()
    return *servers;
}

}  // namespace

bool IsFtpUrl(const std::string& url) {
    return strncasecmp(url.c_str(), "ftp://", 6) == 0 || strncasecmp(url.c_str(), "ftps://", 7) == 0;
}

void NoteFtpTls(const std::string& url) {
    Servers& servers = TheServers();
    std::lock_guard<std::mutex> lock(servers.mutex);
    servers.overTls.insert(ServerOf(url));
}

bool AcceptsTls(const std::string& reply) { return reply.rfind("234", 0) == 0; }

FtpSlot::FtpSlot(const std::string& url, const std::function<bool()>& stop) {
    if (url.empty()) {
        // Held without a server: the destructor then has no count to lower.
        held_ = true;
        return;
    }
    server_ = ServerOf(url);
    const bool implicitTls = strncasecmp(url.c_str(), "ftps://", 7) == 0;
    Servers& servers = TheServers();
    std::unique_lock<std::mutex> lock(servers.mutex);
    const auto most = [&] { return implicitTls || servers.overTls.count(server_) > 0 ? 1 : kFtpConnectionsPerServer; };
    // With three requests running when TLS is noted, the count 3 exceeds the new limit 1, hence >=
    // and a limit worked out afresh each time.
    while (servers.busy[server_] >= most()) {
        servers.freed.wait_for(lock, std::chrono::milliseconds(100));
        if (servers.busy[server_] < most()) break;
        // The callback runs unlocked, so a slow one holds up no other slot.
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
    // Waiters for all servers share this condition, so waking just one might pick the wrong
    // server's.
    servers.freed.notify_all();
}

}  // namespace quennet
