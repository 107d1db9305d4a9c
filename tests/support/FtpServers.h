// FTP servers on 127.0.0.1 for the tests of FTP folders, each over a folder
// the test made, on a free port, with its configuration and logs in a
// private temporary folder (see ServerProcess in WebServers.h):
//   vsftpd     LIST only (no MLSD); anonymous only: its logins go through PAM,
//              which would need a service in /etc/pam.d and a system user
//   proftpd    MLSD (symbolic links as "type=OS.unix=symlink", no target);
//              users from an AuthUserFile of its own
//   pure-ftpd  MLSD; a user of its own PureDB; its anonymous login serves the
//              home of the system's "ftp" user, so it runs with a password only
//   pyftpdlib  MLSD; users of its DummyAuthorizer; no implicit TLS; its TLS handler resets a
//              data connection whose handshake begins before the command (libcurl's does)
// Anonymous or kFolderUser with kFolderPassword; plain, TLS on request
// (AUTH TLS on ftp://) or TLS from the start (ftps://), with a self-signed
// certificate for 127.0.0.1 that certificate() names.
// Run as root, the servers read the folder as nobody: it must be readable by others.
#pragma once

#include <filesystem>
#include <string>

#include "WebServers.h"

namespace quennet::test {

class FtpServer : public ServerProcess {
public:
    enum class Kind { kVsftpd, kProftpd, kPureFtpd, kPyftpdlib };
    enum class Login { kAnonymous, kPassword };
    enum class Tls { kNone, kOnRequest, kImplicit };
    // `clientsPerHost` (proftpd only, 0 for no limit): a further connection from 127.0.0.1 is refused
    // (530 "Sorry, the maximum number of clients ... are already connected."), as many servers do.
    FtpServer(Kind kind, const std::filesystem::path& root, Login login = Login::kAnonymous, Tls tls = Tls::kNone,
              int clientsPerHost = 0);
    // "ftp://127.0.0.1:PORT" (ftps:// for kImplicit), no slash at the end; "" when not started.
    std::string url() const;
    std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
    static const char* Name(Kind kind);

private:
    bool MakeCertificate();
    std::vector<std::string> Vsftpd(const std::string& program, const std::filesystem::path& root);
    std::vector<std::string> Proftpd(const std::string& program, const std::filesystem::path& root);
    std::vector<std::string> PureFtpd(const std::string& program, const std::filesystem::path& root);

    Login login_;
    Tls tls_;
    int clientsPerHost_ = 0;
};

}  // namespace quennet::test
