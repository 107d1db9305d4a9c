// Multibyte text to UTF-16 by code page number, the way the engine's
// converter asks for it.
#pragma once

#include <cstdint>

namespace quennet {

// Converts `count` bytes in code page `codePage` (0: the ANSI code page) to
// UTF-16. With `capacity` 0 nothing is written and the count needed is
// returned; otherwise the units are written into `out` and their count is
// returned, or 0 when they do not fit. 0 too when the code page is not
// available here or `count` is not positive. Invalid bytes become U+FFFD.
int32_t MultiByteToUtf16(int32_t codePage, const char* bytes, int32_t count, char16_t* out, int32_t capacity);

// The ANSI code page: 1252, unless QUENNET_ANSI_CODEPAGE names another
// number. Read once.
int32_t AnsiCodePage();

// The iconv name this platform converts a code page with, or null.
const char* IconvNameOf(int32_t codePage);

}  // namespace quennet
