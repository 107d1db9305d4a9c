// quennet-share-server: serves a local directory tree as a shared folder of
// a storage service, in the listing format Quennet reads.
//   GET /items/<resid>        a folder: its XML listing; a file: its content
//   GET /redir?resid=<resid>  a small HTML page for a folder (a browser address)
#include <sys/stat.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "HttpServer.h"
#include "ShareTree.h"

namespace fs = std::filesystem;
using namespace share;

namespace {

// Holds the command line's settings; main fills it option by option, so a field whose option is
// absent keeps the default given here, while an empty root marks --root as missing.
struct Options {
    std::string root;
    std::string host = "127.0.0.1";
    int port = 8765;
    uint64_t rate = 0;  // bytes a second per transfer; 0 = unlimited
    uint32_t delayMs = 0;  // before every answer
    bool log = false;
};

// Parses "bytes=FIRST-" or "bytes=FIRST-LAST"; other forms are not ranges we serve.
bool ParseRange(const std::string& range, uint64_t& first, uint64_t& last) {
    // A list of ranges such as "bytes=0-9,20-29" is turned down as a whole, because the caller can
    // describe only one stretch of the file.
    if (range.rfind("bytes=", 0) != 0 || range.find(',') != std::string::npos) return false;
    const std::string bounds = range.substr(6);
    const size_t dash = bounds.find('-');
    // With the dash at position 0 there is no FIRST, so the form that asks for the last N bytes
    // ("bytes=-500") is refused too.
    if (dash == std::string::npos || dash == 0) return false;
    char* end = nullptr;
    first = std::strtoull(bounds.c_str(), &end, 10);
    // The number must end exactly at the dash: "100-199" has its dash at 3, so first becomes 100
    // and parsing goes on, while "1x-5" stops at the x and fails. The outputs may already be
    // written when the result is false, so use them only on true.
    if (end != bounds.c_str() + dash) return false;
    if (dash + 1 == bounds.size()) {
        // An open end has no size to refer to here; the largest value stands for "to the end" and
        // ServeFile cuts it down to the last byte.
        last = UINT64_MAX;
        return true;
    }
    last = std::strtoull(bounds.c_str() + dash + 1, &end, 10);
    return *end == 0 && last >= first;
}

// A file's content, with the validators that let a client resume it: a
// Range request is honoured when its If-Range (if any) still matches.
void ServeFile(const HttpRequest& request, const fs::path& path, HttpResponse& response) {
    // Fills in the complete answer for the whole file first, then narrows it if a range applies,
    // so that returning early leaves a valid 200.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        response.SetText(404, "<html><body>No such item.</body></html>", "text/html");
        return;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    char etag[64];
    // The tag joins size and modification time in nanoseconds, both in hex, so a change to either
    // gives a new tag; a 4096-byte file's tag starts with "1000-. Two 16-digit numbers, the dash,
    // the quotes and the final zero take 36 bytes at most.
    std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec));
    const std::string lastModified = HttpDate(st.st_mtim.tv_sec);
    response.headers = {{"Content-Type", "application/octet-stream"},
                        {"ETag", etag},
                        {"Last-Modified", lastModified},
                        {"Accept-Ranges", "bytes"}};
    response.file = path.string();
    response.offset = 0;
    response.length = size;
    const std::string ifRange = request.Header("if-range");
    uint64_t first = 0, last = 0;
    // The range is dropped when it can't be parsed or when If-Range names neither the current tag
    // nor the current date: a client holding part of an older file must get everything again, not
    // a piece that doesn't fit.
    if (!ParseRange(request.Header("range"), first, last) ||
        !(ifRange.empty() || ifRange == etag || ifRange == lastModified))
        return;  // the whole file
    // This must come before the clamp below: for an empty file size - 1 would wrap round to the
    // largest value. Any range on an empty file therefore ends here with 416.
    if (first >= size) {
        response.status = 416;
        response.file.clear();
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    // Both ends are inclusive, hence the + 1 in the length. For a 1000-byte file "bytes=200-"
    // gives last = 999, length = 800 and "bytes 200-999/1000".
    last = std::min(last, size - 1);
    response.status = 206;
    response.offset = first;
    response.length = last - first + 1;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                       std::to_string(size));
}

// Returns the exit code for main to pass on: with an error, the text goes to standard error and
// the code is 64; with null it is plain help on standard output and 0.
int Usage(const char* error) {
    if (error) std::fprintf(stderr, "quennet-share-server: %s\n", error);
    std::fputs(
        "usage: quennet-share-server --root DIR [--host ADDRESS] [--port N] [--rate BYTES_PER_SECOND]\n"
        "                            [--delay MS] [--log]\n"
        "       quennet-share-server --version\n"
        "Serves DIR as a shared folder: GET /items/<resid> answers a folder's XML listing\n"
        "or a file's content; GET /redir?resid=<resid> a page for a folder.\n"
        "  --root     the directory to serve; only what lies below it is served\n"
        "  --host     address to listen on (default 127.0.0.1)\n"
        "  --port     port (default 8765; 0 picks a free one)\n"
        "  --rate     slow every transfer down to this many bytes a second\n"
        "  --delay    answer every request this many milliseconds late (0-10000)\n"
        "  --log      print a line for every connection and request on standard error\n"
        "  --version  print the version and exit\n",
        error ? stderr : stdout);
    return error ? 64 : 0;
}

// The signal handlers reach the server through this global, since a lambda that captures anything
// can't be turned into the plain function pointer std::signal takes.
HttpServer* g_server = nullptr;

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") return Usage(nullptr);
        if (arg == "--log") {
            options.log = true;
            continue;
        }
        if (arg == "--version") {
            std::printf("quennet-share-server %s\n", QUENNET_VERSION);
            return 0;
        }
        // Options without a value are dealt with above, so whatever gets here needs one; a last
        // argument with nothing after it is refused.
        if (v == nullptr) return Usage(("unknown or incomplete option " + arg).c_str());
        ++i;
        // The delay is capped at 10000 before the cast, so a huge number can't be cut to a small
        // one by the narrower type.
        if (arg == "--root") options.root = v;
        else if (arg == "--host") options.host = v;
        else if (arg == "--port") options.port = std::atoi(v);
        else if (arg == "--rate") options.rate = std::strtoull(v, nullptr, 10);
        else if (arg == "--delay") options.delayMs = static_cast<uint32_t>(std::min(std::strtoul(v, nullptr, 10), 10000ul));
        else return Usage(("unknown or incomplete option " + arg).c_str());
    }
    std::error_code ec;
    // With the error code, is_directory answers false for a path it can't examine instead of
    // throwing, so the user sees the usage text.
    if (options.root.empty() || !fs::is_directory(options.root, ec)) return Usage("--root must name a directory");
    if (options.port < 0 || options.port > 65535) return Usage("--port must lie between 0 and 65535");

    // ShareTree needs a canonical root; canonical throws for a missing path, which is why the
    // directory check comes first.
    ShareTree share(fs::canonical(options.root));
    HttpServer server(options.rate, options.delayMs, options.log);
    const int port = server.Listen(options.host, options.port);
    if (port <= 0) {
        std::fprintf(stderr, "quennet-share-server: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    // Built from the port Listen returned, not the one asked for, so that --port 0 prints an
    // address that works.
    const std::string base = "http://" + options.host + ":" + std::to_string(port);
    std::printf("base address: %s\nresid: %s\n", base.c_str(), share.TopResid().c_str());
    // Quennet started without --service reads a resid from the build's own
    // service: the folder's address alone opens this share only when it is that one.
    if (base == QUENNET_SERVICE_BASE)
        std::printf("folder address: %s/redir?resid=%s\n", base.c_str(), share.TopResid().c_str());
    // Ready to paste: the resid is quoted, since the shell would read its '!'.
    std::printf("open it in the window: quennet --service %s --resid '%s'\n", base.c_str(), share.TopResid().c_str());
    std::printf("or in the terminal:    quennet-cli --service %s list '%s'\n", base.c_str(), share.TopResid().c_str());
    // Serve blocks from here on, and output to a pipe or file is buffered; without the flush a
    // script waiting for the address would not see it.
    std::fflush(stdout);
    // Set before the handlers are installed, as a signal may arrive at once and they use the
    // pointer unchecked.
    g_server = &server;
    std::signal(SIGINT, [](int) { g_server->Stop(); });
    std::signal(SIGTERM, [](int) { g_server->Stop(); });

    // Runs on the connections' threads, possibly several at a time, so it keeps its state in
    // locals and shares only the tree.
    server.Serve([&share](const HttpRequest& request, HttpResponse& response) {
        fs::path path;
        if (request.path.rfind("/items/", 0) == 0) {
            std::error_code e;
            if (!share.Find(request.path.substr(7), path)) {
                response.SetText(404, "<html><body>No such item.</body></html>", "text/html");
            } else if (fs::is_directory(path, e)) {
                // If is_directory fails, say because the item has just vanished, it yields false
                // and ServeFile's own stat gives the 404.
                response.SetText(200, share.Listing(path), "text/xml; charset=utf-8");
            } else {
                ServeFile(request, path, response);
            }
        } else if (request.path == "/redir") {
            const std::string resid = request.Param("resid");
            if (!share.Find(resid, path)) {
                response.SetText(404, "<html><body>No such folder.</body></html>", "text/html");
                return;
            }
            // A folder name may contain < or &, which would otherwise be read as markup in the
            // title and heading.
            const std::string name = XmlEscape(path.filename().string());
            response.SetText(200,
                             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + name +
                                 "</title></head>\n<body><h1>" + name +
                                 "</h1><p>A shared folder. Paste this page's address into Quennet to download "
                                 "its files.</p></body></html>\n",
                             "text/html; charset=utf-8");
        } else {
            response.SetText(404, "<html><body>Not found.</body></html>", "text/html");
        }
    });
    // Transfers still running end with the process.
    std::fflush(stdout);
    // Ends the process without running destructors or flushing streams, hence the flush just
    // before.
    std::_Exit(0);
}
