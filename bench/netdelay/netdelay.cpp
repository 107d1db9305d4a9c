// Holds every packet of one netfilter queue for a fixed time, then lets it
// pass: a round trip of twice the delay on a namespace's loopback, where the
// kernel has no netem. Meant for bench runs only (needs root).
//
//   netdelay QUEUE MILLISECONDS
//
// Packets leave in the order they came, each once its delay has passed.
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    uint32_t id;
    Clock::time_point due;
};

std::deque<Held> g_held;
std::chrono::microseconds g_delay;
volatile sig_atomic_t g_stop = 0;

int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void*) {
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (header) g_held.push_back({ntohl(header->packet_id), Clock::now() + g_delay});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: netdelay QUEUE MILLISECONDS\n");
        return 2;
    }
    const int queueNumber = std::atoi(argv[1]);
    g_delay = std::chrono::microseconds(static_cast<int64_t>(std::atof(argv[2]) * 1000));
    signal(SIGTERM, [](int) { g_stop = 1; });
    signal(SIGINT, [](int) { g_stop = 1; });

    nfq_handle* handle = nfq_open();
    if (!handle) {
        std::perror("nfq_open");
        return 1;
    }
    nfq_q_handle* queue = nfq_create_queue(handle, static_cast<uint16_t>(queueNumber), OnPacket, nullptr);
    if (!queue || nfq_set_mode(queue, NFQNL_COPY_META, 0) < 0) {
        std::perror("nfq_create_queue");
        return 1;
    }
    nfq_set_queue_maxlen(queue, 1 << 16);
    const int fd = nfq_fd(handle);
    char buffer[1 << 16];
    std::fprintf(stderr, "netdelay: queue %d, %lld us\n", queueNumber, static_cast<long long>(g_delay.count()));
    while (!g_stop) {
        int timeoutMs = -1;
        if (!g_held.empty()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(g_held.front().due - Clock::now());
            timeoutMs = static_cast<int>(std::max<int64_t>(0, wait.count()));
        }
        pollfd poller{fd, POLLIN, 0};
        const int ready = poll(&poller, 1, timeoutMs);
        if (ready > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) nfq_handle_packet(handle, buffer, static_cast<int>(n));
            else if (n < 0 && errno == ENOBUFS) std::fprintf(stderr, "netdelay: packets lost (ENOBUFS)\n");
        } else if (ready < 0 && errno != EINTR) {
            std::perror("poll");
            break;
        }
        const auto now = Clock::now();
        while (!g_held.empty() && g_held.front().due <= now) {
            nfq_set_verdict(queue, g_held.front().id, NF_ACCEPT, 0, nullptr);
            g_held.pop_front();
        }
    }
    // Whatever is still held goes now, so that nothing hangs.
    for (const Held& held : g_held) nfq_set_verdict(queue, held.id, NF_ACCEPT, 0, nullptr);
    nfq_destroy_queue(queue);
    nfq_close(handle);
    return 0;
}
