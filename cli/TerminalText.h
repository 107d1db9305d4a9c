// Text for a terminal: measured in the columns it takes (a CJK character
// two, a combining mark none), cut only between characters, and with
// control characters from a server never reaching the terminal.
#pragma once

#include <string>
#include <string_view>

namespace quennet {

// Characters a server may write that steer a terminal or change how the
// text around them reads: C0, DEL and C1 controls, the line and paragraph
// separators, and the marks that reorder bidirectional text (embeddings,
// overrides, isolates and the invisible direction marks).
bool SteersTerminal(char32_t c);

// The text as UTF-8 for a terminal or a pipe, every character that
// SteersTerminal shown as '?': one line, however the server wrote it.
std::string TerminalSafe(std::u16string_view text);
// The same for UTF-8 (an invalid sequence shows as U+FFFD).
std::string TerminalSafe(std::string_view utf8);
// The same for a message of several lines: its line ends ('\n') stay.
std::string TerminalSafeLines(std::u16string_view text);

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
