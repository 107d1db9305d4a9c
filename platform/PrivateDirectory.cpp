#include "PrivateDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "FileSystem.h"

namespace quennet {

bool IsPrivateDirectory(const std::string& path) {
    struct stat info {};
    if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string UserPrivateDirectory(const char* runtimeDir, const std::string& fallbackParent) {
    if (runtimeDir != nullptr && IsPrivateDirectory(runtimeDir)) return runtimeDir;
    if (fallbackParent.empty() || fallbackParent[0] != '/') return std::string();
    const std::string own = fallbackParent + "/quennet-" + std::to_string(::getuid());
    // Made by us or found: either way it must be ours and closed to others,
    // or someone else could have put it there first.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return IsPrivateDirectory(own) ? own : std::string();
}

std::string UserPrivateDirectory() { return UserPrivateDirectory(std::getenv("XDG_RUNTIME_DIR"), TemporaryDirectory()); }

}  // namespace quennet
