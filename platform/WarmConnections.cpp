#include "WarmConnections.h"

#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "HostName.h"

namespace quennet {
namespace {

// Waiting for a connection still on its way costs its transfer no more than
// a connect of its own would; past this, a lost handshake packet is likelier,
// and the transfer connects anew.
constexpr int kConnectingWaitMs = 1000;

struct Warm {
    int fd = -1;
    sockaddr_storage address{};
    socklen_t length = 0;
    unsigned batch = 0;  // which call opened it, for closing what it left
};

struct Pool {
    std::mutex mutex;
    std::vector<Warm> warm;
    unsigned batches = 0;
};

// Never destroyed: the thread that closes what is left may outlive main().
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

bool ProxySet() {
    // curl reads these (not HTTP_PROXY, which a CGI's request can set).
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) return true;
    }
    return false;
}

bool SameAddress(const Warm& warm, const sockaddr* address, socklen_t length) {
    return warm.length == length && std::memcmp(&warm.address, address, length) == 0;
}

// Connected, and neither closed nor written to by the server since.
bool Usable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kConnectingWaitMs) != 1 || (p.revents & (POLLERR | POLLHUP)) != 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    pollfd idle{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&idle, 1, 0) == 0;
}

void OpenBatch(std::string host, std::string port, int count, unsigned batch) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return;
    Pool& pool = ThePool();
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
        if (fd < 0) break;
        if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            break;
        }
        Warm warm;
        warm.fd = fd;
        std::memcpy(&warm.address, found->ai_addr, found->ai_addrlen);
        warm.length = found->ai_addrlen;
        warm.batch = batch;
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.warm.push_back(warm);
    }
    ::freeaddrinfo(found);
    std::this_thread::sleep_for(kWarmConnectionLife);
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (auto it = pool.warm.begin(); it != pool.warm.end();) {
        if (it->batch != batch) {
            ++it;
            continue;
        }
        ::close(it->fd);
        it = pool.warm.erase(it);
    }
}

}  // namespace

void WarmConnections(const std::string& url, int count) {
    std::string host, port;
    if (count <= 0 || ProxySet() || !UrlHostAndPort(url, host, port)) return;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);  // an IPv6 address
    unsigned batch = 0;
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        batch = ++pool.batches;
    }
    std::thread(OpenBatch, std::move(host), std::move(port), count, batch).detach();
}

int TakeWarmConnection(const sockaddr* address, socklen_t length) {
    Pool& pool = ThePool();
    for (;;) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            for (auto it = pool.warm.begin(); it != pool.warm.end(); ++it) {
                if (!SameAddress(*it, address, length)) continue;
                fd = it->fd;
                pool.warm.erase(it);
                break;
            }
        }
        if (fd < 0) return -1;
        if (Usable(fd)) return fd;
        ::close(fd);
    }
}

}  // namespace quennet
