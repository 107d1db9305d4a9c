// The servers of WebServers.h that come as Debian packages besides Apache and
// nginx: lighttpd, caddy, rclone, webfs and mini_httpd.
#include <unistd.h>

#include "ServerTools.h"
#include "WebServers.h"

namespace quennet::test {
namespace fs = std::filesystem;
using namespace detail;

// ---------------------------------------------------------------- lighttpd

LighttpdServer::LighttpdServer(const fs::path& root) : ServerProcess("lighttpd") {
    // An empty dir_ means the base class could not make its folder and has set error_ already. The
    // other constructors here begin the same way.
    if (dir_.empty()) return;
    const std::string lighttpd = Program({"/usr/sbin/lighttpd"}, "lighttpd");
    // The module's path is not used further: the call is made for its check, and Program names the
    // missing package in error_.
    if (lighttpd.empty() || Program({"/usr/lib/lighttpd/mod_webdav.so"}, "lighttpd-mod-webdav").empty()) return;
    accessLog_ = dir_ / "access.log";
    errorLog_ = dir_ / "error.log";
    // Called once per attempt, after port_ is picked. An empty list tells StartOnFreePort to stop,
    // with error_ set by WriteConfig. -D keeps lighttpd in the foreground, so the process Spawn
    // started is the one whose number the pid file holds.
    StartOnFreePort("lighttpd", [&]() -> std::vector<std::string> {
        if (!Configure(root)) return {};
        return {lighttpd, "-D", "-f", (dir_ / "lighttpd.conf").string()};
    }, {}, dir_ / "lighttpd.pid");
}

// Offers the same folder twice, as WebDAV below /dav/ and as index pages below /index/. It has to
// run after port_ and errorLog_ are set, as both go into the text.
bool LighttpdServer::Configure(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(dir_ / "htdocs", ec);
    // The aliases end in a slash and so does their target: /dav/sub/x is looked up as sub/x below
    // the root.
    const std::string r = Quoted(root.string() + "/");
    std::string c;
    // mod_alias before mod_webdav: WebDAV must see the aliased path.
    c += "server.modules = (\"mod_alias\", \"mod_webdav\", \"mod_dirlisting\", \"mod_accesslog\")\n";
    c += "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port_) + "\n";
    // An empty folder, so a path outside the two aliases finds no file.
    c += "server.document-root = " + Quoted(dir_ / "htdocs") + "\n";
    c += "server.pid-file = " + Quoted(dir_ / "lighttpd.pid") + "\n";
    c += "server.errorlog = " + Quoted(errorLog_) + "\n";
    c += "server.upload-dirs = (" + Quoted(dir_) + ")\n";
    c += "accesslog.filename = " + Quoted(accessLog_) + "\n";
    c += "accesslog.format = \"%h \\\"%r\\\" %>s %b\"\n";
    // The empty suffix is the fallback for names with other endings or none.
    c += "mimetype.assign = (\".txt\" => \"text/plain\", \"\" => \"application/octet-stream\")\n";
    c += "alias.url = (\"/dav/\" => " + r + ", \"/index/\" => " + r + ")\n";
    // The two conditions match by prefix, so WebDAV stays off below /index/ and listings stay off
    // below /dav/.
    c += "$HTTP[\"url\"] =^ \"/dav/\" {\n  webdav.activate = \"enable\"\n  webdav.is-readonly = \"enable\"\n}\n";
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
    StartOnFreePort("caddy", [&]() -> std::vector<std::string> {
        // With its admin endpoint on, Caddy would open a fixed port, where two test runs would
        // collide. The second option keeps it from setting up HTTPS and redirects.
        const std::string c = "{\n  admin off\n  auto_https off\n}\n"
                              "http://127.0.0.1:" + std::to_string(port_) + " {\n  bind 127.0.0.1\n"
                              "  root * " + Quoted(root) + "\n  file_server browse\n"
                              "  log {\n    output file " + Quoted(accessLog_) + "\n  }\n}\n";
        if (!WriteConfig("Caddyfile", c)) return {};
        return {caddy, "run", "--config", (dir_ / "Caddyfile").string(), "--adapter", "caddyfile", "--pidfile",
                (dir_ / "caddy.pid").string()};
    }, env, dir_ / "caddy.pid");
}

// ---------------------------------------------------------------- rclone

RcloneServer::RcloneServer(const fs::path& root, Protocol protocol) : ServerProcess("rclone") {
    if (dir_.empty()) return;
    const std::string rclone = Program({"/usr/bin/rclone"}, "rclone");
    if (rclone.empty()) return;
    // rclone logs to stderr, so both logs are one file, which Fail then prints just once.
    accessLog_ = dir_ / "stderr.txt";
    errorLog_ = dir_ / "stderr.txt";
    const std::string what = protocol == Protocol::kHttp ? "http" : "webdav";
    // No pid file is handed over, so WaitUntilListening goes by the open port and the child still
    // running.
    StartOnFreePort("rclone serve " + what, [&]() -> std::vector<std::string> {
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
    // -F keeps webfsd in the foreground, so that the number it writes with -k is the one
    // WaitUntilListening expects; a daemon would have forked and got another.
    StartOnFreePort("webfsd", [&]() -> std::vector<std::string> {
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
    // -D does for mini_httpd what -F does for webfsd: it stays in the foreground, and the pid in
    // its file matches pid_.
    StartOnFreePort("mini_httpd", [&]() -> std::vector<std::string> {
        std::vector<std::string> argv = {mini, "-D", "-h", "127.0.0.1", "-p", std::to_string(port_), "-d",
                                         root.string(), "-l", accessLog_.string(), "-i",
                                         (dir_ / "mini_httpd.pid").string(), "-T", "utf-8"};
        // Started as root it would serve as nobody, who may not read the test's folders.
        if (geteuid() == 0) argv.insert(argv.end(), {"-u", "root"});
        return argv;
    }, {}, dir_ / "mini_httpd.pid");
}

}  // namespace quennet::test
