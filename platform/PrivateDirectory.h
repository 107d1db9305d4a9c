// A directory that only this user can reach, for what must not be read or
// replaced by anyone else (the window's hand-over socket).
#pragma once

#include <string>

namespace quennet {

// True when `path` is a directory itself (not a symbolic link to one), owned
// by this user, that no one else may enter, read or write.
bool IsPrivateDirectory(const std::string& path);

// `runtimeDir` ($XDG_RUNTIME_DIR) when it is such a directory; else
// `fallbackParent`/quennet-UID, created 0700 when missing; empty when neither
// is private (taken by someone else, a link, or open to others): then there
// is no safe place.
std::string UserPrivateDirectory(const char* runtimeDir, const std::string& fallbackParent);

// The same for this process: $XDG_RUNTIME_DIR, else a directory in the
// system's temporary directory.
std::string UserPrivateDirectory();

}  // namespace quennet
