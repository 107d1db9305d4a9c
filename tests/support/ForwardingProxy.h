// A small forwarding HTTP proxy on 127.0.0.1 for tests: it records the
// request line of everything it is asked for, passes plain GETs on to the
// origin server and refuses CONNECT tunnels (recorded all the same), which
// is enough to see whether a client sends its https:// requests this way.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"

namespace quennet::test {

class ForwardingProxy {
public:
    ForwardingProxy() {
        server_.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            Record(req.method + " " + req.target);
            if (req.method == "GET") Forward(req, res);
            else res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    // Stops the server first: its handlers use the members below.
    ~ForwardingProxy() { server_.Stop(); }

    // Returns the proxy's address, "http://127.0.0.1:PORT".
    std::string Start() { return server_.Start(); }

    // "GET http://host:port/path" or "CONNECT host:port", in arrival order.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Record(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(line));
    }

    // A proxy is asked for the whole address: "http://host:port/path?query".
    static void Forward(const httplib::Request& req, httplib::Response& res) {
        const std::string scheme = "http://";
        const size_t pathStart = req.target.find('/', scheme.size());
        if (req.target.compare(0, scheme.size(), scheme) != 0 || pathStart == std::string::npos) {
            res.status = 400;
            return;
        }
        httplib::Client origin(req.target.substr(0, pathStart));
        origin.set_url_encode(false);  // pass the path on byte for byte
        httplib::Headers headers;
        for (const auto& [name, value] : req.headers) {
            if (name == "Host" || name == "Proxy-Connection" || name == "Connection" || name == "Content-Length" ||
                name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            headers.emplace(name, value);
        }
        const httplib::Result answer = origin.Get(req.target.substr(pathStart).c_str(), headers);
        if (!answer) {
            res.status = 502;
            return;
        }
        res.status = answer->status;
        for (const auto& [name, value] : answer->headers) {
            if (name == "Content-Length" || name == "Connection" || name == "Keep-Alive" ||
                name == "Transfer-Encoding")
                continue;
            res.headers.emplace(name, value);
        }
        res.body = answer->body;
    }

    LoopbackServer server_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace quennet::test
