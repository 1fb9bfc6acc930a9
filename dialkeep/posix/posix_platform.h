// The Linux platform of the program: the system calls, the application object over the
// event loop, the status line on the terminal, and freedesktop desktop links.
#pragma once

#include <string>

#include "dialkeep/core/platform.h"
#include "dialkeep/posix/event_loop.h"

namespace dialkeep::posix {

class PosixSystem final : public System {
 public:
  explicit PosixSystem(std::string commandLine) : commandLine_(std::move(commandLine)) {}
  std::string CommandLine() override { return commandLine_; }
  std::string CurrentDirectory() override;
  char PathSeparator() const override { return '/'; }
  std::string FolderDelimiters() const override { return "/"; }
  bool EraseFile(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool WriteNewFile(const std::string& path, const std::string& bytes) override;
  bool AppendToExisting(const std::string& path, const std::string& bytes) override;
  void DefaultBeep() override;
  std::string FormatLocalTime(const char* format) override;

 private:
  std::string commandLine_;
};

class PosixApplication final : public Application {
 public:
  explicit PosixApplication(EventLoop& loop) : loop_(loop) {}
  void SetTitle(const std::string& title) override { title_ = title; }
  void SetShowMainForm(bool show) override { showMainForm_ = show; }
  void Terminate() override { loop_.Quit(); }
  const std::string& Title() const { return title_; }
  bool ShowMainForm() const { return showMainForm_; }

 private:
  EventLoop& loop_;
  std::string title_;
  bool showMainForm_ = true;
};

// The status window as one status line on standard output: rewritten in place on a
// terminal, one line per message otherwise.
class TerminalWindow final : public StatusWindow {
 public:
  TerminalWindow();
  ~TerminalWindow() override;
  void MoveTo(int, int) override {}
  void SetVisible(bool visible) override { visible_ = visible; }
  bool Visible() const override { return visible_; }
  void ShowMessage(const std::string& text) override;

 private:
  bool terminal_;
  bool visible_ = false;
  bool shown_ = false;
};

// Writes all of bytes to fd, writing again after an interrupted call; false on any
// other failure.
bool WriteAll(int fd, const std::string& bytes);

// The command line as the Windows program would see it: the arguments joined onto the
// program's path by single spaces.
std::string JoinedCommandLine(int argc, char** argv);

// Removes the text of the dial command's password field from the process's own
// argument strings, where other users read them (/proc/PID/cmdline, ps): the rest of
// each argument moves up and its end is filled with zero bytes. Call once the command
// line has been copied.
void HidePasswordInArguments(int argc, char** argv);

// Desktop links as freedesktop ".desktop" files in the user's desktop folder.
class DesktopLinkMaker final : public ShortcutMaker {
 public:
  bool CreateShortcut(const ShortcutSpec& spec) override;
};

// The user's desktop folder: $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop.
std::string DesktopFolder();

// The text of a ".desktop" file for spec, with every value escaped as the format asks.
std::string DesktopEntryText(const ShortcutSpec& spec);

}  // namespace dialkeep::posix
