#include "Http2Servers.h"

#include <unistd.h>

#include "ServerTools.h"

namespace quennet::test {
namespace fs = std::filesystem;
using namespace detail;

TlsNginxServer::TlsNginxServer(const fs::path& root, bool http2) : ServerProcess("nginx-tls") {
    if (dir_.empty()) return;
    const std::string nginx = Program({"/usr/sbin/nginx"}, "nginx");
    // nginx's own WebDAV module has no PROPFIND; this one adds it, and Configure() loads it from
    // the same path.
    if (nginx.empty() ||
        Program({"/usr/lib/nginx/modules/ngx_http_dav_ext_module.so"}, "libnginx-mod-http-dav-ext").empty())
        return;
    error_ = MakeTestCertificate(dir_, false);
    if (!error_.empty()) return;
    accessLog_ = dir_ / "access.log";
    errorLog_ = dir_ / "error.log";
    StartOnFreePort("nginx", [&]() -> std::vector<std::string> {
        if (!Configure(root, http2)) return {};
        // -e names the error log for the time before the configuration is read, and "daemon off;"
        // keeps nginx in the foreground.
        return {nginx, "-p", dir_.string() + "/", "-c", (dir_ / "nginx.conf").string(), "-e", errorLog_.string(),
                "-g", "daemon off;"};
    }, {}, dir_ / "nginx.pid");
}

std::string TlsNginxServer::base() const {
    return started_ ? "https://127.0.0.1:" + std::to_string(port_) : std::string();
}

bool TlsNginxServer::Configure(const fs::path& root, bool http2) {
    std::error_code ec;
    fs::create_directories(dir_ / "temp", ec);
    // The slash at the end matters to alias, which puts it in place of /dav/: /dav/a.txt becomes
    // ROOT/a.txt, not ROOTa.txt.
    const std::string r = Quoted(root.string() + "/");
    std::string c;
    c += "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n";
    // Started as root, nginx would otherwise run its workers as an unprivileged user, who may not
    // be able to read the test's folder.
    if (geteuid() == 0) c += "user root root;\n";
    c += "worker_processes 1;\npid " + Quoted(dir_ / "nginx.pid") + ";\n";
    c += "error_log " + Quoted(errorLog_) + " info;\n";
    c += "events { worker_connections 256; }\nhttp {\n";
    if (fs::exists("/etc/nginx/mime.types", ec)) c += "  include /etc/nginx/mime.types;\n";
    c += "  default_type application/octet-stream;\n";
    c += "  log_format quennet '$connection $server_protocol $status \"$request\"';\n";
    c += "  access_log " + Quoted(accessLog_) + " quennet;\n";
    // nginx creates these folders when it starts; its built-in places may not be writable for the
    // user running the tests.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += "  " + std::string(t) + "_temp_path " + Quoted(dir_ / "temp" / t) + ";\n";
    c += "  ssl_certificate " + Quoted(dir_ / "cert.pem") + ";\n  ssl_certificate_key " + Quoted(dir_ / "key.pem") +
         ";\n";
    c += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + (http2 ? " ssl http2;\n" : " ssl;\n");
    c += "    location /dav/ { alias " + r + "; dav_ext_methods PROPFIND OPTIONS; }\n";
    c += "    location /html/ { alias " + r + "; autoindex on; }\n";
    c += "  }\n}\n";
    return WriteConfig("nginx.conf", c);
}

}  // namespace quennet::test
