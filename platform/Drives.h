// What kind of drive a folder is on, as far as the names and sizes of its
// files go, and how much room it has left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quennet {

// The file systems of Windows refuse characters Linux allows (" * : < > ? \ |
// and control characters) and names that end in a dot or a blank; their
// names ignore letter case. FAT keeps a file's size in 32 bits.
enum class DriveKind : uint8_t {
    kOrdinary,  // anything else: names as Linux takes them
    kFat,       // vfat, msdos, fusefat
    kExfat,     // exfat, exfat-fuse mounted as such
    kNtfs,      // ntfs, ntfs3, and every fuseblk mount (ntfs-3g, but also exfat-fuse:
                // statfs tells them apart from no other FUSE file system, nor the mount type)
};

// True for the kinds that take Windows' names.
inline bool TakesWindowsNames(DriveKind kind) { return kind != DriveKind::kOrdinary; }

// The kind of the file system that holds `path`, or that would hold it once
// made: a missing folder is judged by its nearest existing parent.
DriveKind DriveKindOf(const std::string& path);

// "FAT", "exFAT", "NTFS" or "" for an ordinary drive.
const char* DriveKindName(DriveKind kind);

// The bytes an unprivileged program may still write there (statvfs:
// f_bavail * f_frsize), judged as DriveKindOf does; false when it cannot be told.
bool FreeSpaceOf(const std::string& path, uint64_t& bytes);

// The names in the open folder `dirFd` ("." and ".." left out); false when
// it cannot be read.
bool NamesInFolder(int dirFd, std::vector<std::string>& names);

}  // namespace quennet
