// A small file of our own that is replaced whole or not at all: a reader
// finds the old contents or the new ones, never a mix, also after a crash
// or a power cut in the middle of the write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quennet {

// Writes `bytes` into a private temporary file beside `path`, makes it
// durable (fsync) and renames it over `path`; the folder is made when
// missing. Empty on success, else the system's words.
std::string ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// Reads the whole file into `bytes`, refusing one larger than `limit`.
// Empty on success; `missing` tells that there is no such file.
std::string ReadWholeFile(const std::string& path, size_t limit, std::string& bytes, bool& missing);

// Removes the file when it is there; true when none is there afterwards.
bool RemoveFileIfThere(const std::string& path);

}  // namespace quennet
