/*
 * Runs Apache, nginx and Python's http.server as child processes that serve a test's folder over
 * loopback. A constructor does the whole start: the base makes a temporary folder, then the
 * derived class finds its program, writes its configuration there, forks the server and polls
 * until its ports answer. Start failures do not throw; they leave a text in error_, joined with
 * the server's own logs where a process had been started. The steps share port_, pid_, dir_ and
 * the log paths, so the log paths must be set before a start function runs. The destructor ends
 * the process before it deletes the folder.
 */
#include "WebServers.h"

#include "ServerTools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; Spawn copies the list so that a server inherits
// the test's environment.
extern char** environ;

namespace quennet::test {
namespace fs = std::filesystem;

namespace {

// Long enough for a loaded machine; a server that starts normally takes well
// under a second.
constexpr auto kStartLimit = std::chrono::seconds(30);
// Also bounds how long accessLog(lines) waits for its lines.
constexpr auto kStopLimit = std::chrono::seconds(10);
// Most servers cannot be given port 0, so a free port is picked and may be
// taken by someone else before the server binds it: then try another.
constexpr int kPortTries = 5;

}  // namespace

namespace detail {

// A file that is missing or cannot be opened reads as an empty string. The polling loops and Fail
// rely on this, since logs and pid files may not exist yet.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held.
bool Write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings a failed write of buffered text into the result; left to the destructor
    // it would go unnoticed.
    return static_cast<bool>(out.flush());
}

// Whether `port` of 127.0.0.1 can be bound now (0: any); the port bound, or 0.
static int Bindable(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    int bound = 0;
    // After a bind to port 0 the address still says 0, so the kernel's choice has to be asked back
    // with getsockname. For a given port the same call returns that port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        bound = ntohs(a.sin_port);
    close(fd);
    return bound;
}

// The server binds the port only after this probe has let it go. A port the
// kernel picks is one of its ephemeral ones, which any connection of any
// process may take meanwhile, and which it hands to the next caller that
// asks as well; so the port is drawn at random below that range (Linux's
// starts at 32768), where only servers bind, and tests running at once
// rarely draw the same one.
int FreePort() {
    // One generator for the whole process, seeded once, so successive calls go on in one sequence.
    // The mutex is needed because drawing changes the generator's state and servers may be started
    // from several threads.
    static std::mutex mutex;
    static std::mt19937 draw{std::random_device{}()};
    std::uniform_int_distribution<int> ports(20000, 32000);
    for (int attempt = 0; attempt < 50; ++attempt) {
        int port;
        {
            std::lock_guard<std::mutex> lock(mutex);
            port = ports(draw);
        }
        // Bindable returns 0 for a port in use, which cannot equal a port from 20000 to 32000, so
        // a busy port leads to another draw.
        if (Bindable(port) == port) return port;
    }
    // After 50 busy draws the kernel picks, from its ephemeral range after all; 0 means that even
    // this failed.
    return Bindable(0);
}

// Tells that something accepts connections on the port, not that it is our server;
// WaitUntilListening adds that check with the pid file. The connection is closed without a request
// being sent.
bool Answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The order of the candidates is the order of preference, and an empty result means that none
// exists. The error_code overload makes an unreadable folder count as "not there" instead of
// throwing.
std::string Find(std::initializer_list<const char*> candidates) {
    std::error_code ec;
    for (const char* c : candidates)
        if (fs::exists(c, ec)) return c;
    return {};
}

// Makes a path one quoted argument of an Apache or nginx directive, so spaces in it do not split
// it. A name a"b\c becomes "a\"b\\c".
std::string Quoted(const fs::path& p) {
    std::string q = "\"";
    for (const char c : p.string()) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

// Runs a tool to its end and tells whether it exited with 0. argv[0] must be a full path, as execv
// does not search PATH. Standard output and standard error are collected together in one temporary
// file, so a tool that writes a lot cannot block on a full pipe.
bool RunTool(const std::vector<std::string>& argv, std::string* output) {
    // An array rather than a pointer to a literal, because mkstemp writes the final name over the
    // X's.
    char name[] = "/tmp/quennet-tool-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlives the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        execv(args[0], args.data());
        // _exit, not exit: the child must not run the test's exit handlers or write out its copy
        // of the test's stdio buffers.
        _exit(127);
    }
    close(fd);
    int status = 0;
    // pid > 0 is tested first because waitpid(-1) waits for whichever child ends, and could so
    // reap a running server.
    const bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Filled on failure too, since callers put the tool's words into their error text.
    if (output) *output = Slurp(name);
    unlink(name);
    return ok;
}

// Writes key.pem and cert.pem into `dir`. The result is the error text, empty on success, so a
// caller can assign it straight to its error_. The key has no passphrase (-nodes), so a server can
// load it without asking, and the address stands in subjectAltName, where TLS clients look for it.
std::string MakeTestCertificate(const std::filesystem::path& dir, bool rsa) {
    const std::string openssl = Find({"/usr/bin/openssl"});
    if (openssl.empty()) return "cannot make a test certificate: no /usr/bin/openssl";
    std::vector<std::string> argv = {openssl, "req", "-x509", "-newkey"};
    if (rsa) argv.insert(argv.end(), {"rsa:2048"});
    else argv.insert(argv.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
    argv.insert(argv.end(), {"-nodes", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(),
                             "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    std::string output;
    return RunTool(argv, &output) ? std::string() : "cannot make a test certificate with openssl: " + output;
}

}  // namespace detail

using namespace detail;

namespace {

// The first folder on the way to `root` (or root itself) that others may not
// enter or read, or "" when Apache's workers (nobody) can read it.
std::string ClosedToOthers(const fs::path& root) {
    std::error_code ec;
    // Symbolic links are resolved first, because the permissions that count are those of the real
    // folders on the way.
    const fs::path full = fs::canonical(root, ec);
    if (ec) return root.string() + " (" + ec.message() + ")";
    fs::path walked;
    // The first part of an absolute path is "/", so walked grows as "/", "/srv", "/srv/share".
    // Passing through a folder needs its execute bit; listing needs the read bit too, which is
    // asked of the last one alone. With /srv/a at 0700 and root /srv/a/share, the result is
    // "/srv/a".
    for (const fs::path& part : full) {
        walked /= part;
        struct stat st {};
        // A folder that cannot be examined counts as closed.
        if (stat(walked.c_str(), &st) != 0) return walked.string();
        const bool last = walked == full;
        if (!(st.st_mode & S_IXOTH) || (last && !(st.st_mode & S_IROTH))) return walked.string();
    }
    return {};
}

}  // namespace

// Percent-encodes a path byte by byte, keeping "/" as the separator: "a b/ä" in UTF-8 becomes
// "a%20b/%C3%A4".
std::string UrlPath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // unsigned matters: as a negative char, a byte such as 0xC3 would be out of range for isalnum
    // and give a negative index into hex.
    for (const unsigned char c : path) {
        // The test for ASCII keeps a locale in which high bytes are letters from letting them
        // through unencoded.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: a space is 0x20, so hex[2] and hex[0] give "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// mkdtemp replaces the X's in place, so the string is the real path afterwards. On failure dir_
// stays empty, which is what the derived constructors test before they do anything else.
ServerProcess::ServerProcess(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("quennet-" + name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        error_ = name + ": cannot make a temporary folder: " + std::strerror(errno);
        return;
    }
    dir_ = pattern;
    // Apache's workers run as nobody when we are root and read the share
    // pages from here; nothing in it is secret.
    chmod(dir_.c_str(), 0755);
}

// The server goes first, as it may still be writing into the folder. Errors of the removal are
// dropped, so the destructor does not throw.
ServerProcess::~ServerProcess() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

// Empty unless the server is running, so a URL cannot be built from a port that was merely tried.
std::string ServerProcess::base() const {
    return started_ ? "http://127.0.0.1:" + std::to_string(port_) : std::string();
}

std::string ServerProcess::accessLog() const { return Slurp(accessLog_); }

// A server may log a request after the client has had its answer, so this polls until the file
// holds `lines` line ends. When the time runs out it returns what is there, which can be fewer;
// the caller has to check.
std::string ServerProcess::accessLog(size_t lines) const {
    const auto end = std::chrono::steady_clock::now() + kStopLimit;
    std::string log = accessLog();
    while (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) < lines &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = accessLog();
    }
    return log;
}

std::string ServerProcess::errorLog() const { return Slurp(errorLog_); }

// Copies the logs into error_ at once, because the next try removes or truncates them and the
// destructor deletes the folder. StartOnFreePort also searches this text for a port clash, so the
// logs must be part of it.
void ServerProcess::Fail(const std::string& why) {
    started_ = false;
    error_ = why;
    const std::string log = errorLog();
    if (!log.empty()) error_ += "\n--- " + errorLog_.string() + ":\n" + log;
    // Python's error log is stderr.txt itself; without this test its text would appear twice.
    if (errorLog_ != dir_ / "stderr.txt") {
        const std::string err = Slurp(dir_ / "stderr.txt");
        if (!err.empty()) error_ += "\n--- stderr:\n" + err;
    }
}

// Sets error_ when nothing is found and names the first candidate in it, so the list must not be
// empty: for /usr/sbin/apache2 the text begins "apache2 is not installed".
std::string ServerProcess::Program(std::initializer_list<const char*> candidates, const std::string& package) {
    std::string found = Find(candidates);
    if (found.empty())
        error_ = fs::path(*candidates.begin()).filename().string() + " is not installed (scripts/install-deps.sh installs " +
                 package + ")";
    return found;
}

bool ServerProcess::WriteConfig(const std::string& name, const std::string& text) {
    if (Write(dir_ / name, text)) return true;
    error_ = "cannot write " + (dir_ / name).string();
    return false;
}

// True means that the fork worked, not that the program runs: a failed execve shows later as exit
// status 127, which Exited picks up. Linux ties the child's death signal to the thread that
// forked, so the thread that starts a server has to live as long as the server is needed.
bool ServerProcess::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Everything the child needs is made before fork(): between fork and exec
    // only async-signal-safe calls, as the test may have other threads.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Close-on-exec keeps these files out of programs that other threads start meanwhile. O_TRUNC
    // on the two outputs means that each start begins with empty ones, so words of an earlier try
    // are not taken for this one's.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Taken before the fork, so the child can see whether the test had died before the death
    // signal was set up. In that case the signal would not come, and the child leaves by itself.
    const pid_t parent = getpid();
    pid_t pid = -1;
    // If a file could not be opened, pid stays -1 and the start fails below like a failed fork.
    if (in >= 0 && out >= 0 && err >= 0) pid = fork();
    if (pid == 0) {
        // Dies with the test: a crashed test leaves no server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(126);
        // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive execve while
        // the originals go.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // No socket or file of the test may live on in the server (a listening
        // socket the test closed would still take connections).
        if (close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < 1024; ++fd) close(fd);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    for (const int fd : {in, out, err})
        if (fd >= 0) close(fd);
    if (pid < 0) {
        error_ = "cannot start " + argv[0] + ": " + std::strerror(errno);
        return false;
    }
    pid_ = pid;
    exitStatus_ = 0;
    return true;
}

// Also reaps the child, so pid_ must be read before calling this if it is still needed. True as
// well when no process was started.
bool ServerProcess::Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exitStatus_ = status;
    // Once reaped, the number may be given to another process; -1 keeps Stop from signalling that
    // one.
    pid_ = -1;
    return true;
}

// False both when the server ended and when the time ran out; the caller then stops it and
// collects the logs.
bool ServerProcess::WaitUntilListening(const fs::path& pidFile) {
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    // Kept before the loop, as Exited resets pid_.
    const std::string own = std::to_string(pid_);
    while (std::chrono::steady_clock::now() < end) {
        // Asked first in each round, so a server that dies on a bad configuration is reported at
        // once instead of after 30 seconds.
        if (Exited()) return false;
        bool mine = true;
        // Another process may have taken the port between the probe and the server's bind, and it
        // would answer too. The pid file must therefore name our child, which needs a server that
        // stays in the foreground and does not fork itself away. Without a pid file the port alone
        // decides.
        if (!pidFile.empty()) {
            std::string text = Slurp(pidFile);
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            mine = text == own;
        }
        if (mine && Answers(port_) &&
            std::all_of(alsoListens_.begin(), alsoListens_.end(), [](int port) { return Answers(port); }))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// `configure` runs anew for each try, after port_ is set, because the port goes into the
// configuration it writes. It may fill alsoListens_ with further ports to wait for. An empty
// command line from it ends the start, with the error_ it has set.
bool ServerProcess::StartOnFreePort(const std::string& what, const std::function<std::vector<std::string>()>& configure,
                                    const std::vector<std::string>& env, const fs::path& pidFile) {
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        port_ = FreePort();
        alsoListens_.clear();
        std::error_code ec;
        if (!pidFile.empty()) fs::remove(pidFile, ec);
        // An "already in use" left from the last try would make a different failure look like
        // another port clash. stderr.txt needs no removal, as Spawn truncates it.
        if (!errorLog_.empty() && errorLog_ != dir_ / "stderr.txt") fs::remove(errorLog_, ec);
        const std::vector<std::string> argv = configure();
        if (argv.empty() || !Spawn(argv, env)) return false;
        if (WaitUntilListening(pidFile)) {
            started_ = true;
            // Drops the text of earlier tries that lost their port.
            error_.clear();
            return true;
        }
        // Stopped before Fail reads the logs, so they hold what the server wrote while ending.
        Stop();
        Fail(what + " did not start on port " + std::to_string(port_));
        std::string said = error_;
        // Servers differ in the case of these words, so both sides are compared in lower case. A
        // port clash is worth another try; other failures would come back on the next port.
        std::transform(said.begin(), said.end(), said.begin(), [](unsigned char c) { return std::tolower(c); });
        if (said.find("already in use") == std::string::npos && said.find("eaddrinuse") == std::string::npos)
            return false;
    }
    return false;
}

// For a server that binds port 0 itself and prints the port right after `marker`. port_ must be 0
// on entry, as the loop waits for it to change. There is no race for the port here, hence a single
// try and no pid file.
bool ServerProcess::StartOnPrintedPort(const std::string& what, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env, const std::string& marker) {
    if (!Spawn(argv, env)) return false;
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (port_ == 0 && std::chrono::steady_clock::now() < end) {
        const std::string out = Slurp(dir_ / "stdout.txt");
        const size_t at = out.find(marker);
        if (at != std::string::npos) {
            size_t digits = at + marker.size();
            while (digits < out.size() && std::isdigit(static_cast<unsigned char>(out[digits]))) ++digits;
            // The number is whole once something follows it.
            if (digits > at + marker.size() && digits < out.size()) port_ = std::atoi(out.c_str() + at + marker.size());
        }
        // The output is read before this test, so a port that was printed is still used in this
        // round.
        if (port_ == 0 && Exited()) break;
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ > 0 && WaitUntilListening({})) {
        started_ = true;
        return true;
    }
    Stop();
    Fail(what + " did not start: " + Slurp(dir_ / "stdout.txt"));
    return false;
}

// May be called repeatedly, or with nothing started. The test of pid_ is essential: kill with -1
// would signal every process the user may signal, and with 0 the test's own group.
void ServerProcess::Stop() {
    started_ = false;
    if (pid_ <= 0) return;
    // SIGTERM first: Apache's and nginx's main processes then end their workers.
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kStopLimit;
    while (!Exited() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Still running after the limit. SIGKILL cannot be ignored, so the blocking waitpid ends, and
    // it leaves no zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// ---------------------------------------------------------------- Apache

namespace {

// The protected share's page differs by its password form.
std::string SharePage(const std::string& token, bool protectedShare) {
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Shared folder</title></head>\n<body>\n"
        "<input type=\"hidden\" name=\"requesttoken\" value=\"quennet-test\">\n"
        "<input type=\"hidden\" name=\"sharingToken\" value=\"" + token + "\" id=\"sharingToken\">\n"
        "<input type=\"hidden\" name=\"isPublic\" value=\"1\" id=\"isPublic\">\n";
    if (protectedShare)
        page += "<form method=\"post\"><input type=\"password\" name=\"password\" id=\"password\">"
                "<input type=\"submit\" value=\"Submit\"></form>\n";
    return page + "</body></html>\n";
}

// A WebDAV view of `root` at `url` (ending in "/"), behind basic auth when
// `users` (an htpasswd file) is given, with `more` directives.
std::string DavLocation(const std::string& url, const fs::path& root, const fs::path& users,
                        const std::string& more = {}) {
    // Both sides of the Alias end in "/", so that /dav/a.txt becomes root/a.txt; with the slash on
    // the URL alone, the name would be glued to the folder's.
    std::string c = "Alias " + url + " " + Quoted(root.string() + "/") + "\n<Location " + url + ">\n  Dav On\n" + more;
    if (!users.empty())
        c += "  AuthType Basic\n  AuthName \"Shared folder\"\n  AuthBasicProvider file\n"
             "  AuthUserFile " + Quoted(users) + "\n  Require valid-user\n";
    return c + "</Location>\n";
}

// A Nextcloud share's WebDAV endpoint as Nextcloud answers where outgoing
// federation is off: a request without "X-Requested-With: XMLHttpRequest"
// gets 401, whatever credentials it carries (`nobody` lists no user).
std::string NextcloudShareLocation(const std::string& url, const fs::path& root, const fs::path& users,
                                   const fs::path& nobody, const std::string& more = {}) {
    // Apache applies an <If> after the section around it, so without the header the empty user
    // file takes the place of `users`. With the header the <If> does not apply, and `users`
    // decides, or nobody is asked when it is empty.
    return DavLocation(url, root, users,
                       more + "  <If \"%{HTTP:X-Requested-With} != 'XMLHttpRequest'\">\n"
                              "    AuthType Basic\n    AuthName \"Shared folder\"\n    AuthBasicProvider file\n"
                              "    AuthUserFile " + Quoted(nobody) + "\n    Require valid-user\n  </If>\n");
}

// `root` at `url` behind kFolderUser: `kind` is "Basic" or "Digest" (whose
// `users` file is htdigest's), `serve` what the location offers.
std::string PrivateLocation(const std::string& url, const fs::path& root, const std::string& kind,
                            const fs::path& users, const std::string& serve) {
    // `kind` names both the AuthType and its provider directive, as in AuthDigestProvider. The
    // realm must be the one WriteDigestUsers hashes, or no digest would match.
    return "Alias " + url + " " + Quoted(root.string() + "/") + "\n<Location " + url + ">\n" + serve +
           "  AuthType " + kind + "\n  AuthName \"" + kFolderRealm + "\"\n  Auth" + kind + "Provider file\n"
           "  AuthUserFile " + Quoted(users) + "\n  Require valid-user\n</Location>\n";
}

// htdigest's file for kFolderUser (htdigest itself only asks on a terminal):
// "user:realm:MD5(user:realm:password)".
bool WriteDigestUsers(const fs::path& file, std::string& error) {
    const std::string line = std::string(kFolderUser) + ":" + kFolderRealm;
    const fs::path secret = file.string() + ".in";
    std::string output;
    // The text is written without a line end, which would be hashed along with it. With -r openssl
    // prints the digest first, then the file name, so the first 32 characters are MD5's 16 bytes
    // in hex.
    const bool hashed = Write(secret, line + ":" + kFolderPassword) &&
                        RunTool({"/usr/bin/openssl", "dgst", "-md5", "-r", secret.string()}, &output);
    std::error_code ec;
    // Removed before the result is looked at, so the plain password does not stay behind on
    // failure either.
    fs::remove(secret, ec);
    if (!hashed || output.size() < 32) {
        error = "cannot hash the digest password with openssl: " + output;
        return false;
    }
    return Write(file, line + ":" + output.substr(0, 32) + "\n");
}

}  // namespace

ApacheServer::ApacheServer(const fs::path& root) : ServerProcess("apache") {
    if (dir_.empty()) return;
    const std::string apache = Program({"/usr/sbin/apache2", "/usr/sbin/httpd"}, "apache2-bin");
    if (apache.empty()) return;
    // Checked up front because Apache would start all the same and then refuse the requests, which
    // is harder to trace than this message.
    if (geteuid() == 0) {
        const std::string closed = ClosedToOthers(root);
        if (!closed.empty()) {
            error_ = "run as root, apache2 serves as nobody, who cannot read " + closed +
                     ": make the served folder and those above it readable by others (0755)";
            return;
        }
    }
    // Set before the start: Configure writes both paths into apache.conf, and StartOnFreePort
    // clears and reads the error log.
    accessLog_ = dir_ / "access.log";
    errorLog_ = dir_ / "error.log";
    StartOnFreePort("apache2", [&]() -> std::vector<std::string> {
        if (!Configure(root)) return {};
        // -DFOREGROUND keeps the main process the one that was forked, so its pid file matches
        // pid_.
        return {apache, "-f", (dir_ / "apache.conf").string(), "-DFOREGROUND"};
    }, {}, dir_ / "apache.pid");
    // Needs a running server, as the property is set over HTTP.
    if (started_) HideTheDownload();
}

// A dead property, as Nextcloud's own is to its clients: set by PROPPATCH.
void ApacheServer::HideTheDownload() {
    const std::string curl = Program({"/usr/bin/curl"}, "curl");
    if (curl.empty()) return;
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propertyupdate xmlns:D=\"DAV:\" "
        "xmlns:nc=\"http://nextcloud.org/ns\"><D:set><D:prop><nc:hide-download>true</nc:hide-download></D:prop>"
        "</D:set></D:propertyupdate>\n";
    std::string output;
    // curl discards the body and prints the status code alone, so the output is exactly "207"
    // (Multi-Status) on success; an error message of curl makes it differ. The X-Requested-With
    // header is needed to get past the 401 of NextcloudShareLocation.
    if (!RunTool({curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PROPPATCH", "-H",
                  "X-Requested-With: XMLHttpRequest", "-H", "Content-Type: application/xml", "--data-binary", body,
                  base() + "/nextcloud/public.php/dav/files/" + kHiddenToken + "/"},
                 &output) ||
        output != "207") {
        // A server without the property would mislead the tests that need it, so the whole start
        // is turned into a failure.
        Stop();
        Fail("cannot set nc:hide-download on the hidden share: " + output);
    }
}

// Runs again on each try over the files of the one before, so each step must cope with files that
// already exist.
bool ApacheServer::Configure(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(dir_ / "htdocs", ec);
    fs::create_directories(dir_ / "pages", ec);
    const std::string htpasswd = Program({"/usr/bin/htpasswd"}, "apache2-utils");
    if (htpasswd.empty()) return false;
    // One password file a scheme: Nextcloud's new endpoint takes the user
    // "anonymous", its old one the token, ownCloud's "public".
    const fs::path ncFiles = dir_ / "nextcloud-files.htpasswd";
    const fs::path ncWebdav = dir_ / "nextcloud-webdav.htpasswd";
    const fs::path ocFiles = dir_ / "owncloud-files.htpasswd";
    const fs::path folderUsers = dir_ / "private.htpasswd";
    const fs::path digestUsers = dir_ / "private.htdigest";
    const struct {
        fs::path file;
        const char* user;
        const char* password;
    } users[] = {{ncFiles, "anonymous", kSharePassword},
                 {ncWebdav, kShareToken, ""},
                 {ncWebdav, kProtectedToken, kSharePassword},
                 {ocFiles, "public", kSharePassword},
                 {folderUsers, kFolderUser, kFolderPassword}};
    for (const auto& u : users) {
        // -b takes the password from the command line, as there is no terminal to ask on.
        std::vector<std::string> argv{htpasswd, "-b"};
        // -c creates the file and would empty an existing one. nextcloud-webdav.htpasswd has two
        // users: the first call creates it, the second must add to it. On a later try the entries
        // are updated in place.
        if (!fs::exists(u.file, ec)) argv.push_back("-c");
        argv.insert(argv.end(), {u.file.string(), u.user, u.password});
        std::string output;
        if (!RunTool(argv, &output)) {
            error_ = "htpasswd failed for " + std::string(u.user) + ": " + output;
            return false;
        }
    }
    if (!WriteDigestUsers(digestUsers, error_)) return false;
    // The hidden share's folder and the lock database: Apache (nobody, when run
    // as root) writes the share's dead properties into them.
    const fs::path hidden = dir_ / "hidden-share";
    // A folder of its own, so that setting the property writes nothing into the folder under test.
    fs::create_directories(hidden, ec);
    if (!Write(hidden / kHiddenFile, "not for you\n")) {
        error_ = "cannot write the hidden share in " + hidden.string();
        return false;
    }
    fs::create_directories(dir_ / "locks", ec);
    fs::permissions(dir_ / "locks", fs::perms::all, ec);
    fs::permissions(hidden, fs::perms::all, ec);
    fs::permissions(hidden / kHiddenFile, fs::perms(0644), ec);
    // The file has to exist though it lists nobody: Apache must be able to open it to answer 401
    // rather than a server error.
    const fs::path noUsers = dir_ / "nobody.htpasswd";
    if (!Write(noUsers, "")) {
        error_ = "cannot write " + noUsers.string();
        return false;
    }
    // Compared by content; the page with the password form goes to kProtectedToken, and the
    // AliasMatch lines below map the share links to these files.
    for (const char* token : {kShareToken, kProtectedToken})
        if (!Write(dir_ / "pages" / (std::string(token) + ".html"), SharePage(token, std::strcmp(token, kProtectedToken) == 0))) {
            error_ = "cannot write the share pages in " + dir_.string();
            return false;
        }

    const std::string m = "/usr/lib/apache2/modules/";
    std::string c;
    c += "ServerRoot " + Quoted(dir_) + "\nServerName 127.0.0.1\n";
    c += "Listen 127.0.0.1:" + std::to_string(port_) + "\n";
    // The pid file must be the path the constructor gives to StartOnFreePort, or the start would
    // wait in vain.
    c += "PidFile " + Quoted(dir_ / "apache.pid") + "\nDefaultRuntimeDir " + Quoted(dir_) + "\n";
    c += "ErrorLog " + Quoted(errorLog_) + "\nLogLevel warn\n";
    for (const char* mod : {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file", "auth_basic",
                            "auth_digest", "alias", "dav", "dav_fs", "autoindex", "dir", "mime"})
        c += "LoadModule " + std::string(mod) + "_module " + m + "mod_" + mod + ".so\n";
    // Apache will not serve as root; when run as root its workers are nobody.
    if (geteuid() == 0) c += "User nobody\nGroup nogroup\n";
    // One process with 32 threads; MaxRequestWorkers may not exceed ServerLimit times
    // ThreadsPerChild, here 1 * 32.
    c += "StartServers 1\nServerLimit 1\nThreadsPerChild 32\nMaxRequestWorkers 32\n"
         "MinSpareThreads 1\nMaxSpareThreads 64\nTimeout 30\n";
    // mod_mime looks for a types file below ServerRoot by default, where there is none; /dev/null
    // stands in as an empty list.
    c += "TypesConfig " + std::string(fs::exists("/etc/mime.types", ec) ? "/etc/mime.types" : "/dev/null") + "\n";
    c += "AddType text/html .html\n";
    c += "LogFormat \"%h:%{remote}p \\\"%r\\\" %>s %b\" quennet\nCustomLog " + Quoted(accessLog_) + " quennet\n";
    c += "DocumentRoot " + Quoted(dir_ / "htdocs") + "\n";
    // The base for the locations below: open unless they ask for a user. AllowOverride None keeps
    // a .htaccess in the served folder from changing the answers.
    c += "<Directory />\n  Options None\n  AllowOverride None\n  Require all granted\n</Directory>\n";
    // PROPPATCH checks the locks (the hidden share's property is set so).
    c += "DavLockDB " + Quoted(dir_ / "locks" / "dav") + "\n";

    c += DavLocation("/dav/", root, {});
    // The same folder, but here a PROPFIND with "Depth: infinity" is answered; mod_dav refuses it
    // by default, as /dav/ does.
    c += DavLocation("/dav-tree/", root, {}, "  DavDepthInfinity On\n");
    c += "Alias /index/ " + Quoted(root.string() + "/") +
         "\n<Location /index/>\n  Options Indexes\n  IndexOptions FancyIndexing HTMLTable Charset=UTF-8\n</Location>\n";
    // Apache's core sends Content-MD5 of the files it serves itself only where asked to.
    c += "Alias /digest/ " + Quoted(root.string() + "/") +
         "\n<Location /digest/>\n  Options Indexes\n  ContentDigest On\n</Location>\n";
    // Without FancyIndexing the listing is a bare list of links, with no sizes or dates.
    c += "Alias /plain/ " + Quoted(root.string() + "/") +
         "\n<Location /plain/>\n  Options Indexes\n  IndexOptions -FancyIndexing Charset=UTF-8\n</Location>\n";
    c += PrivateLocation("/private-basic/", root, "Basic", folderUsers, "  Dav On\n");
    c += PrivateLocation("/private-digest/", root, "Digest", digestUsers, "  Dav On\n");
    c += PrivateLocation("/private-index/", root, "Basic", folderUsers,
                         "  Options Indexes\n  IndexOptions FancyIndexing HTMLTable Charset=UTF-8\n");

    // WebDAV over the whole of both emulated servers, so that a path no share
    // has answers PROPFIND with 404 (as they do) rather than 405.
    c += "<Location /nextcloud/>\n  Dav On\n</Location>\n<Location /owncloud/>\n  Dav On\n</Location>\n";
    const std::string open = kShareToken, closed = kProtectedToken;
    // The open share asks for no user but still wants the header; the protected one checks
    // "anonymous" against ncFiles.
    c += NextcloudShareLocation("/nextcloud/public.php/dav/files/" + open + "/", root, {}, noUsers);
    c += NextcloudShareLocation("/nextcloud/public.php/dav/files/" + closed + "/", root, ncFiles, noUsers);
    // One URL for both shares: the token comes as the user name, so ncWebdav holds both tokens.
    c += NextcloudShareLocation("/nextcloud/public.php/webdav/", root, ncWebdav, noUsers);
    c += DavLocation("/owncloud/remote.php/dav/public-files/" + open + "/", root, {});
    c += DavLocation("/owncloud/remote.php/dav/public-files/" + closed + "/", root, ocFiles);
    // Listing works here while GET is denied, which makes this the share whose files can be seen
    // but not fetched.
    c += NextcloudShareLocation("/nextcloud/public.php/dav/files/" + std::string(kHiddenToken) + "/", hidden, {},
                                noUsers, "  <LimitExcept PROPFIND PROPPATCH OPTIONS>\n    Require all denied\n  </LimitExcept>\n");
    // Matches the link with or without index.php and a final slash, such as /nextcloud/s/TOKEN and
    // /owncloud/index.php/s/TOKEN/. The token goes into a regular expression as it is, so it must
    // hold no special characters.
    for (const std::string& token : {open, closed})
        c += "AliasMatch \"^/(nextcloud|owncloud)/(index\\.php/)?s/" + token + "/?$\" " +
             Quoted(dir_ / "pages" / (token + ".html")) + "\n";

    return WriteConfig("apache.conf", c);
}

// ---------------------------------------------------------------- nginx

NginxServer::NginxServer(const fs::path& root) : ServerProcess("nginx") {
    if (dir_.empty()) return;
    const std::string nginx = Program({"/usr/sbin/nginx"}, "nginx");
    if (nginx.empty() ||
        Program({"/usr/lib/nginx/modules/ngx_http_dav_ext_module.so"}, "libnginx-mod-http-dav-ext").empty())
        return;
    // Made once, ahead of the tries, as it does not depend on the port.
    error_ = MakeTestCertificate(dir_, false);
    if (!error_.empty()) return;
    accessLog_ = dir_ / "access.log";
    errorLog_ = dir_ / "error.log";
    StartOnFreePort("nginx", [&]() -> std::vector<std::string> {
        // FreePort has let port_ go again, so it could draw the same number a second time.
        do httpsPort_ = FreePort();
        while (httpsPort_ == port_);
        // Set here because StartOnFreePort empties the list before each call; the server counts as
        // started once this port answers too.
        alsoListens_ = {httpsPort_};
        if (!Configure(root)) return {};
        // -e sends messages from before the configuration is read to the same log, and "daemon
        // off;" keeps the forked process as nginx's main one, as the pid file check needs.
        return {nginx, "-p", dir_.string() + "/", "-c", (dir_ / "nginx.conf").string(), "-e", errorLog_.string(),
                "-g", "daemon off;"};
    }, {}, dir_ / "nginx.pid");
}

std::string NginxServer::httpsBase() const {
    return started_ ? "https://127.0.0.1:" + std::to_string(httpsPort_) : std::string();
}

bool NginxServer::Configure(const fs::path& root) {
    std::error_code ec;
    // nginx makes the temp folders named below, but not their parent.
    fs::create_directories(dir_ / "temp", ec);
    const fs::path users = dir_ / "private.htpasswd";
    std::string output;
    // -m picks Apache's MD5 format, which nginx checks itself without relying on the system's
    // crypt().
    if (!RunTool({"/usr/bin/htpasswd", "-b", "-c", "-m", users.string(), kFolderUser, kFolderPassword}, &output)) {
        error_ = "htpasswd (apache2-utils) failed: " + output;
        return false;
    }
    const std::string r = Quoted(root.string() + "/");
    std::string c;
    // load_module has to stand ahead of the events and http blocks, or nginx rejects it.
    c += "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n";
    // Workers run as nobody otherwise, who may not read the test's folders.
    if (geteuid() == 0) c += "user root root;\n";
    c += "worker_processes 1;\npid " + Quoted(dir_ / "nginx.pid") + ";\n";
    c += "error_log " + Quoted(errorLog_) + " info;\n";
    c += "events { worker_connections 256; }\nhttp {\n";
    if (fs::exists("/etc/nginx/mime.types", ec)) c += "  include /etc/nginx/mime.types;\n";
    c += "  default_type application/octet-stream;\n";
    // $connection numbers the connections and $ssl_session_reused is "r" for a resumed TLS
    // session, so a test can see from the log whether either was reused.
    c += "  log_format quennet '$remote_addr \"$request\" $status $body_bytes_sent $connection $ssl_session_reused';\n";
    c += "  access_log " + Quoted(accessLog_) + " quennet;\n";
    // The defaults are below /var/lib/nginx, which a normal user cannot write.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += "  " + std::string(t) + "_temp_path " + Quoted(dir_ / "temp" / t) + ";\n";
    c += "  ssl_certificate " + Quoted(dir_ / "cert.pem") + ";\n  ssl_certificate_key " + Quoted(dir_ / "key.pem") +
         ";\n  ssl_session_cache shared:quennet:1m;\n  ssl_session_tickets on;\n";
    // One server block listens on both ports, so the locations below are the same over http and
    // https.
    c += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    listen 127.0.0.1:" +
         std::to_string(httpsPort_) + " ssl;\n";
    // PROPFIND comes from the loaded module; nginx's own WebDAV module does not offer it.
    c += "    location /dav/ { alias " + r + "; dav_ext_methods PROPFIND OPTIONS; }\n";
    c += "    location /private/ { alias " + r + "; dav_ext_methods PROPFIND OPTIONS; auth_basic \"" + kFolderRealm +
         "\"; auth_basic_user_file " + Quoted(users) + "; }\n";
    c += "    location /html/ { alias " + r + "; autoindex on; }\n";
    // Larger sizes are rounded to units such as K and M here, so the listing does not give the
    // exact length that /html/ does.
    c += "    location /html-rounded/ { alias " + r + "; autoindex on; autoindex_exact_size off; }\n";
    c += "    location /xml/ { alias " + r + "; autoindex on; autoindex_format xml; }\n";
    c += "    location /json/ { alias " + r + "; autoindex on; autoindex_format json; }\n";
    c += "  }\n}\n";
    return WriteConfig("nginx.conf", c);
}

// ---------------------------------------------------------------- python3

PythonHttpServer::PythonHttpServer(const fs::path& root) : ServerProcess("python") {
    if (dir_.empty()) return;
    // Debian's python3 first: a python3 earlier on PATH may be another build.
    const std::string python = Program({"/usr/bin/python3", "/usr/local/bin/python3"}, "python3");
    if (python.empty()) return;
    // http.server writes its request log to standard error, so both logs are the file Spawn
    // redirects that to. PYTHONUNBUFFERED is needed because standard output is a file here: the
    // line with the port would otherwise stay in Python's buffer and the start would time out.
    accessLog_ = dir_ / "stderr.txt";
    errorLog_ = dir_ / "stderr.txt";
    // It binds port 0 and prints "Serving HTTP on 127.0.0.1 port N (...".
    StartOnPrintedPort("python3 -m http.server",
                       {python, "-m", "http.server", "--bind", "127.0.0.1", "--directory", root.string(), "0"},
                       {"PYTHONUNBUFFERED=1", "PYTHONUTF8=1"}, " port ");
}

}  // namespace quennet::test
