// Files, directories and time, as the engine needs them. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {

bool DirectoryExists(const std::string& path);
// Creates one directory (its parent must exist); true when it was created.
bool CreateOneDirectory(const std::string& path);
// True when a file, directory or anything else of exactly that name exists.
bool PathExists(const std::string& path);
// Moves a file to a new name in the same file system, never replacing an
// existing file: fails when `to` exists.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Milliseconds since an arbitrary start, 32 bits, wrapping.
uint32_t TickCount();
void SleepMilliseconds(uint32_t ms);

// The system's temporary directory, empty when there is none.
std::string TemporaryDirectory();

}  // namespace quennet

namespace quennet {
// The user's downloads folder: XDG_DOWNLOAD_DIR from the user-dirs file,
// else ~/Downloads; empty when there is no home directory.
std::string UserDownloadsFolder();
}  // namespace quennet
