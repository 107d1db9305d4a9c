// Real web servers on 127.0.0.1 for tests of the listing sources (apache2,
// nginx, python3 -m http.server, lighttpd, caddy, rclone, webfs, mini_httpd
// and node servers from npm): each serves a folder the test made, on a free
// port, with its configuration and logs in a private temporary folder, and is
// stopped (SIGTERM, then SIGKILL) and waited for by the destructor.
//
// The constructors never throw: a server that could not start says why in
// error(), with its error log. Servers die with the test process too
// (PR_SET_PDEATHSIG), so a crashed test leaves none behind.
//
// What each serves, seen on Debian 12 with a tree of awkward names
// (AwkwardTree.h). Folder links of index pages:
//   server                folder link        marked as a folder by
//   Apache autoindex      "name/"            the slash
//   nginx autoindex html  "name/"            the slash; size "-"
//   python3 http.server   "name/"            the slash
//   lighttpd dirlisting   "name/"            the slash; <tr class="d">, size "-", type "Directory"
//   caddy browse          "./name/"          the slash; <use xlink:href="#folder">
//   rclone serve http     "name/"            the slash; #folder icon; parent ".." has none
//   webfs                 "name/"            the slash; size "<DIR>"
//   mini_httpd            "name"  NO SLASH   nothing: size 4096 like a file's; "." and ".."
//                                            too. A GET of "name" answers 302 with an
//                                            unencoded Location ("/dir #1 & é/")
//   http-server (npm)     "./name/"          the slash; class icon-_blank, no size
//   serve (npm)           "/path/name/"      the slash (written "&#47;"); class "folder"
//   serve-index (npm)     "/path/name" NO SLASH  class "icon-directory", empty size;
//                                            a GET of it answers 301 to "name/"
// Characters written raw (not percent-encoded) in hrefs:
//   serve (npm)           index pages: EVERYTHING raw - space, '#', '?', '%', '+',
//                         UTF-8 ("/dir #1 &#38; é&#47;x?y 100%+日本&#47;"); "/" as "&#47;"
//   webdav-server (npm)   <D:href>: raw '#', '?' and '+' ("http://host/dir%20#1%20&amp;
//                         %20%C3%A9/hash#1.txt"); absolute URLs; spaces, UTF-8 encoded
//   webfs                 index pages: raw '&' in href and text (not "&amp;")
//   mini_httpd            index pages: link text in raw bytes, '&' and bytes that are
//                         not UTF-8 included; hrefs encoded (lower-case hex)
//   caddy, rclone, Apache, nginx dav-ext: only '+' raw ('&' as "&amp;")
//   lighttpd, python3, http-server, serve-index: every such byte encoded
// Names that are not UTF-8 ("caf\xE9.txt"): Apache, nginx, lighttpd, caddy,
// rclone, webfs, mini_httpd link "caf%E9.txt" and serve it; python3 links and
// serves "caf%ED%B3%A9.txt" (a UTF-8 lone surrogate, os.fsdecode); nginx's
// JSON index writes the raw byte. Node servers cannot: http-server and
// serve-index link "caf%EF%BF%BD.txt" (404), serve answers 404 for the whole
// folder, webdav-server leaves the file out.
// Names starting with ".": nginx's autoindex and dav-ext never list them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace quennet::test {

// The shares the Apache server emulates. Tokens look like Nextcloud's (15
// letters and digits); kShareToken is open, kProtectedToken needs kSharePassword.
inline constexpr const char* kShareToken = "Qn7sHaReT0kEn15";
inline constexpr const char* kProtectedToken = "Pr0tEcTeDsHaRe9";
inline constexpr const char* kSharePassword = "open sesame-42";
// An open share (Nextcloud's public.php/dav/files/ only) over a folder of its
// own, kHiddenFile, whose owner hid the download: its root's nc:hide-download
// (namespace http://nextcloud.org/ns) is "true" and every GET answers 403.
inline constexpr const char* kHiddenToken = "Qn7hIdDeNt0k3n9";
inline constexpr const char* kHiddenFile = "look but do not touch.txt";
// A token no share has: its endpoints answer 404 (401 where the token is the user).
inline constexpr const char* kWrongToken = "NoSuChShArE0000";
// The one user of the folders behind a password (Apache's /private-*/,
// nginx's /private/); the password has characters an address must escape.
inline constexpr const char* kFolderUser = "reader";
inline constexpr const char* kFolderPassword = "s3cret:p@ss w%rd!";
inline constexpr const char* kFolderRealm = "Private files";

// Percent-encodes a relative path for a URL: every byte but letters, digits,
// "-._~" and "/" (so "a b#.txt" -> "a%20b%23.txt"; UTF-8 bytes one by one).
std::string UrlPath(const std::string& path);

// One server process and its private folder; the servers below derive from it.
class ServerProcess {
public:
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    virtual ~ServerProcess();

    bool started() const { return started_; }
    // Why it did not start (with the server's error log), or "".
    std::string error() const { return error_; }
    // "http://127.0.0.1:PORT", no slash at the end; "" when not started.
    std::string base() const;
    int port() const { return port_; }
    // The requests served so far, a line each (format: see each server).
    // A server writes the line after it has sent the answer, so a client may
    // see the answer first: accessLog(n) waits (10 s at most) until the log
    // has n lines.
    std::string accessLog() const;
    std::string accessLog(size_t lines) const;
    // The server's own error log (or its stderr).
    std::string errorLog() const;
    // The private folder with configuration and logs.
    const std::filesystem::path& dir() const { return dir_; }

protected:
    explicit ServerProcess(const std::string& name);
    // The first of the candidates that exists; else "", with error() naming
    // the Debian package that installs it.
    std::string Program(std::initializer_list<const char*> candidates, const std::string& package);
    // Starts argv with the extra NAME=VALUE settings; stdout and stderr go to
    // dir()/stdout.txt and dir()/stderr.txt.
    bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    // Waits until the child listens on port_ and alsoListens_ (and, when pidFile is not empty,
    // has written its own pid there, which proves the port is its own).
    // False when it exited or took too long.
    bool WaitUntilListening(const std::filesystem::path& pidFile);
    // Picks a free port_ for configure(), which writes the configuration and
    // returns the command line ({} after setting error_ when it cannot), starts
    // it and waits as WaitUntilListening(pidFile) does. When the port was
    // taken meanwhile, tries another. False, with error(), when it did not start.
    bool StartOnFreePort(const std::string& what, const std::function<std::vector<std::string>()>& configure,
                         const std::vector<std::string>& env, const std::filesystem::path& pidFile);
    // Starts argv, which binds a port the system picks and prints it on stdout
    // right after `marker`; then waits until it listens there.
    bool StartOnPrintedPort(const std::string& what, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const std::string& marker);
    // True when the child ended; its exit status then in exitStatus_.
    bool Exited();
    void Stop();
    void Fail(const std::string& why);
    // Writes dir()/name; false, with error() saying so, when it cannot.
    bool WriteConfig(const std::string& name, const std::string& text);

    std::filesystem::path dir_;
    std::filesystem::path accessLog_, errorLog_;
    pid_t pid_ = -1;
    int port_ = 0;
    // More ports the server must listen on before it counts as started.
    std::vector<int> alsoListens_;
    int exitStatus_ = 0;
    bool started_ = false;
    std::string error_;
};

// apache2 with mod_dav, mod_autoindex and basic auth, all over the same root:
//   /dav/                                         WebDAV, no auth (Depth: infinity refused, 403)
//   /dav-tree/                                    the same with DavDepthInfinity On
//   /index/                                       mod_autoindex, FancyIndexing HTMLTable
//   /plain/                                       mod_autoindex, plain list
//   /digest/                                      mod_autoindex; files with Content-MD5 (ContentDigest On)
//   /private-basic/                               WebDAV, AuthType Basic, kFolderUser
//   /private-digest/                              WebDAV, AuthType Digest, kFolderUser
//   /private-index/                               mod_autoindex, AuthType Basic, kFolderUser
//   /nextcloud/public.php/dav/files/TOKEN/        WebDAV; kProtectedToken: basic auth
//                                                 anonymous:kSharePassword
//   /nextcloud/public.php/webdav/                 WebDAV; basic auth user = token,
//                                                 password "" (kShareToken) or
//                                                 kSharePassword (kProtectedToken)
//   /owncloud/remote.php/dav/public-files/TOKEN/  WebDAV; kProtectedToken: basic auth
//                                                 public:kSharePassword
//   /nextcloud/index.php/s/TOKEN, /nextcloud/s/TOKEN (and the same under
//   /owncloud/): a small HTML share page (200) with
//   <input type="hidden" name="sharingToken" value="TOKEN">; the protected
//   one also has <input type="password" name="password">.
//   /nextcloud/public.php/dav/files/kHiddenToken/ WebDAV over kHiddenFile; GET 403
// Nextcloud's endpoints answer 401 to a request without "X-Requested-With:
// XMLHttpRequest", as Nextcloud does where outgoing federation is off.
// Another token: PROPFIND and GET answer 404, except /nextcloud/public.php/webdav/
// which answers 401. Index pages are UTF-8 (IndexOptions Charset=UTF-8).
// Access log lines: CLIENT_IP:CLIENT_PORT "REQUEST LINE" STATUS BYTES.
//
// Run as root, Apache refuses to serve as root, so its workers run as nobody:
// the root folder, its files and every folder above it must then be readable
// by others (0755/0644; note mkdtemp makes 0700) - error() says so otherwise.
class ApacheServer : public ServerProcess {
public:
    explicit ApacheServer(const std::filesystem::path& root);

private:
    bool Configure(const std::filesystem::path& root);
    void HideTheDownload();
};

// nginx with the dav-ext module, all over the same root:
//   /dav/    PROPFIND (Depth 0 and 1), OPTIONS, GET
//   /private/  the same behind auth_basic (kFolderUser, kFolderPassword)
//   /html/   autoindex (html)
//   /html-rounded/  the same with autoindex_exact_size off (sizes past 9999 bytes as "293K")
//   /xml/    autoindex_format xml
//   /json/   autoindex_format json
// The same locations over HTTPS at httpsBase(), with a self-signed certificate
// for 127.0.0.1 and localhost that certificate() names (use it as the CA file);
// TLS session reuse is on (shared cache and tickets).
// Access log lines: CLIENT_IP "REQUEST LINE" STATUS BYTES CONNECTION REUSED,
// where CONNECTION is nginx's connection serial number and REUSED is "r" for a
// resumed TLS session, "." for a new one and "-" over plain HTTP.
// Run as root, its workers run as root too ("user root;").
class NginxServer : public ServerProcess {
public:
    explicit NginxServer(const std::filesystem::path& root);
    // "https://127.0.0.1:PORT"; "" when not started.
    std::string httpsBase() const;
    int httpsPort() const { return httpsPort_; }
    std::filesystem::path certificate() const { return dir_ / "cert.pem"; }

private:
    bool Configure(const std::filesystem::path& root);
    int httpsPort_ = 0;
};

// python3 -m http.server --bind 127.0.0.1 --directory ROOT 0: its index pages
// at /, files below it. The access log is its stderr (one line a request).
class PythonHttpServer : public ServerProcess {
public:
    explicit PythonHttpServer(const std::filesystem::path& root);
};

// lighttpd over the same root:
//   /dav/     mod_webdav, read-only
//   /index/   mod_dirlisting, dot files shown
// Access log lines: CLIENT_IP "REQUEST LINE" STATUS BYTES.
class LighttpdServer : public ServerProcess {
public:
    explicit LighttpdServer(const std::filesystem::path& root);

private:
    bool Configure(const std::filesystem::path& root);
};

// caddy run with a Caddyfile: file_server browse over root at /. The access
// log is caddy's JSON, one object a request.
class CaddyServer : public ServerProcess {
public:
    explicit CaddyServer(const std::filesystem::path& root);
};

// rclone serve http (index pages) or rclone serve webdav over root at /,
// without a configuration file. Its stderr is both logs.
class RcloneServer : public ServerProcess {
public:
    enum class Protocol { kHttp, kWebDav };
    RcloneServer(const std::filesystem::path& root, Protocol protocol);
};

// webfsd (webfs) in the foreground over root at /: its own index pages.
// Access log lines as Apache's common log format.
class WebfsServer : public ServerProcess {
public:
    explicit WebfsServer(const std::filesystem::path& root);
};

// mini_httpd (ACME's) in the foreground over root at /, index pages in UTF-8.
// Access log lines as Apache's combined log format.
class MiniHttpdServer : public ServerProcess {
public:
    explicit MiniHttpdServer(const std::filesystem::path& root);
};

// Node servers from npm (tests/support/npm/package.json, installed into the
// build by tests/support/npm/install.sh) over root at /:
//   kHttpServer    the http-server command line (http-party/http-server)
//   kServe         the serve command line (vercel/serve, serve-handler)
//   kServeIndex    connect + serve-static + serve-index (npm/serve-index.js),
//                  the directory pages express apps use
//   kWebDavServer  webdav-server v2 with a PhysicalFileSystem (npm/webdav-server.js)
// Its stdout or stderr is the access log. Node gives file names to these
// servers as UTF-16 strings: a name that is not UTF-8 cannot be served.
class NodeServer : public ServerProcess {
public:
    enum class Kind { kHttpServer, kServe, kServeIndex, kWebDavServer };
    NodeServer(const std::filesystem::path& root, Kind kind);
};

// ---------------------------------------------------------------- a second set of packaged servers
//
// Seen on Debian 12 with the awkward tree:
//   micro_httpd  folder links "name" NO SLASH, answered with 302 to "/name/" (unencoded);
//                HEAD answered 501; "." and ".." linked too; link text in raw bytes
//   weborf       index pages: hrefs hold raw bytes ("caf\xE9.txt"), only some bytes
//                encoded; "name/" for folders. WebDAV (with an authentication socket
//                only): reads PROPFIND bodies with the prefix "D:" alone (400 for
//                "d:"), writes every byte past ASCII of an href as "%ff". Neither
//                lists a name starting with "."
//   yaws         index pages: hrefs escape names as Latin-1 ("Gr%F6%DFe") where the
//                title spells them ("Gr\xC3\xB6\xC3\x9Fe"); "name/" for folders; an
//                "all.zip" link (a zip of the folder, its icon's alt "[DIR]"); names
//                that are not UTF-8 left out; a request for a name with '#', '?',
//                '&', '+' or '=' answered 404, however it is encoded

// micro_httpd (Debian's micro-httpd) over root at /, started for each connection by a
// small inetd of the test's own (tests/support/inetd.py). No access log.
class MicroHttpdServer : public ServerProcess {
public:
    explicit MicroHttpdServer(const std::filesystem::path& root);
};

// weborf over root at /: its index pages, or (kWebDav) WebDAV as well, which weborf
// allows only with an authentication socket: the server object answers it, allowing
// every request. Its stdout is the access log (empty: weborf logs to syslog).
class WeborfServer : public ServerProcess {
public:
    enum class Protocol { kIndex, kWebDav };
    WeborfServer(const std::filesystem::path& root, Protocol protocol);
    ~WeborfServer() override;

private:
    void AllowEveryRequest();
    int authSocket_ = -1;
    std::thread authThread_;
};

// s3rver (npm, tests/support/npm) with one empty bucket at /BUCKET/, its data in the
// private folder: a bucket's listing is ListBucketResult XML.
class S3rverServer : public ServerProcess {
public:
    explicit S3rverServer(const std::string& bucket);
};

// yaws in the foreground (erlang without a shell) over root at /, with
// dir_listings; HOME and its logs in the private folder.
class YawsServer : public ServerProcess {
public:
    explicit YawsServer(const std::filesystem::path& root);
};

}  // namespace quennet::test

namespace quennet::test {

// ---- WebDAV servers that answer in ways of their own (DavServers.cpp)

// chezdav (phodav, the WebDAV sharing of GNOME and spice) over root at /,
// read-only. Its hrefs are absolute URLs, decoded once more than they
// should be: "percent%41.txt" comes as "/percentA.txt", with the true name
// as its displayname; folders come without a '/'. A name that is not UTF-8
// has the displayname "caf\uFFFD.txt (invalid encoding)". It refuses Depth:
// infinity (403). Its stderr is both logs.
class ChezdavServer : public ServerProcess {
public:
    explicit ChezdavServer(const std::filesystem::path& root);
};

// Tomcat 10 (CATALINA_HOME /usr/share/tomcat10, a CATALINA_BASE of its own
// in the private folder) with its WebdavServlet over root, read-only,
// mapped at "/*" - or at "/" with kMappedAtRoot, where every PROPFIND
// answers the root's entries under the asked path. It answers Depth:
// infinity only to its maxDepth (3): folders three levels below the asked
// one come without their entries. Java cannot open a name that is not
// UTF-8. Access log lines:
// CLIENT_IP "REQUEST LINE" STATUS BYTES DEPTH.
class TomcatServer : public ServerProcess {
public:
    enum class Mapping { kEveryPath, kMappedAtRoot };
    explicit TomcatServer(const std::filesystem::path& root, Mapping mapping = Mapping::kEveryPath);

private:
    bool Configure(const std::filesystem::path& root, Mapping mapping);
};

}  // namespace quennet::test
