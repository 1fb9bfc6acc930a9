// What the progress line needs to know of the terminal, once per platform:
// terminal_posix.cpp and terminal_win32.cpp.
#pragma once

#include <cstdio>

namespace plughost::platform {

// Whether the stream is a terminal (on Windows, a console) that a line can be
// redrawn on.
bool IsTerminal(std::FILE* stream);
// The width of the terminal's window in columns, or 0 when the system does not
// say.
int TerminalColumns(std::FILE* stream);

}  // namespace plughost::platform
