// Text for a terminal: measured in the columns it takes (a CJK character
// two, a combining mark none), cut only between characters, and with
// control characters from a server never reaching the terminal.
#pragma once

#include <string>

namespace quennet {

// The columns the text takes on a terminal.
int DisplayWidth(const std::u16string& text);

// The text in at most `width` columns, as UTF-8, padded with blanks to
// exactly `width` when `pad` is set. A text that does not fit keeps its
// end behind "..." (a path's file name matters most) or, with keepEnd
// false, its start before "...".
std::string FitToWidth(const std::u16string& text, int width, bool keepEnd, bool pad);

// The columns of the terminal `fd` is, or 0 when it is none.
int TerminalColumns(int fd);

}  // namespace quennet
