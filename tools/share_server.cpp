// quennet-share-server: serves a local directory tree as a shared folder of
// a storage service, in the listing format Quennet reads.
//   GET /items/<resid>        a folder: its XML listing; a file: its content
//   GET /redir?resid=<resid>  a small HTML page for a folder (a browser address)
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The root has no default; main() refuses to start while it is empty.
struct Options {
    std::string root;
    std::string host = "127.0.0.1";
    int port = 8765;
    uint64_t rate = 0;  // bytes a second per transfer; 0 = unlimited
};

// Folds each byte into the hash by xor and then multiplies, wrapping modulo 2^64. ResidOf() calls
// it with two seeds to get two different values from one text.
uint64_t Fnv1a(const std::string& s, uint64_t seed) {
    uint64_t h = seed;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ULL;
    return h;
}

// A stable id for a path below the root; always holds a '!'.
std::string ResidOf(const std::string& relative) {
    // The longest id is 16 hex digits, '!' and three decimal digits, 21 bytes with the terminator.
    // Since it depends on nothing but the relative path, an id stays valid across rescans and
    // restarts, and a renamed or moved file gets a new one.
    char id[40];
    std::snprintf(id, sizeof id, "%016" PRIX64 "!%u", Fnv1a(relative, 0xCBF29CE484222325ULL),
                  static_cast<unsigned>(Fnv1a(relative, 0x84222325ULL) % 1000));
    return id;
}

// Works character by character on the input, so the ampersands it writes are not escaped again,
// while text that already looks escaped is: "&lt;" becomes "&amp;lt;". The apostrophe is left
// alone, so an attribute holding the result must be in double quotes.
std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

bool IsPhoto(const fs::path& p) {
    std::string ext = p.extension().string();
    // The extension is put in lower case first, so "A.JPG" counts as a photo. The lambda takes
    // unsigned char because tolower() is undefined for negative values, which bytes above 0x7F can
    // be as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* e : {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic"})
        if (ext == e) return true;
    return false;
}

std::string IsoTime(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    // An unreadable time gives an empty string, and the listing then carries an empty DateModified
    // instead of failing as a whole.
    if (ec) return "";
    // The two clocks may have different epochs. The difference between the file's time and the
    // file clock's present is carried over to the system clock, which can be turned into a
    // calendar date.
    const auto sys = std::chrono::time_point_cast<std::chrono::seconds>(
        t - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    const std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
    return buf;
}

// Maps ids back to paths for the request handlers, which may run on several threads at once.
// mutex_ guards paths_; root_ is not changed after construction and is read without the lock. The
// root must be canonical, because relative paths, and with them the ids, are worked out from it as
// text.
class Share {
public:
    explicit Share(fs::path root) : root_(std::move(root)) { Rescan(); }

    // The path of a resid, rescanning once when the tree has changed.
    bool Find(const std::string& resid, fs::path& path) {
        // The lock is held over the lookup, the rescan and the copy into path, so another thread
        // cannot empty the map in between. An unknown id costs a full walk of the tree while other
        // lookups wait.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = paths_.find(resid);
        if (it == paths_.end()) {
            RescanLocked();
            it = paths_.find(resid);
            if (it == paths_.end()) return false;
        }
        path = it->second;
        return true;
    }
    std::string TopResid() const { return ResidOf(""); }
    const fs::path& root() const { return root_; }

    std::string Relative(const fs::path& p) const {
        const std::string r = p.lexically_relative(root_).generic_string();
        // lexically_relative() gives "." for the root itself; the empty string makes its id equal
        // to the one from TopResid().
        return r == "." ? std::string() : r;
    }

    std::string Listing(const fs::path& folder) {
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        // Reads the folder afresh, so a new file shows up at once. Its id may not be in the map
        // yet; the first request for it misses there and makes Find() rescan.
        for (const auto& e : fs::directory_iterator(folder, ec)) entries.push_back(e);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Folder>\n";
        xml += "  <ResourceID>" + XmlEscape(ResidOf(Relative(folder))) + "</ResourceID>\n";
        xml += "  <RelationshipName>" + XmlEscape(folder.filename().string()) + "</RelationshipName>\n";
        xml += "  <Items>\n";
        for (const auto& e : entries) {
            std::error_code sizeError;
            const bool isFolder = e.is_directory(sizeError);
            // Whatever is neither a folder nor a regular file, such as a socket or a dangling
            // link, is left out.
            if (!isFolder && !e.is_regular_file(sizeError)) continue;
            // The kind serves both as the element's name and as its ItemType, so the two agree.
            const char* kind = isFolder ? "Folder" : IsPhoto(e.path()) ? "Photo" : "Document";
            xml += std::string("    <") + kind + ">\n";
            xml += "      <ResourceID>" + XmlEscape(ResidOf(Relative(e.path()))) + "</ResourceID>\n";
            xml += "      <RelationshipName>" + XmlEscape(e.path().filename().string()) + "</RelationshipName>\n";
            xml += std::string("      <ItemType>") + kind + "</ItemType>\n";
            if (!isFolder) xml += "      <Size>" + std::to_string(e.file_size(sizeError)) + "</Size>\n";
            xml += "      <DateModified>" + IsoTime(e.path()) + "</DateModified>\n";
            xml += std::string("    </") + kind + ">\n";
        }
        xml += "  </Items>\n</Folder>\n";
        return xml;
    }

private:
    // Takes the lock for the constructor. Find() already holds it and calls RescanLocked()
    // directly, since locking a std::mutex twice on one thread is undefined.
    void Rescan() {
        std::lock_guard<std::mutex> lock(mutex_);
        RescanLocked();
    }
    void RescanLocked() {
        // Starts from nothing, so that ids of deleted files disappear. The root is added by hand
        // because the iterator yields only what lies below it.
        paths_.clear();
        paths_[ResidOf("")] = root_;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            paths_[ResidOf(Relative(it->path()))] = it->path();
        }
    }

    fs::path root_;
    std::mutex mutex_;
    std::map<std::string, fs::path> paths_;
};

void ServeFile(const fs::path& path, uint64_t rate, httplib::Response& res) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    // The content provider runs after this function has returned, so the stream must outlive it.
    // Shared ownership also lets the lambda be copied, as std::function requires.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (ec || !*file) {
        res.status = 500;
        return;
    }
    const auto started = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // A limited transfer goes out in pieces of about a tenth of a second, which keeps the flow
    // even. The clamp matters at both ends: a rate of 5 would give pieces of 0 bytes, and a very
    // high one a huge buffer. A rate of 50000 gives 5000 bytes.
    const size_t chunk = rate > 0 ? static_cast<size_t>(std::clamp<uint64_t>(rate / 10, 1, 256 * 1024)) : 256 * 1024;
    res.set_content_provider(
        static_cast<size_t>(size), "application/octet-stream",
        [file, started, rate, chunk](size_t offset, size_t length, httplib::DataSink& sink) {
            // The library passes the position and the bytes still wanted on each call; this reads
            // at most one piece, and the library calls again for the rest.
            std::vector<char> buffer(std::min(chunk, length));
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<size_t>(file->gcount());
            // Nothing could be read although bytes are still due, for instance because the file
            // has shrunk. Returning false ends the transfer, as the promised length cannot be met.
            if (got == 0) return false;
            if (rate > 0) {
                // Keep to the rate: this chunk may go out once the time for the bytes before it has passed.
                const auto due = *started + std::chrono::microseconds(offset * 1000000 / rate);
                std::this_thread::sleep_until(due);
            }
            return sink.write(buffer.data(), got);
        });
}

// The result is meant to be returned from main(): 0 when help was asked for, 64 after an error,
// whose message comes before the text.
int Usage(const char* error) {
    if (error) std::fprintf(stderr, "quennet-share-server: %s\n", error);
    std::fputs(
        "usage: quennet-share-server --root DIR [--host ADDRESS] [--port N] [--rate BYTES_PER_SECOND]\n"
        "Serves DIR as a shared folder: GET /items/<resid> answers a folder's XML listing\n"
        "or a file's content; GET /redir?resid=<resid> a page for a folder.\n"
        "  --host  address to listen on (default 127.0.0.1)\n"
        "  --port  port (default 8765; 0 picks a free one)\n"
        "  --rate  slow every transfer down to this many bytes a second\n",
        error ? stderr : stdout);
    return error ? 64 : 0;
}

// The signal handlers below are lambdas without captures, the kind that converts to a plain
// function pointer, so the server has to be reachable from here.
httplib::Server* g_server = nullptr;

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves on to the next argument only if there is one, so the loop afterwards skips the
        // value. A null result leaves the index where it is.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") return Usage(nullptr);
        // The assignment inside each condition is intended. value() runs only once the name has
        // matched, so other options do not use up an argument. With "--port" as the last argument
        // v stays null, the remaining names do not match, and the usage text with the error
        // follows.
        if (arg == "--root" && (v = value("--root"))) options.root = v;
        else if (arg == "--host" && (v = value("--host"))) options.host = v;
        else if (arg == "--port" && (v = value("--port"))) options.port = std::atoi(v);
        else if (arg == "--rate" && (v = value("--rate"))) options.rate = std::strtoull(v, nullptr, 10);
        else return Usage(("unknown or incomplete option " + arg).c_str());
    }
    std::error_code ec;
    // The overload with an error code reports a missing path as false rather than throwing.
    if (options.root.empty() || !fs::is_directory(options.root, ec)) return Usage("--root must name a directory");
    if (options.port < 0 || options.port > 65535) return Usage("--port must lie between 0 and 65535");

    // Resolves links and relative parts once, so the paths found by the scan all start with the
    // same text as the root.
    Share share(fs::canonical(options.root));
    httplib::Server server;
    g_server = &server;
    // Without this, a small answer written after its headers waits for the
    // client's delayed acknowledgement: about 40 ms per listing.
    server.set_tcp_nodelay(true);
    // The listing makes one request per folder; cpp-httplib would close the
    // connection after every 5.
    server.set_keep_alive_max_count(1000);
    // The group captures everything after "/items/" as the id. The handlers hold references to
    // objects in main(), which stay alive because listen_after_bind() blocks there.
    server.Get(R"(/items/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        fs::path path;
        if (!share.Find(req.matches[1], path)) {
            res.status = 404;
            res.set_content("<html><body>No such item.</body></html>", "text/html");
            return;
        }
        std::error_code e;
        if (fs::is_directory(path, e)) {
            res.set_content(share.Listing(path), "text/xml; charset=utf-8");
        } else {
            ServeFile(path, options.rate, res);
        }
    });
    server.Get("/redir", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string resid = req.get_param_value("resid");
        fs::path path;
        if (!share.Find(resid, path)) {
            res.status = 404;
            res.set_content("<html><body>No such folder.</body></html>", "text/html");
            return;
        }
        // The name is escaped at both places, as a folder may have characters in its name that
        // HTML would read as markup.
        res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                            XmlEscape(path.filename().string()) + "</title></head>\n<body><h1>" +
                            XmlEscape(path.filename().string()) + "</h1><p>A shared folder. Paste this page's "
                            "address into Quennet to download its files.</p></body></html>\n",
                        "text/html; charset=utf-8");
    });

    int port = options.port;
    // The two calls report differently: one returns the chosen port, the other a bool. A failed
    // bind is turned into -1, so a single test below covers both.
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "quennet-share-server: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    // Binding and listening are separate steps so that the address can be printed with the real
    // port before the blocking call. With port 0 the option itself would say nothing useful.
    const std::string base = "http://" + options.host + ":" + std::to_string(port);
    std::printf("base address: %s\nfolder address: %s/redir?resid=%s\n", base.c_str(), base.c_str(),
                share.TopResid().c_str());
    // Output to a pipe is usually held back in a buffer, and nothing more is printed while the
    // server runs, so a waiting script needs the flush.
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_server->stop(); });
    std::signal(SIGTERM, [](int) { g_server->stop(); });
    // Blocks until a signal handler calls stop(); main() then returns normally and the objects
    // above are destroyed.
    server.listen_after_bind();
    return 0;
}
