/*
 * Runs and measures the processes behind the benchmarks: children are forked, timed on a steady
 * clock and collected with wait4, while servers on loopback are awaited until they can be used. A
 * server's start must succeed before its base address is read; Stop, also reached through the
 * destructor, ends and reaps it. Other helpers write files of a given size, sort samples into
 * statistics and read listings, from which the folders of a share are walked. Child, file and
 * server failures come back as a false, zero or empty result, so callers have to test it.
 */
#include "EngineHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ServiceAddress.h"
#include "UrlDownload.h"
#include "Utf8.h"

namespace fs = std::filesystem;

namespace quennet {
namespace bench {
namespace {

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// The pointers lead into the strings of `args`, so that vector has to outlive the result
// unchanged. The exec calls need the null pointer at the end. Callers build this before fork,
// which leaves the child little to do before exec.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Binds to port 0, which lets the kernel pick a free port, and reads the choice back with
// getsockname. The socket is closed again so that a server can bind the port. Gives -1 when either
// call fails.
int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// True when a listener completes a connection; nothing is sent over it.
bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

}  // namespace

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// RUSAGE_SELF leaves child processes out; their time comes from wait4 in RunChild.
CpuTimes SelfCpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return {Seconds(u.ru_utime), Seconds(u.ru_stime)};
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Linux gives ru_maxrss in kilobytes. It is a high-water mark, so it does not fall when memory is
// freed.
long SelfMaxRssKb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Scans the status text for its VmRSS line: "VmRSS:  5120 kB" gives 5120, as the blank in the
// format matches any run of white space. Gives 0 when the file cannot be opened or has no such
// line.
long ResidentKb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// Polls for the child's end instead of blocking, so that the time limit can be applied in the same
// loop. When fork or wait4 fails, the result keeps its defaults: not ok, exit code -1.
ChildRun RunChild(const std::vector<std::string>& args, const std::string& stdoutPath, double timeoutSeconds,
                  bool keepStderr) {
    ChildRun run;
    std::vector<char*> argv = Argv(args);
    // A new file, not a truncated one: ext4 flushes a truncated and rewritten file on close.
    if (stdoutPath != "/dev/null") std::remove(stdoutPath.c_str());
    const double start = NowSeconds();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) ::dup2(out, 1);
        if (!keepStderr) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
        }
        ::execvp(argv[0], argv.data());
        // Reached only when exec failed. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, whose text would otherwise be written twice. 127 is the shell's
        // status for a command not found.
        _exit(127);
    }
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    bool killed = false;
    for (;;) {
        // 0 while the child runs; its pid once it has ended, which also reaps it and fills
        // `usage`.
        const pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        if (r < 0) return run;
        // The signal is sent once, and the loop goes on until wait4 has collected the killed
        // child, so no zombie stays and its usage is still reported.
        if (!killed && NowSeconds() - start > timeoutSeconds) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    run.wall = NowSeconds() - start;
    run.cpu = {Seconds(usage.ru_utime), Seconds(usage.ru_stime)};
    run.maxRssKb = usage.ru_maxrss;
    // A child ended by a signal has no exit status and gets -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = !killed && run.exitCode == 0;
    return run;
}

// Port 0 leaves the choice of port to the server, so its address has to be read from what it
// prints: its standard output is a pipe, read here until the resid line is complete.
bool ServerProcess::StartShareServer(const std::string& exe, const std::string& root,
                                     const std::vector<std::string>& extra) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::vector<std::string> args = {exe, "--root", root, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv = Argv(args);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, so the child's is the one left and read returns 0
    // if the server ends early, instead of waiting for text that cannot come.
    if (pid_ < 0) {
        ::close(fds[0]);
        return false;
    }
    // The address lines come in one write with the commands after them; the
    // pipe is closed by us afterwards, and the server never writes again.
    std::string text;
    char buffer[512];
    const double deadline = NowSeconds() + 30;
    // Gives the rest of the labelled line only once its newline has arrived: "\nresid: ab" still
    // counts as absent, "\nresid: ab\n" gives "ab". This keeps a value split over two reads from
    // being cut short.
    auto lineAfter = [&text](const char* label) -> std::string {
        const size_t at = text.find(label);
        if (at == std::string::npos) return {};
        const size_t from = at + std::strlen(label), end = text.find('\n', from);
        return end == std::string::npos ? std::string() : text.substr(from, end - from);
    };
    while (lineAfter("\nresid: ").empty()) {
        if (NowSeconds() > deadline) break;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    base_ = lineAfter("base address: ");
    topResid_ = lineAfter("\nresid: ");
    // Stop ends the child, so a failed start leaves no process behind.
    if (base_.empty() || topResid_.empty()) {
        Stop();
        return false;
    }
    return true;
}

// "daemon off" keeps nginx in the foreground, so pid_ is the process Stop has to signal. Its pid
// file, logs and temporary paths all lie below `work`, which must exist already, since the stream
// creates the configuration file but no directory.
bool ServerProcess::StartNginx(const std::string& root, const std::string& work) {
    const int port = FreeLoopbackPort();
    if (port <= 0) return false;
    const std::string conf = work + "/nginx.conf";
    std::ofstream(conf) << "daemon off;\n"
                           "user root;\n"
                           "worker_processes 1;\n"
                           "pid " << work << "/nginx.pid;\n"
                           "error_log " << work << "/error.log;\n"
                           "events { worker_connections 256; }\n"
                           "http {\n"
                           "  access_log off;\n"
                           "  sendfile on;\n"
                           "  default_type application/octet-stream;\n"
                           "  client_body_temp_path " << work << "/body;\n"
                           "  proxy_temp_path " << work << "/proxy;\n"
                           "  fastcgi_temp_path " << work << "/fastcgi;\n"
                           "  uwsgi_temp_path " << work << "/uwsgi;\n"
                           "  scgi_temp_path " << work << "/scgi;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:" << port << ";\n"
                           "    root " << root << ";\n"
                           "  }\n"
                           "}\n";
    std::vector<std::string> args = {"nginx", "-p", work, "-c", conf, "-e", work + "/error.log"};
    std::vector<char*> argv = Argv(args);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid_ < 0) return false;
    const double deadline = NowSeconds() + 10;
    // This server announces nothing, so a connection is tried every 20 ms for up to 10 seconds. A
    // child that ends meanwhile, with 127 when nginx is not installed, is noticed by waitpid and
    // ends the wait early.
    while (!Accepts(port)) {
        int status = 0;
        if (NowSeconds() > deadline || ::waitpid(pid_, &status, WNOHANG) == pid_) {
            // After the deadline the child may still run and must be ended. One that waitpid has
            // collected is only forgotten, as its pid may since belong to another process.
            if (NowSeconds() > deadline) Stop();
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    base_ = "http://127.0.0.1:" + std::to_string(port);
    return true;
}

// The guard lets the destructor follow an explicit Stop, and it matters for -1: kill would take
// that as every process it may signal. SIGTERM is given 500 waits of 10 ms, about 5 seconds,
// before SIGKILL.
void ServerProcess::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only a child still running gives 0 here. One collected in the loop gives -1, so no second
    // signal goes to its old pid.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

// mkdtemp writes the chosen name over the X's, hence the writable, null-terminated copy. It
// creates the directory for its owner alone, which the chmod then widens. Empty on failure.
std::string MakeTempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return {};
    ::chmod(buffer.data(), 0755);  // nginx's worker reads below it
    return buffer.data();
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

// A file is kept when its size matches; its content is not compared. Parts that share a directory
// thus write the files once.
bool EnsureTwoBigFiles(const std::string& dir, uint64_t bytes) {
    std::filesystem::create_directories(dir);
    for (const char* name : {"big1.bin", "big2.bin"}) {
        const std::string path = dir + "/" + name;
        if (FileSize(path) != bytes && !WriteFileOfSize(path, bytes)) return false;
    }
    return true;
}

bool WriteFileOfSize(const std::string& path, uint64_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::vector<unsigned char> block(1 << 20);
    // Byte i is i * 31 + 7 cut to 8 bits: 7, 38, 69 and so on, repeating after 256 bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 31 + 7);
    bool ok = true;
    for (uint64_t left = bytes; left > 0 && ok;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        ok = std::fwrite(block.data(), 1, n, f) == n;
        left -= n;
    }
    // fclose comes first so that the file is closed after a failed write too. It also flushes the
    // last buffer, so a full disk may show only here.
    return std::fclose(f) == 0 && ok;
}

bool TouchFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    // On error file_size returns the largest value, not 0, so the error code decides.
    return ec ? 0 : size;
}

uint64_t FreeBytes(const std::string& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return 0;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000.
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

// Sorts its own copy. An even count averages the middle pair: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
// NAN when empty.
double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    // For p = 50 and five values, ceil(2.5) = 3 picks the third smallest. p = 0 gives rank 0,
    // which the clamp raises to 1, the minimum; p = 100 gives the maximum.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

// A file that does not load and a listing without items both give an empty vector. pugixml's null
// nodes make the chain work without checks: a missing Items has no children, and a missing field
// reads as empty text.
std::vector<ListedItem> ReadListing(const std::string& xmlFile) {
    std::vector<ListedItem> items;
    pugi::xml_document doc;
    if (!doc.load_file(xmlFile.c_str())) return items;
    for (pugi::xml_node item : doc.document_element().child("Items").children()) {
        items.push_back({item.name(), item.child_value("ResourceID"), item.child_value("RelationshipName")});
    }
    return items;
}

std::string ItemsUrl(const std::string& base, const std::string& resid) {
    return Utf16ToUtf8(ItemsAddress(Utf8ToUtf16(base), Utf8ToUtf16(resid)));
}

// A queue makes the walk breadth first: a top folder holding A and B, with C inside A, gives top,
// A, B, C. Each folder is recorded before its listing is fetched, so one whose download fails
// stays in the result, without its subfolders.
std::vector<std::string> CollectFolderResids(const std::string& base, const std::string& topResid,
                                             const std::string& scratchFile) {
    std::vector<std::string> folders;
    std::deque<std::string> queue = {topResid};
    while (!queue.empty()) {
        const std::string resid = queue.front();
        queue.pop_front();
        folders.push_back(resid);
        if (!DownloadUrlToFile(ItemsUrl(base, resid), scratchFile).ok) continue;
        for (const ListedItem& item : ReadListing(scratchFile))
            if (item.kind == "Folder") queue.push_back(item.resid);
    }
    return folders;
}

}  // namespace bench
}  // namespace quennet
