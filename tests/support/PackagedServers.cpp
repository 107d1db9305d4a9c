// The servers of WebServers.h that come as Debian packages besides Apache and
// nginx: lighttpd, caddy, rclone, webfs and mini_httpd; micro_httpd, weborf and yaws.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ServerTools.h"
#include "WebServers.h"

namespace quennet::test {
namespace fs = std::filesystem;
using namespace detail;

// ---------------------------------------------------------------- lighttpd

LighttpdServer::LighttpdServer(const fs::path& root) : ServerProcess("lighttpd") {
    if (dir_.empty()) return;
    const std::string lighttpd = Program({"/usr/sbin/lighttpd"}, "lighttpd");
    // mod_webdav comes in a package of its own, and the configuration loads it by name, so its
    // file is checked like a program before anything starts.
    if (lighttpd.empty() || Program({"/usr/lib/lighttpd/mod_webdav.so"}, "lighttpd-mod-webdav").empty()) return;
    accessLog_ = dir_ / "access.log";
    errorLog_ = dir_ / "error.log";
    // The configuration holds the port, so it is written anew each time the lambda runs. An empty
    // list means there is no command to run, because the file could not be written.
    StartOnFreePort("lighttpd", [&]() -> std::vector<std::string> {
        if (!Configure(root)) return {};
        // -D keeps lighttpd in the foreground, so the process started here stays the server
        // itself.
        return {lighttpd, "-D", "-f", (dir_ / "lighttpd.conf").string()};
    }, {}, dir_ / "lighttpd.pid");
}

// Offers the same tree twice, as WebDAV below /dav/ and as index pages below /index/. It reads
// port_, errorLog_ and accessLog_, so those must be set before the call.
bool LighttpdServer::Configure(const fs::path& root) {
    std::error_code ec;
    // The document root is a folder of its own, not root, so the served tree is reached only
    // through the two aliases.
    fs::create_directories(dir_ / "htdocs", ec);
    // The alias swaps the prefix as plain text, so both sides must end in a slash: with root
    // /srv/t, /dav/top.txt becomes /srv/t/top.txt, but without the slash it would become
    // /srv/ttop.txt.
    const std::string r = Quoted(root.string() + "/");
    std::string c;
    // mod_alias before mod_webdav: WebDAV must see the aliased path.
    c += "server.modules = (\"mod_alias\", \"mod_webdav\", \"mod_dirlisting\", \"mod_accesslog\")\n";
    c += "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port_) + "\n";
    c += "server.document-root = " + Quoted(dir_ / "htdocs") + "\n";
    c += "server.pid-file = " + Quoted(dir_ / "lighttpd.pid") + "\n";
    c += "server.errorlog = " + Quoted(errorLog_) + "\n";
    // Temporary upload files stay in the test's folder too.
    c += "server.upload-dirs = (" + Quoted(dir_) + ")\n";
    c += "accesslog.filename = " + Quoted(accessLog_) + "\n";
    c += "accesslog.format = \"%h \\\"%r\\\" %>s %b\"\n";
    // The empty suffix fits every name, so files other than .txt get a content type as well.
    c += "mimetype.assign = (\".txt\" => \"text/plain\", \"\" => \"application/octet-stream\")\n";
    c += "alias.url = (\"/dav/\" => " + r + ", \"/index/\" => " + r + ")\n";
    // =^ compares the start of the URL, so the block covers every sub-folder. Read-only keeps
    // WebDAV methods from changing the tree.
    c += "$HTTP[\"url\"] =^ \"/dav/\" {\n  webdav.activate = \"enable\"\n  webdav.is-readonly = \"enable\"\n}\n";
    // Names that begin with a dot are listed too, so the page shows the folder in full.
    c += "$HTTP[\"url\"] =^ \"/index/\" {\n  dir-listing.activate = \"enable\"\n"
         "  dir-listing.hide-dotfiles = \"disable\"\n  dir-listing.encoding = \"utf-8\"\n}\n";
    return WriteConfig("lighttpd.conf", c);
}

// ---------------------------------------------------------------- caddy

CaddyServer::CaddyServer(const fs::path& root) : ServerProcess("caddy") {
    if (dir_.empty()) return;
    const std::string caddy = Program({"/usr/bin/caddy"}, "caddy");
    if (caddy.empty()) return;
    accessLog_ = dir_ / "access.log";
    errorLog_ = dir_ / "stderr.txt";
    // Caddy keeps certificates and state below HOME and XDG folders: ours.
    const std::vector<std::string> env = {"HOME=" + dir_.string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                          "XDG_CONFIG_HOME=" + (dir_ / "config").string()};
    // As with lighttpd, the port is in the configuration, so the Caddyfile is written inside the
    // lambda, and an empty list reports that it could not be.
    StartOnFreePort("caddy", [&]() -> std::vector<std::string> {
        const std::string c = "{\n  admin off\n  auto_https off\n}\n"
                              "http://127.0.0.1:" + std::to_string(port_) + " {\n  bind 127.0.0.1\n"
                              "  root * " + Quoted(root) + "\n  file_server browse\n"
                              "  log {\n    output file " + Quoted(accessLog_) + "\n  }\n}\n";
        if (!WriteConfig("Caddyfile", c)) return {};
        // The pid file named here must be the path handed to StartOnFreePort below.
        return {caddy, "run", "--config", (dir_ / "Caddyfile").string(), "--adapter", "caddyfile", "--pidfile",
                (dir_ / "caddy.pid").string()};
    }, env, dir_ / "caddy.pid");
}

// ---------------------------------------------------------------- rclone

RcloneServer::RcloneServer(const fs::path& root, Protocol protocol) : ServerProcess("rclone") {
    if (dir_.empty()) return;
    const std::string rclone = Program({"/usr/bin/rclone"}, "rclone");
    if (rclone.empty()) return;
    // rclone writes its log to stderr, requests and errors alike, so both paths name one file.
    accessLog_ = dir_ / "stderr.txt";
    errorLog_ = dir_ / "stderr.txt";
    // Used both as the subcommand and in the label; a protocol other than kHttp means webdav.
    const std::string what = protocol == Protocol::kHttp ? "http" : "webdav";
    StartOnFreePort("rclone serve " + what, [&]() -> std::vector<std::string> {
        // The configuration and cache paths lie in the test's folder, so the user's own rclone
        // setup plays no part. --read-only keeps WebDAV clients from changing the tree.
        return {rclone, "serve", what, root.string(), "--addr", "127.0.0.1:" + std::to_string(port_),
                "--config", (dir_ / "rclone.conf").string(), "--cache-dir", (dir_ / "cache").string(),
                "--read-only", "-v"};
    }, {}, {});
}

// ---------------------------------------------------------------- webfs

WebfsServer::WebfsServer(const fs::path& root) : ServerProcess("webfs") {
    if (dir_.empty()) return;
    const std::string webfsd = Program({"/usr/bin/webfsd"}, "webfs");
    if (webfsd.empty()) return;
    accessLog_ = dir_ / "access.log";
    errorLog_ = dir_ / "stderr.txt";
    StartOnFreePort("webfsd", [&]() -> std::vector<std::string> {
        // -F keeps webfsd in the foreground. -n sets the host name it uses for itself, which would
        // otherwise be the machine's. -L flushes the log after each line, so a request can be read
        // there soon after it is answered.
        return {webfsd, "-F", "-4", "-i", "127.0.0.1", "-p", std::to_string(port_), "-n", "127.0.0.1",
                "-r", root.string(), "-L", accessLog_.string(), "-k", (dir_ / "webfsd.pid").string()};
    }, {}, dir_ / "webfsd.pid");
}

// ---------------------------------------------------------------- mini_httpd

MiniHttpdServer::MiniHttpdServer(const fs::path& root) : ServerProcess("mini-httpd") {
    if (dir_.empty()) return;
    const std::string mini = Program({"/usr/sbin/mini_httpd"}, "mini-httpd");
    if (mini.empty()) return;
    accessLog_ = dir_ / "access.log";
    errorLog_ = dir_ / "stderr.txt";
    StartOnFreePort("mini_httpd", [&]() -> std::vector<std::string> {
        // -D keeps mini_httpd in the foreground, and -T names the charset it declares for text, so
        // UTF-8 names in its listings are read as such.
        std::vector<std::string> argv = {mini, "-D", "-h", "127.0.0.1", "-p", std::to_string(port_), "-d",
                                         root.string(), "-l", accessLog_.string(), "-i",
                                         (dir_ / "mini_httpd.pid").string(), "-T", "utf-8"};
        // Started as root it would serve as nobody, who may not read the test's folders.
        if (geteuid() == 0) argv.insert(argv.end(), {"-u", "root"});
        return argv;
    }, {}, dir_ / "mini_httpd.pid");
}

// ---------------------------------------------------------------- micro_httpd

MicroHttpdServer::MicroHttpdServer(const fs::path& root) : ServerProcess("micro-httpd") {
    // micro_httpd speaks over stdin and stdout and does not listen itself, so inetd.py holds the
    // port and is given the program to run. No accessLog_ is set for it.
    if (dir_.empty()) return;
    const std::string micro = Program({"/usr/sbin/micro-httpd"}, "micro-httpd");
    const std::string python = Program({"/usr/bin/python3"}, "python3");
    if (micro.empty() || python.empty()) return;
    errorLog_ = dir_ / "stderr.txt";
    // Python buffers a stdout that is not a terminal, so without PYTHONUNBUFFERED the line with
    // the port could stay in the script.
    StartOnPrintedPort("micro_httpd", {python, QUENNET_SUPPORT_DIR "/inetd.py", micro, root.string()},
                       {"PYTHONUNBUFFERED=1"}, "port ");
}

// ---------------------------------------------------------------- weborf

WeborfServer::WeborfServer(const fs::path& root, Protocol protocol) : ServerProcess("weborf") {
    // For WebDAV, the authentication socket is listening and its thread running before weborf
    // starts, so its first question finds someone to answer. Plain HTTP needs neither, and leaves
    // authSocket_ and authThread_ unused.
    if (dir_.empty()) return;
    const std::string weborf = Program({"/usr/bin/weborf"}, "weborf");
    if (weborf.empty()) return;
    accessLog_ = dir_ / "stdout.txt";
    errorLog_ = dir_ / "stderr.txt";
    const fs::path socketPath = dir_ / "auth.sock";
    if (protocol == Protocol::kWebDav) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The comparison is >= because the terminating zero needs a byte too: with the 108 bytes
        // of Linux's sun_path, a path may have at most 107. This check is what bounds the strcpy
        // below.
        if (socketPath.string().size() >= sizeof address.sun_path) {
            error_ = "the authentication socket's path is too long: " + socketPath.string();
            return;
        }
        std::strcpy(address.sun_path, socketPath.c_str());
        // SOCK_CLOEXEC keeps the listening socket out of the weborf process.
        authSocket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The chain stops at the first failing step, so bind is not tried on a failed socket. A
        // socket that was opened stays in authSocket_ for the destructor to close.
        if (authSocket_ < 0 || bind(authSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(authSocket_, 64) != 0) {
            error_ = "cannot listen on " + socketPath.string() + ": " + std::strerror(errno);
            return;
        }
        // Started only after listen succeeded: on a socket that does not listen, accept4 fails at
        // once and the thread would end.
        authThread_ = std::thread([this] { AllowEveryRequest(); });
    }
    StartOnFreePort("weborf", [&]() -> std::vector<std::string> {
        std::vector<std::string> argv = {weborf, "-b", root.string(), "-i", "127.0.0.1", "-p", std::to_string(port_),
                                         "-m"};
        if (protocol == Protocol::kWebDav) argv.insert(argv.end(), {"-a", socketPath.string()});
        return argv;
    }, {}, {});
}

// The order matters: weborf stops first, so it asks nothing more; the shutdown wakes the thread
// out of accept4; and the descriptor is closed only after the join, so its number cannot be reused
// while the thread still holds it. The checks also cover a constructor that returned early.
WeborfServer::~WeborfServer() {
    Stop();
    if (authSocket_ >= 0) shutdown(authSocket_, SHUT_RDWR);  // ends the accept below
    if (authThread_.joinable()) authThread_.join();
    if (authSocket_ >= 0) close(authSocket_);
}

// weborf sends each request's path, method and headers, then reads: an answer
// without a byte allows the request. Our end is shut first, so weborf reads its
// end at once; what it sent is then read to its end, so that closing resets nothing.
void WeborfServer::AllowEveryRequest() {
    for (;;) {
        const int connection = accept4(authSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // A signal only interrupts the wait. Any other error ends the thread, which is how the
            // destructor's shutdown gets it to return.
            if (errno == EINTR) continue;
            return;
        }
        shutdown(connection, SHUT_WR);
        char buffer[4096];
        // The bytes are thrown away. The loop ends at 0, when weborf has closed its end, or on an
        // error.
        while (recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
        close(connection);
    }
}

// ---------------------------------------------------------------- yaws

YawsServer::YawsServer(const fs::path& root) : ServerProcess("yaws") {
    if (dir_.empty()) return;
    const std::string yaws = Program({"/usr/bin/yaws"}, "yaws");
    if (yaws.empty()) return;
    std::error_code ec;
    fs::create_directories(dir_ / "logs", ec);
    // HOME points here below, so what Erlang keeps in the home folder stays with the test.
    fs::create_directories(dir_ / "home", ec);
    errorLog_ = dir_ / "stdout.txt";  // erlang's reports
    StartOnFreePort("yaws", [&]() -> std::vector<std::string> {
        accessLog_ = dir_ / "logs" / ("127.0.0.1:" + std::to_string(port_) + ".access");
        const std::string c = "logdir = " + (dir_ / "logs").string() + "\n<server 127.0.0.1>\n  port = " +
                              std::to_string(port_) + "\n  listen = 127.0.0.1\n  docroot = " + root.string() +
                              "\n  dir_listings = true\n</server>\n";
        if (!WriteConfig("yaws.conf", c)) return {};
        // -i keeps it in the foreground; without a shell it does not end when stdin does.
        return {yaws, "-i", "--erlarg", "-noshell", "--conf", (dir_ / "yaws.conf").string(), "--id",
                "quennet" + std::to_string(port_)};
    }, {"HOME=" + (dir_ / "home").string()}, {});
}

}  // namespace quennet::test
