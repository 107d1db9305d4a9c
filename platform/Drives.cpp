#include "Drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace quennet {
namespace {

// f_type of statfs, as the kernel's file systems set it.
constexpr unsigned long kMsdosMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011bab0;
constexpr unsigned long kNtfsMagic = 0x5346544e;   // the old ntfs driver
constexpr unsigned long kNtfs3Magic = 0x7366746e;  // ntfs3
constexpr unsigned long kFuseMagic = 0x65735546;   // every FUSE mount, fuseblk too

// The path itself, or its nearest parent that exists: where a folder still
// to be made would be made.
std::string ExistingPart(std::string path) {
    if (path.empty()) path = ".";
    struct stat facts {};
    while (::stat(path.c_str(), &facts) != 0) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return ".";
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return path;
}

// The type /proc/self/mountinfo gives the mount of device `device`
// ("fuseblk", "fuse.fusefat"); empty when it is not there.
std::string MountTypeOf(dev_t device) {
    const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device)) + " ";
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE ..."
        size_t at = line.find(' ');
        at = at == std::string::npos ? at : line.find(' ', at + 1);
        if (at == std::string::npos || line.compare(at + 1, id.size(), id) != 0) continue;
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        return line.substr(dash + 3, line.find(' ', dash + 3) - dash - 3);
    }
    return std::string();
}

// A FUSE mount says what it is only in its type. fuseblk is a FUSE driver
// of a block device: in practice ntfs-3g or exfat-fuse, whose names follow
// the same rules, so it counts as NTFS.
DriveKind FuseKind(const std::string& type) {
    if (type == "fuseblk") return DriveKind::kNtfs;
    if (type == "fuse.fusefat") return DriveKind::kFat;
    if (type == "fuse.exfat" || type == "fuse.exfat-fuse") return DriveKind::kExfat;
    if (type == "fuse.ntfs-3g" || type == "fuse.lowntfs-3g" || type == "fuse.ntfs") return DriveKind::kNtfs;
    return DriveKind::kOrdinary;
}

}  // namespace

DriveKind DriveKindOf(const std::string& path) {
    const std::string there = ExistingPart(path);
    struct statfs facts {};
    if (::statfs(there.c_str(), &facts) != 0) return DriveKind::kOrdinary;
    switch (static_cast<unsigned long>(facts.f_type) & 0xffffffffUL) {
        case kMsdosMagic: return DriveKind::kFat;
        case kExfatMagic: return DriveKind::kExfat;
        case kNtfsMagic:
        case kNtfs3Magic: return DriveKind::kNtfs;
        case kFuseMagic: {
            struct stat node {};
            return ::stat(there.c_str(), &node) == 0 ? FuseKind(MountTypeOf(node.st_dev)) : DriveKind::kOrdinary;
        }
        default: return DriveKind::kOrdinary;
    }
}

const char* DriveKindName(DriveKind kind) {
    switch (kind) {
        case DriveKind::kFat: return "FAT";
        case DriveKind::kExfat: return "exFAT";
        case DriveKind::kNtfs: return "NTFS";
        case DriveKind::kOrdinary: break;
    }
    return "";
}

bool FreeSpaceOf(const std::string& path, uint64_t& bytes) {
    struct statvfs facts {};
    if (::statvfs(ExistingPart(path).c_str(), &facts) != 0) return false;
    bytes = static_cast<uint64_t>(facts.f_bavail) * static_cast<uint64_t>(facts.f_frsize);
    return true;
}

bool NamesInFolder(int dirFd, std::vector<std::string>& names) {
    // A descriptor of its own: closedir closes it, and the reading starts at the beginning.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    names.clear();
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace quennet
