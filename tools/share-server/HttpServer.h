// A small HTTP/1.1 server for the sample storage service: GET and HEAD,
// kept-alive connections, one thread a connection. It is built to stay
// available when clients misbehave: a request head must arrive whole within
// a few seconds and a few kilobytes, idle connections are closed, and the
// number of connections is capped.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace share {

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string HttpDate(std::time_t t);

struct HttpRequest {
    std::string method;
    std::string path;   // percent-decoded, without the query
    std::string query;  // raw, after '?'
    std::map<std::string, std::string> headers;  // names in lower case

    std::string Header(const std::string& lowerName) const;
    // A query parameter, percent-decoded; empty when absent.
    std::string Param(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Instead of `body`: `length` bytes of a file from `offset`.
    std::string file;
    uint64_t offset = 0;
    uint64_t length = 0;

    void SetText(int code, std::string text, const char* contentType);
};

class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

    // Bytes a second for every file body; 0 for no limit. Every answer waits
    // `delayMs` first, as a distant server's would. With `log`, a line for
    // every connection and request goes to standard error.
    HttpServer(uint64_t rate, uint32_t delayMs, bool log) : rate_(rate), delayMs_(delayMs), log_(log) {}
    ~HttpServer();

    // Binds and listens; port 0 picks a free one. Returns the port, or -1.
    int Listen(const std::string& host, int port);
    // Accepts connections until Stop(); each is served on its own thread.
    void Serve(Handler handler);
    // Safe to call from a signal handler.
    void Stop();
    // Connections accepted so far (tests count them).
    uint64_t connections() const { return accepted_.load(); }

private:
    void ServeConnection(int fd);
    bool SendFileBody(int fd, const HttpResponse& response) const;

    uint64_t rate_;
    uint32_t delayMs_;
    bool log_;
    int listenFd_ = -1;
    Handler handler_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> active_{0};
    std::atomic<uint64_t> accepted_{0};
};

}  // namespace share
