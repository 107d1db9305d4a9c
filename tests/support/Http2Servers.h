// nginx over TLS only, with HTTP/2 on or off, for tests of how requests
// share connections. Its access log tells each request's connection and
// protocol.
#pragma once

#include <filesystem>
#include <string>

#include "WebServers.h"

namespace quennet::test {

// nginx on 127.0.0.1 over HTTPS only (base() is "https://127.0.0.1:PORT"),
// with a self-signed certificate that certificate() names (use it as the CA
// file); `http2` turns HTTP/2 on (ALPN offers h2), else the server speaks
// HTTP/1.1 only. Over the same root:
//   /dav/    PROPFIND (Depth 0 and 1), GET
//   /html/   autoindex (html)
// Access log lines: CONNECTION PROTOCOL STATUS "REQUEST LINE", where
// CONNECTION is nginx's connection serial number and PROTOCOL "HTTP/2.0" or
// "HTTP/1.1".
class TlsNginxServer : public ServerProcess {
public:
    TlsNginxServer(const std::filesystem::path& root, bool http2);
    std::string base() const;
    std::filesystem::path certificate() const { return dir_ / "cert.pem"; }

private:
    bool Configure(const std::filesystem::path& root, bool http2);
};

}  // namespace quennet::test
