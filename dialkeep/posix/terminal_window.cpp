/*
 * Prints status messages to standard output, replacing unprintable bytes first, and ends the line
 * on a terminal when the window goes.
 */
#include <unistd.h>

#include <cstdio>

#include "dialkeep/posix/posix_platform.h"

namespace dialkeep::posix {

TerminalWindow::TerminalWindow() : terminal_(isatty(STDOUT_FILENO) != 0) {}

TerminalWindow::~TerminalWindow() {
  if (terminal_ && shown_) std::fputs("\n", stdout);
  std::fflush(stdout);
}

void TerminalWindow::ShowMessage(const std::string& text) {
  // Control characters from the command line must not drive the terminal.
  std::string shown = text;
  for (char& ch : shown) {
    const unsigned char code = static_cast<unsigned char>(ch);
    if (code < 32 || code == 127) ch = '?';
  }
  if (terminal_) {
    // Returns to the first column and clears the line; with no newline, the flush below is what
    // makes the text appear.
    std::fprintf(stdout, "\r\033[K%s", shown.c_str());
  } else {
    std::fprintf(stdout, "%s\n", shown.c_str());
  }
  std::fflush(stdout);
  shown_ = true;
}

}  // namespace dialkeep::posix
