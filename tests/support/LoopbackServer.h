// A real HTTP server on 127.0.0.1 for tests, run on its own thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace quennet::test {

class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer() { Stop(); }

    httplib::Server& server() { return server_; }

    // Binds to a free port and starts serving; returns the base address.
    // By default one request per connection: an idle kept-alive connection
    // holds up Stop() for as long as it may idle.
    std::string Start(int keptAliveSeconds = 0) {
        if (keptAliveSeconds > 0) server_.set_keep_alive_timeout(keptAliveSeconds);
        else server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return base();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void Stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace quennet::test
