/*
 * Asks the system about the stream's descriptor: isatty for being a terminal, the TIOCGWINSZ ioctl
 * for the window's width.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "plughost/terminal_platform.h"

namespace plughost::platform {

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace plughost::platform
