// Files opened by UTF-16 path, and the last system error with its text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quennet {

// Opens a regular file for reading in binary mode ("rb"). The path is turned
// into UTF-8 once, here. Null on failure with errno set: a path that holds a
// 0 unit or an unpaired surrogate names no file (EINVAL), a directory gives
// EISDIR, and any other file that is not a regular one EINVAL, so that a
// pipe or device can never block the reader.
std::FILE* OpenFileForReading(std::u16string_view path);

// The calling thread's last system error code.
int LastSystemError();
// The system's message for an error code, cut at its first line break and
// to at most 99 characters; empty when the system has none.
std::u16string SystemErrorMessage(int code);

}  // namespace quennet
