/*
 * Answers GET and HEAD requests over HTTP/1.x, with one detached thread per connection. Listen
 * binds the socket, then Serve accepts until Stop is called. On each connection ServeConnection
 * loops: ReadHead cuts a head from the byte buffer, ParseHead turns it into a request, the handler
 * fills in the response, and SendAll and SendFileBody write it out. Bytes that arrive beyond a
 * head stay in the buffer for the next round, so pipelined requests are answered in order. The
 * threads share the handler, the settings and the counters of the server object, which must
 * therefore outlive them.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

namespace share {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxConnections = 256;
constexpr auto kIdleTimeout = std::chrono::seconds(5);   // waiting for the next request
constexpr auto kHeadDeadline = std::chrono::seconds(5);  // from a head's first byte to its end
// Compared with the buffer only while no end of head has been found, so a head can exceed this by
// up to one 4096-byte read and still be accepted.
constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr int kMaxRequestsPerConnection = 1000;
constexpr int kSendTimeoutSeconds = 30;
// The most that is read from a file at once; a rate limit makes the pieces smaller.
constexpr size_t kChunkBytes = 256 * 1024;

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// from 0x80 up can be as plain char.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips spaces and tabs only. For " a b " the first other character is at 1 and the last at 3, so
// three characters are kept: "a b". Blank input gives an empty string.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A percent sign without two hex digits after it is kept as it stands, so "100%" is unchanged.
// Decoding is done once: "%2541" becomes "%41", not "A". A plus sign turns into a space only where
// the caller asks for it, and an encoded %2B stays a plus either way.
std::string PercentDecode(const std::string& s, bool plusIsSpace) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(plusIsSpace && s[i] == '+' ? ' ' : s[i]);
        }
    }
    return out;
}

// A status without a case here is sent with the words of 500, so a handler that uses a new code
// needs a new case.
const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Internal Server Error";
    }
}

// send may take only part of the data, so this goes on until all is out. MSG_NOSIGNAL turns a
// broken connection into an error return instead of a SIGPIPE that would end the process. A send
// that times out also ends here as false.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// kClosed ends the connection without an answer; kTooLarge and kTooSlow are answered with 431 and
// 408 before it is closed.
enum class Head { kOk, kClosed, kTooLarge, kTooSlow };

// Reads one request head. `buffer` holds what arrived beyond it. A quiet
// connection is closed after the idle timeout; a head that has begun must
// be complete before its deadline, however slowly its bytes trickle in.
Head ReadHead(int fd, std::string& buffer, std::string& head) {
    Clock::time_point deadline = Clock::now() + kIdleTimeout;
    // Bytes left over from the previous read already belong to the next head, so its deadline
    // starts at once.
    bool begun = !buffer.empty();
    if (begun) deadline = Clock::now() + kHeadDeadline;
    for (;;) {
        // Lines may end in a bare LF too (RFC 9112 lets a server take it):
        // the head ends at the first empty line either way.
        for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', lf + 1)) {
            // The line end found at `lf` closes the last field if an empty line follows, with or
            // without a CR. When a read stops between that CR and its LF, nothing matches yet; the
            // search starts over after the next read and finds it then.
            size_t next = lf + 1;
            if (next < buffer.size() && buffer[next] == '\r') ++next;
            if (next < buffer.size() && buffer[next] == '\n') {
                // The head keeps its last line end. The empty line is dropped, and what remains in
                // the buffer is the start of the next request.
                head = buffer.substr(0, lf + 1);
                buffer.erase(0, next + 1);
                return Head::kOk;
            }
        }
        if (buffer.size() > kMaxHeadBytes) return Head::kTooLarge;
        // Each wait covers only what is left until the fixed deadline, so arriving bytes never
        // extend it. The test for 0 below also matters for poll, which takes a negative timeout as
        // "wait forever".
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return begun ? Head::kTooSlow : Head::kClosed;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return begun ? Head::kTooSlow : Head::kClosed;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Head::kClosed;
        // The first byte replaces the idle timeout by the head deadline, once per head.
        if (!begun) {
            begun = true;
            deadline = Clock::now() + kHeadDeadline;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// The lines of a head, each without its CR LF or bare LF.
std::vector<std::string> HeadLines(const std::string& head) {
    std::vector<std::string> lines;
    // A head that ends in a line end yields no extra empty line, because `at` then equals the size
    // and the loop stops.
    for (size_t at = 0; at < head.size();) {
        size_t end = head.find('\n', at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// A request's framing and its Host must be beyond doubt: this server takes
// no bodies, so one that announces a body of any kind, or two different
// lengths, could have a body read as the next request.
bool SoundFraming(const std::vector<std::pair<std::string, std::string>>& fields, bool http10) {
    int hosts = 0;
    // Empty means that no length has been seen yet, which works because empty values are refused.
    // Lengths are compared as text, so "0" and "00" count as different.
    std::string length;
    for (const auto& [name, value] : fields) {
        if (name == "transfer-encoding") return false;
        if (name == "host") ++hosts;
        if (name != "content-length") continue;
        // Digits only: "+0" is refused, and so is a list such as "5, 5".
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return false;
        if (!length.empty() && length != value) return false;
        length = value;
    }
    // HTTP/1.0 may leave Host out, but may not repeat it.
    return hosts == 1 || (http10 && hosts == 0);
}

// Returns false for anything that should be answered with 400. The request may be partly filled by
// then, for instance with its method.
bool ParseHead(const std::string& head, HttpRequest& request, bool& http10) {
    const std::vector<std::string> lines = HeadLines(head);
    if (lines.empty()) return false;
    const std::string& line = lines.front();
    // The target is all that lies between the first and the last space, so "GET /a b HTTP/1.1" has
    // the target "/a b". If both are the same space, the version is missing.
    const size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || b == a) return false;
    request.method = line.substr(0, a);
    const std::string target = line.substr(a + 1, b - a - 1);
    const std::string version = line.substr(b + 1);
    // Only targets that start with a slash are taken, so a full URL or "*" is refused.
    if (version.rfind("HTTP/1.", 0) != 0 || target.empty() || target[0] != '/') return false;
    http10 = version == "HTTP/1.0";
    const size_t q = target.find('?');
    // The target is split before it is decoded, so an encoded %3F stays part of the path. The
    // query is kept encoded because Param has to split it at & and = first.
    request.path = PercentDecode(target.substr(0, q), false);
    request.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    std::vector<std::pair<std::string, std::string>> fields;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& field = lines[i];
        const size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        // No blank may stand in a name, nor before its colon ("Host : x").
        const std::string name = Lower(field.substr(0, colon));
        // This also refuses a folded continuation line, which begins with a blank.
        if (name.find_first_of(" \t") != std::string::npos) return false;
        fields.emplace_back(name, Trim(field.substr(colon + 1)));
    }
    if (!SoundFraming(fields, http10)) return false;
    for (auto& [name, value] : fields) {
        // Repeated fields make one list, as RFC 9110 reads them.
        std::string& kept = request.headers[name];
        // Repeated lengths are known to be equal here, so one is kept. Joined to "0, 0" they would
        // no longer equal "0" in ServeConnection, and the request would get a 413.
        kept = kept.empty() || name == "content-length" ? value : kept + ", " + value;
    }
    return true;
}

// True when the list-valued header holds `token` (in any letter case).
bool HasToken(const std::string& list, const std::string& token) {
    // Whole items are compared, so "closed" does not match "close", while "keep-alive, Close"
    // does. `token` must be given in lower case, since only the list's items are lowered.
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        if (Lower(Trim(list.substr(at, end - at))) == token) return true;
        at = end + 1;
    }
    return false;
}



}  // namespace

// gmtime_r fills a local struct; the connection threads call this at the same time, and gmtime
// would have them share one buffer.
std::string HttpDate(std::time_t t) {
    char text[64];
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// Names are stored in lower case, so the argument must be too. A missing field and an empty one
// look the same to the caller.
std::string HttpRequest::Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// The first match wins. Pairs are split before decoding, so for "a=1&b=x%26y" the value of b is
// "x&y". A name without "=" gives an empty string, just like a name that is absent.
std::string HttpRequest::Param(const std::string& name) const {
    for (size_t at = 0; at <= query.size();) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (PercentDecode(pair.substr(0, eq), true) == name)
            return eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
        at = end + 1;
    }
    return std::string();
}

// The file is cleared because ServeConnection sends the file instead of the body whenever one is
// set. The Content-Type is added, not replaced, so this should be called once per response.
void HttpResponse::SetText(int code, std::string text, const char* contentType) {
    status = code;
    body = std::move(text);
    file.clear();
    headers.emplace_back("Content-Type", contentType);
}

HttpServer::~HttpServer() {
    if (listenFd_ >= 0) ::close(listenFd_);
}

// Returns the port that was bound, or -1 if no address worked. With port 0 the system chooses, and
// the result tells which port it was.
int HttpServer::Listen(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int bound = -1;
    // A host can resolve to several addresses; the first that can be bound and listened on is
    // kept, which ends the loop.
    for (addrinfo* ai = found; ai != nullptr && listenFd_ < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        // Lets a restarted server bind its port again while old connections still linger in
        // TIME_WAIT.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
            sockaddr_storage addr{};
            socklen_t size = sizeof addr;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
            bound = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
            listenFd_ = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return bound;
}

// The flag is set before the shutdown, so that when the shutdown makes accept4 fail, Serve finds
// the flag and leaves its loop. The descriptor itself stays open until the destructor. Connections
// under way finish their current request, then see the flag.
void HttpServer::Stop() {
    stopping_.store(true);
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
}

// Blocks until Stop. The handler is stored before the first thread starts and is then called from
// several threads at once, so it must be able to bear that.
void HttpServer::Serve(Handler handler) {
    handler_ = std::move(handler);
    while (!stopping_.load()) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_.load()) break;
            // Without the pause, an accept that keeps failing at once would make this loop spin.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of descriptors
            continue;
        }
        // Numbers start at 1 and include connections that are turned away below.
        const uint64_t number = accepted_.fetch_add(1) + 1;
        if (log_) std::fprintf(stderr, "connection %llu\n", static_cast<unsigned long long>(number));
        // The refusal is sent from the accept loop itself, so it must not wait: with MSG_DONTWAIT
        // a client that does not read cannot hold up the others.
        if (active_.load() >= kMaxConnections) {
            static const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        // Counted here and not in the thread, so that the limit check for the next connection
        // already includes this one. The thread closes the descriptor before it counts down.
        active_.fetch_add(1);
        std::thread([this, fd] {
            ServeConnection(fd);
            ::close(fd);
            active_.fetch_sub(1);
        }).detach();
    }
}

// Every return ends the connection, and the caller closes the descriptor.
void HttpServer::ServeConnection(int fd) {
    // Sends small pieces at once, without waiting for earlier ones to be acknowledged; the head
    // and a file body go out in separate sends.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Limits how long a send may block, so a client that stops reading does not hold its thread
    // for good.
    const timeval sendTimeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // Declared outside the loop so that bytes of a following request survive from one round to the
    // next.
    std::string buffer, head;
    for (int served = 0; served < kMaxRequestsPerConnection && !stopping_.load(); ++served) {
        const Head got = ReadHead(fd, buffer, head);
        HttpRequest request;
        HttpResponse response;
        bool http10 = false;
        // The last request allowed, number 1000, is still answered, but with "Connection: close".
        bool close = served + 1 == kMaxRequestsPerConnection;
        if (got == Head::kClosed) return;
        if (got == Head::kTooSlow) {
            response.SetText(408, "", "text/plain");
            close = true;
        } else if (got == Head::kTooLarge) {
            response.SetText(431, "", "text/plain");
            close = true;
        } else if (!ParseHead(head, request, http10)) {
            // After a head that could not be understood, nobody can tell where the next request
            // begins, so the connection has to end.
            response.SetText(400, "", "text/plain");
            close = true;
        } else if (request.method != "GET" && request.method != "HEAD") {
            response.SetText(405, "", "text/plain");
            response.headers.emplace_back("Allow", "GET, HEAD");
            close = true;  // a request body may follow, which is not read
        } else if (!request.Header("content-length").empty() && request.Header("content-length") != "0") {
            // This server does not read bodies, so any announced length other than "0" is refused
            // and the connection closed; otherwise the body would be read as the next head.
            response.SetText(413, "", "text/plain");
            close = true;
        } else {
            if (log_) {
                const std::string range = request.Header("range"), ifRange = request.Header("if-range");
                std::fprintf(stderr, "%s %s%s%s%s%s\n", request.method.c_str(), request.path.c_str(),
                             range.empty() ? "" : " Range: ", range.c_str(), ifRange.empty() ? "" : " If-Range: ",
                             ifRange.c_str());
            }
            handler_(request, response);
            const std::string connection = request.Header("connection");
            // HTTP/1.1 stays open unless the client says close, and HTTP/1.0 closes unless it says
            // keep-alive. An earlier decision to close, such as the request limit, is never
            // undone.
            close = close || HasToken(connection, "close") || (http10 && !HasToken(connection, "keep-alive"));
        }
        // Stands after all the branches, so refusals are delayed as well.
        if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
        // For a file the handler must have set `length` to the number of bytes to send. A HEAD
        // request announces the same length as GET would, but gets no body.
        const uint64_t length = response.file.empty() ? response.body.size() : response.length;
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
        out += "Date: " + HttpDate(std::time(nullptr)) + "\r\n";
        for (const auto& h : response.headers) out += h.first + ": " + h.second + "\r\n";
        out += "Content-Length: " + std::to_string(length) + "\r\n";
        out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        const bool withBody = request.method != "HEAD";
        // A body held in memory joins the head, so both go out through one SendAll call.
        if (withBody && response.file.empty()) out += response.body;
        if (!SendAll(fd, out.data(), out.size())) return;
        if (withBody && !response.file.empty() && !SendFileBody(fd, response)) return;
        if (close) return;
    }
}

// Sends `length` bytes of the file from `offset` on. The head is already out by now, so a failure
// can no longer change the status; on false the caller closes the connection, and the client gets
// fewer bytes than announced.
bool HttpServer::SendFileBody(int fd, const HttpResponse& response) const {
    const int file = ::open(response.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    // With a rate, a chunk is a tenth of a second's worth: 1000000 bytes per second gives chunks
    // of 100000. The lower bound matters for rates below 10, where the division gives 0 and the
    // loop would never advance.
    const size_t chunk = rate_ > 0 ? static_cast<size_t>(std::clamp<uint64_t>(rate_ / 10, 1, kChunkBytes)) : kChunkBytes;
    std::vector<char> data(chunk);
    // All waits are measured from this one moment, so time spent in a slow send is not added on
    // top. At 1000000 bytes per second the second chunk of 100000 is due after 100 ms.
    const Clock::time_point started = Clock::now();
    bool ok = true;
    for (uint64_t sent = 0; ok && sent < response.length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, response.length - sent));
        // Reads at an explicit position, so a read that returns less than asked is simply
        // continued from `sent` in the next round.
        const ssize_t got = ::pread(file, data.data(), want, static_cast<off_t>(response.offset + sent));
        if (got <= 0) {
            ok = false;  // the file shrank: the client sees a short body
            break;
        }
        // Keep to the rate: this chunk goes out once the time for the bytes before it has passed.
        if (rate_ > 0) std::this_thread::sleep_until(started + std::chrono::microseconds(sent * 1000000 / rate_));
        ok = SendAll(fd, data.data(), static_cast<size_t>(got));
        sent += static_cast<uint64_t>(got);
    }
    ::close(file);
    return ok;
}

}  // namespace share
