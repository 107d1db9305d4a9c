// What the engine benchmarks share: child processes measured by wait4 (the
// curl program, quennet-cli, the servers), the share server and nginx on
// 127.0.0.1, generated trees in a temporary directory, and small statistics.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quennet {
namespace bench {

double NowSeconds();  // steady clock

struct CpuTimes {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};
// This process, all its threads included (ended threads too).
CpuTimes SelfCpu();
// The calling thread's CPU time, seconds.
double ThreadCpuSeconds();

struct ChildRun {
    bool ok = false;      // exited with status 0
    int exitCode = -1;
    double wall = 0;      // fork to wait4, seconds
    CpuTimes cpu;         // the child's own, from wait4
    long maxRssKb = 0;    // the child's peak resident set (VmHWM)
};
// Runs argv[0] (looked up in PATH) to its end, stdout to `stdoutPath`,
// stderr to /dev/null unless `keepStderr`. Killed after `timeoutSeconds`.
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& stdoutPath = "/dev/null",
                  double timeoutSeconds = 600, bool keepStderr = false);

// A server child process on 127.0.0.1, ended (SIGTERM, then waited for) by Stop or the destructor.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // quennet-share-server --root DIR --port 0; reads its base address and resid lines.
    bool StartShareServer(const std::string& exe, const std::string& root, const std::vector<std::string>& extra = {});
    // nginx serving `root` as static files, with `work` for its own files.
    bool StartNginx(const std::string& root, const std::string& work);
    void Stop();

    const std::string& base() const { return base_; }          // "http://127.0.0.1:PORT"
    const std::string& topResid() const { return topResid_; }  // share server only

private:
    pid_t pid_ = -1;
    std::string base_;
    std::string topResid_;
};

// A fresh directory below the system's temporary directory.
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& path);
// Writes `bytes` bytes of a non-zero pattern (so the file is not sparse).
bool WriteFileOfSize(const std::string& path, uint64_t bytes);
bool TouchFile(const std::string& path);
uint64_t FileSize(const std::string& path);  // 0 when missing
// big1.bin and big2.bin of `bytes` each in `dir`, written unless already there.
bool EnsureTwoBigFiles(const std::string& dir, uint64_t bytes);
// Free bytes on the file system holding `path`.
uint64_t FreeBytes(const std::string& path);
// Peak resident set of this process so far (VmHWM), kB.
long SelfMaxRssKb();
// Resident set of this process now (VmRSS), kB.
long ResidentKb();

double Median(std::vector<double> values);
// p in [0, 100], nearest rank.
double Percentile(std::vector<double> values, double p);

// The resids of every folder of a share, top first (breadth first), read
// from the listings themselves with pugixml.
std::vector<std::string> CollectFolderResids(const std::string& base, const std::string& topResid,
                                             const std::string& scratchFile);
// The items of one listing: (kind, resid, name) for every child of Items.
struct ListedItem {
    std::string kind;
    std::string resid;
    std::string name;
};
std::vector<ListedItem> ReadListing(const std::string& xmlFile);
// The address the engine requests for a resid (ItemsAddress), in UTF-8.
std::string ItemsUrl(const std::string& base, const std::string& resid);

}  // namespace bench
}  // namespace quennet
