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

// Milliseconds since an arbitrary start, 32 bits, wrapping.
uint32_t TickCount();
void SleepMilliseconds(uint32_t ms);

// The system's temporary directory, empty when there is none.
std::string TemporaryDirectory();
// Where this user's private working files go: $XDG_RUNTIME_DIR when it names
// a directory, else the temporary directory ("." when there is none).
std::string PrivateWorkDirectory();
// Creates a new file only this user may read, with a name nobody else has
// taken: `dir`/`prefix`XXXXXX`suffix`. Returns its path, empty on failure.
std::string CreatePrivateFile(const std::string& dir, const std::string& prefix, const std::string& suffix);

}  // namespace quennet

namespace quennet {
// The user's downloads folder: XDG_DOWNLOAD_DIR from the user-dirs file,
// else ~/Downloads; empty when there is no home directory.
std::string UserDownloadsFolder();
}  // namespace quennet
