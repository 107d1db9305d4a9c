/*
 * Thin wrappers over POSIX and the standard library for directories, time and private files, plus
 * the choice of work and download folders from the environment. They keep no state between calls,
 * and a failure shows as false or an empty string.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>


namespace quennet {

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateOneDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat does not follow a link, so a dangling one counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The count wraps after about 49.7 days. Unsigned subtraction still gives the time passed:
    // from 4294967290 to 5 is 11 ms.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SleepMilliseconds(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string TemporaryDirectory() {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::temp_directory_path(ec);
    return ec ? std::string() : p.string();
}

std::string PrivateWorkDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && DirectoryExists(runtime)) return runtime;
    const std::string temp = TemporaryDirectory();
    return temp.empty() ? std::string(".") : temp;
}

std::string CreatePrivateFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::string path = dir + "/" + prefix + "XXXXXX" + suffix;
    // mkstemps creates the file exclusively, readable and writable by its owner only.
    const int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return std::string();
    ::close(fd);
    // The empty file stays on disk to hold the name, and removing it is left to the caller.
    return path;
}

}  // namespace quennet

namespace quennet {

std::string UserDownloadsFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == 0) return std::string();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirsFile =
        (config != nullptr && *config != 0 ? std::string(config) : std::string(home) + "/.config") + "/user-dirs.dirs";
    std::ifstream in(dirsFile);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=\"";
        // An empty line fails the comparison first, so back() is not reached for it. A line that
        // is just the key gives the length npos and thus an empty value, which is passed over
        // below.
        if (line.compare(0, key.size(), key) != 0 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // With HOME as /home/ann, "$HOME/Load" becomes /home/ann/Load.
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return std::string(home) + "/Downloads";
}

}  // namespace quennet
