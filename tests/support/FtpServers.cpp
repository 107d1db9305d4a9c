/*
 * Runs one of four FTP servers over a test's folder. The constructor looks for the program and
 * what it depends on, turns down logins and TLS modes that the chosen server cannot offer here,
 * sets the log paths and then starts it. For three of the servers a callback writes the
 * configuration or user database for the current port_ and returns the command line, or an empty
 * one on failure. pyftpdlib instead runs a Python script that takes its settings as arguments and
 * prints its port. Certificates and log paths have to be settled before the start, because the
 * callbacks write them into what the server reads.
 */
#include "FtpServers.h"

#include "ServerTools.h"

namespace quennet::test {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// Where scripts/install-deps.sh unpacks the FTP servers whose Debian packages
// exclude one another (each Conflicts: ftp-server): only one may be installed.
constexpr const char* kUnpackedServers = "/opt/quennet-ftp";

// `path` must begin with a slash: "/usr/sbin/vsftpd" becomes "/opt/quennet-ftp/usr/sbin/vsftpd".
std::string Unpacked(const char* path) { return std::string(kUnpackedServers) + path; }

}  // namespace

// Static, because the constructor calls it for the base class before the object's own members
// exist.
const char* FtpServer::Name(Kind kind) {
    switch (kind) {
        case Kind::kVsftpd: return "vsftpd";
        case Kind::kProftpd: return "proftpd";
        case Kind::kPureFtpd: return "pure-ftpd";
        case Kind::kPyftpdlib: return "pyftpdlib";
    }
    return "";
}

// Only kImplicit changes the scheme: with kOnRequest the connection begins as plain FTP and turns
// to TLS by a command.
std::string FtpServer::url() const {
    return started_ ? std::string(tls_ == Tls::kImplicit ? "ftps" : "ftp") + "://127.0.0.1:" + std::to_string(port_)
                    : std::string();
}

// MakeTestCertificate() returns an error text, empty on success, which is kept in error_. The
// joined file is written for each kind of server, though only PureFtpd() passes it on.
bool FtpServer::MakeCertificate() {
    error_ = MakeTestCertificate(dir_, true);
    if (!error_.empty()) return false;
    // pure-ftpd wants key and certificate in one file.
    return Write(dir_ / "both.pem", Slurp(dir_ / "key.pem") + Slurp(dir_ / "cert.pem"));
}

FtpServer::FtpServer(Kind kind, const fs::path& root, Login login, Tls tls, int clientsPerHost)
    : ServerProcess(Name(kind)), login_(login), tls_(tls), clientsPerHost_(clientsPerHost) {
    if (dir_.empty()) return;
    // The configurations name the certificate files, so these must exist before a server is
    // started.
    if (tls != Tls::kNone && !MakeCertificate()) return;
    switch (kind) {
        case Kind::kVsftpd: {
            // The string behind c_str() is a temporary that lives until the end of this statement,
            // long enough for the call.
            const std::string vsftpd = Program({"/usr/sbin/vsftpd", Unpacked("/usr/sbin/vsftpd").c_str()}, "vsftpd");
            if (vsftpd.empty()) return;
            if (login == Login::kPassword) {
                Fail("vsftpd: its logins go through PAM, which these tests do not set up");
                return;
            }
            // Set before the start, since Vsftpd() writes accessLog_ into the configuration.
            errorLog_ = accessLog_ = dir_ / "vsftpd.log";
            StartOnFreePort("vsftpd", [&] { return Vsftpd(vsftpd, root); }, {}, {});
            return;
        }
        case Kind::kProftpd: {
            const std::string proftpd = Program({"/usr/sbin/proftpd"}, "proftpd-core");
            if (proftpd.empty()) return;
            // TLS is a module of its own in proftpd, and the configuration loads it from this
            // directory.
            if (tls != Tls::kNone && Program({"/usr/lib/proftpd/mod_tls.so"}, "proftpd-mod-crypto").empty()) return;
            errorLog_ = dir_ / "system.log";
            accessLog_ = dir_ / "access.log";
            // The pid file must be the one that Proftpd() names as PidFile.
            StartOnFreePort("proftpd", [&] { return Proftpd(proftpd, root); }, {}, dir_ / "proftpd.pid");
            return;
        }
        case Kind::kPureFtpd: {
            const std::string pure = Program({"/usr/sbin/pure-ftpd", Unpacked("/usr/sbin/pure-ftpd").c_str()}, "pure-ftpd");
            if (pure.empty()) return;
            if (login == Login::kAnonymous) {
                Fail("pure-ftpd: its anonymous login serves the home of the system's ftp user");
                return;
            }
            if (tls == Tls::kImplicit) {
                Fail("pure-ftpd: no implicit TLS");
                return;
            }
            errorLog_ = dir_ / "stderr.txt";
            StartOnFreePort("pure-ftpd", [&] { return PureFtpd(pure, root); }, {}, dir_ / "pure-ftpd.pid");
            return;
        }
        case Kind::kPyftpdlib: {
            const std::string python = Program({"/usr/bin/python3"}, "python3");
            if (python.empty() ||
                Program({"/usr/lib/python3/dist-packages/pyftpdlib/__init__.py"}, "python3-pyftpdlib").empty())
                return;
            if (tls == Tls::kImplicit) {
                Fail("pyftpdlib: no implicit TLS");
                return;
            }
            if (tls != Tls::kNone &&
                Program({"/usr/lib/python3/dist-packages/OpenSSL/__init__.py"}, "python3-openssl").empty())
                return;
            errorLog_ = accessLog_ = dir_ / "stderr.txt";
            // QUENNET_SUPPORT_DIR has to be a string literal, as it is joined to the script's name
            // at compile time.
            std::vector<std::string> argv = {python, QUENNET_SUPPORT_DIR "/ftp_server.py", root.string()};
            if (login == Login::kPassword) argv.insert(argv.end(), {"--user", kFolderUser, kFolderPassword});
            if (tls != Tls::kNone)
                argv.insert(argv.end(), {"--tls", (dir_ / "cert.pem").string(), (dir_ / "key.pem").string()});
            // Python holds back output that does not go to a terminal; unbuffered, the line with
            // the port comes out at once.
            StartOnPrintedPort("pyftpdlib", argv, {"PYTHONUNBUFFERED=1"}, "port ");
            return;
        }
    }
}

std::vector<std::string> FtpServer::Vsftpd(const std::string& program, const fs::path& root) {
    std::error_code ec;
    fs::create_directories(dir_ / "empty", ec);  // its secure_chroot_dir: empty, not writable by others
    std::string c;
    // listen=YES makes vsftpd accept connections itself instead of being run by inetd, and
    // background=NO keeps it in the process that was started.
    c += "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) + "\n";
    c += "background=NO\nanonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n";
    // The anonymous user must have a home that exists, though anon_root is served: the "ftp" user
    // that proftpd-core's package makes (/srv/ftp), not nobody (/nonexistent).
    c += "anon_root=" + root.string() + "\nftp_username=ftp\nnopriv_user=nobody\n";
    c += "secure_chroot_dir=" + (dir_ / "empty").string() + "\n";
    // Names starting with '.' too, as the other servers list them.
    c += "force_dot_files=YES\nseccomp_sandbox=NO\nisolate_network=NO\nisolate=NO\n";
    c += "xferlog_enable=YES\nvsftpd_log_file=" + accessLog_.string() + "\ndual_log_enable=YES\n";
    c += "max_clients=50\nmax_per_ip=20\nuse_localtime=NO\n";
    if (tls_ != Tls::kNone) {
        c += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\n";
        c += "rsa_cert_file=" + (dir_ / "cert.pem").string() + "\nrsa_private_key_file=" + (dir_ / "key.pem").string() + "\n";
        c += "ssl_ciphers=HIGH\n";
        // A later setting replaces an earlier one, so these two force_ lines undo the NO written
        // above.
        if (tls_ == Tls::kImplicit) c += "implicit_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n";
    }
    if (!WriteConfig("vsftpd.conf", c)) return {};
    return {program, (dir_ / "vsftpd.conf").string()};
}

std::vector<std::string> FtpServer::Proftpd(const std::string& program, const fs::path& root) {
    std::string c;
    c += "ServerName \"quennet test\"\nServerType standalone\nPort " + std::to_string(port_) + "\n";
    c += "DefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n";
    // With pid file and scoreboard in the private folder, servers of several tests do not share
    // state.
    c += "PidFile " + (dir_ / "proftpd.pid").string() + "\nScoreboardFile " + (dir_ / "scoreboard").string() + "\n";
    c += "DelayTable none\nWtmpLog off\nSystemLog " + errorLog_.string() + "\nTransferLog none\n";
    c += "ExtendedLog " + accessLog_.string() + " ALL\n";
    c += "UseReverseDNS off\nRequireValidShell off\nUseFtpUsers off\nUser nobody\nGroup nogroup\nMaxInstances 50\n";
    c += "TimesGMT on\n";
    // With 0 the directive is left out, so this setting puts no limit on one host.
    if (clientsPerHost_ > 0) c += "MaxClientsPerHost " + std::to_string(clientsPerHost_) + "\n";
    if (tls_ != Tls::kNone) {
        // proftpd reads its configuration in order: the module must be loaded before the TLS
        // directives, which it would not know otherwise. TLSRequired off still lets plain sessions
        // in.
        c += "ModulePath /usr/lib/proftpd\nLoadModule mod_tls.c\nTLSEngine on\nTLSProtocol TLSv1.2 TLSv1.3\n";
        c += "TLSRSACertificateFile " + (dir_ / "cert.pem").string() + "\n";
        c += "TLSRSACertificateKeyFile " + (dir_ / "key.pem").string() + "\nTLSVerifyClient off\nTLSRequired off\n";
        c += "TLSLog " + (dir_ / "tls.log").string() + "\n";
        // proftpd's default: a data connection must resume its control connection's TLS session.
        if (tls_ == Tls::kImplicit) c += "TLSOptions UseImplicitSSL\n";
    }
    if (login_ == Login::kAnonymous) {
        // The alias turns a login as anonymous into the user nobody, and the section's folder
        // becomes the root of the session.
        c += "<Anonymous " + root.string() + ">\n  User nobody\n  Group nogroup\n  UserAlias anonymous nobody\n</Anonymous>\n";
    } else {
        // One user of its own file, as nobody, with the folder as its home and root.
        std::string hash;
        // Makes a salted SHA-512 crypt hash. The line end that openssl prints has to go, as it
        // would break the passwd record in two; on failure `hash` holds the tool's output for the
        // message.
        if (!RunTool({"/usr/bin/openssl", "passwd", "-6", kFolderPassword}, &hash)) {
            error_ = "cannot hash the password with openssl: " + hash;
            return {};
        }
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
        // Fields as in /etc/passwd: name, hash, user and group id, an empty comment, home, shell.
        // /bin/false as the shell is accepted because RequireValidShell is off.
        if (!Write(dir_ / "passwd", std::string(kFolderUser) + ":" + hash + ":65534:65534::" + root.string() +
                                        ":/bin/false\n") ||
            !Write(dir_ / "group", "nogroup:x:65534:\n"))
            return {};
        // proftpd reads no user file that others may read.
        fs::permissions(dir_ / "passwd", fs::perms(0600));
        fs::permissions(dir_ / "group", fs::perms(0600));
        // Only the file module is asked, so system accounts cannot log in. DefaultRoot ~ confines
        // the user to its home, which is the served folder.
        c += "AuthOrder mod_auth_file.c\nAuthUserFile " + (dir_ / "passwd").string() + "\n";
        c += "AuthGroupFile " + (dir_ / "group").string() + "\nDefaultRoot ~\n";
    }
    if (!WriteConfig("proftpd.conf", c)) return {};
    // -n keeps proftpd in the foreground.
    return {program, "-n", "-q", "-c", (dir_ / "proftpd.conf").string()};
}

// Needs no configuration file: the settings are arguments, and the user comes from a database
// built here.
std::vector<std::string> FtpServer::PureFtpd(const std::string& program, const fs::path& root) {
    const std::string pw = Find({"/usr/bin/pure-pw", "/opt/quennet-ftp/usr/bin/pure-pw"});
    const fs::path passwd = dir_ / "pureftpd.passwd", db = dir_ / "pureftpd.pdb";
    std::string output;
    std::error_code ec;
    // pure-pw refuses to add a user that exists already, so a file left by an earlier call must go
    // first.
    fs::remove(passwd, ec);
    // pure-pw reads the password twice from its input.
    const std::string add = "printf '%s\\n%s\\n' \"$2\" \"$2\" | \"$1\" useradd " + std::string(kFolderUser) +
                            " -u 65534 -g 65534 -d \"$3\" -f \"$4\" >/dev/null && \"$1\" mkdb \"$5\" -f \"$4\"";
    // The word sh after the script is $0, so pw is $1, the password $2, the root $3, the text file
    // $4 and the database $5. Passed this way, paths with spaces need no quoting of their own.
    // mkdb then turns the text file into the database that the server reads.
    if (pw.empty() || !RunTool({"/bin/sh", "-c", add, "sh", pw, kFolderPassword, root.string(), passwd.string(),
                                db.string()},
                               &output)) {
        error_ = "cannot make pure-ftpd's user with pure-pw: " + output;
        return {};
    }
    // -E refuses anonymous logins, -A confines users to their home, -c and -C limit clients in
    // total and per address. -u 1 is the lowest user id let in, so 65534 passes.
    std::vector<std::string> argv = {program, "-S", "127.0.0.1," + std::to_string(port_), "-E", "-A",
                                     "-l", "puredb:" + db.string(), "-g", (dir_ / "pure-ftpd.pid").string(),
                                     "-c", "50", "-C", "20", "-u", "1"};
    if (tls_ != Tls::kNone) {
        // -Y 1 accepts both plain and TLS sessions, which is what kOnRequest means; the
        // constructor has already turned down kImplicit.
        argv.insert(argv.end(), {"-Y", "1", "-2", (dir_ / "both.pem").string()});
    }
    return argv;
}

}  // namespace quennet::test
