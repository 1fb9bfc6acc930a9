#include "dialkeep/posix/posix_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string_view>

#include "dialkeep/core/text.h"

namespace dialkeep::posix {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens path for writing without blocking (a FIFO without a reader, a device) and
// keeps the descriptor only when it is a regular file; -1 otherwise.
int OpenRegularFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A string value of a desktop entry: backslash and the control characters escaped, so
// that a value stays on its line and cannot add a key.
std::string EscapeValue(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 32) {
          out += ' ';
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// The target as the one quoted argument of Exec: within the quotes ", `, $ and \ are
// escaped with a backslash, and % is doubled, as field codes use it.
std::string ExecArgument(std::string_view path) {
  std::string out = "\"";
  for (char ch : path) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out += '\\';
    out += ch;
    if (ch == '%') out += '%';
  }
  return out + "\"";
}

// A name in folder for the file that becomes name: hidden, with 64 random bits.
std::string TemporaryName(const std::string& folder, const std::string& name) {
  static std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return folder + "/." + name + ".dialkeep-" + suffix;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

std::string PosixSystem::CurrentDirectory() {
  std::string buffer(256, '\0');
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) {
      std::fprintf(stderr, "dialkeep: cannot find the current folder: %s\n", std::strerror(errno));
      return "";
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

bool PosixSystem::EraseFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool PosixSystem::FileExists(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool PosixSystem::WriteNewFile(const std::string& path, const std::string& bytes) {
  const int fd = OpenRegularFile(path, O_CREAT);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, 0) == 0 && WriteAll(fd, bytes);
  return close(fd) == 0 && ok;
}

bool PosixSystem::AppendToExisting(const std::string& path, const std::string& bytes) {
  // No O_CREAT: the log is written only where it exists. O_APPEND keeps lines of
  // several writers whole.
  const int fd = OpenRegularFile(path, O_APPEND);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, bytes);
  return close(fd) == 0 && ok;
}

void PosixSystem::DefaultBeep() {
  if (isatty(STDOUT_FILENO)) {
    std::fputs("\a", stdout);
    std::fflush(stdout);
  }
}

std::string PosixSystem::FormatLocalTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char buffer[80];
  const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
}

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
    std::fprintf(stdout, "\r\033[K%s", shown.c_str());
  } else {
    std::fprintf(stdout, "%s\n", shown.c_str());
  }
  std::fflush(stdout);
  shown_ = true;
}

std::string JoinedCommandLine(int argc, char** argv) {
  std::string line = argc > 0 ? argv[0] : "dialkeep";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  return line;
}

void HidePasswordInArguments(int argc, char** argv) {
  if (argc <= 0) return;
  const TextSpan span = PasswordSpan(JoinedCommandLine(argc, argv));
  // Each argument's place in the joined line; the field may run over several.
  size_t start = 0;
  for (int i = 0; i < argc; ++i) {
    const size_t length = std::strlen(argv[i]);
    const size_t begin = std::max(span.begin, start);
    const size_t end = std::min(span.end, start + length);
    if (begin < end) {
      char* text = argv[i];
      const size_t from = begin - start;
      const size_t count = end - begin;
      std::memmove(text + from, text + from + count, length - from - count);
      std::memset(text + length - count, 0, count);
    }
    start += length + 1;
  }
}

std::string DesktopFolder() {
  if (std::string dir = Environment("XDG_DESKTOP_DIR"); !dir.empty()) return dir;
  const std::string home = Environment("HOME");
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    // The file's own form: XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path.
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (!line.starts_with(key) || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    if (value.starts_with("/")) return value;
  }
  return home + "/Desktop";
}

std::string DesktopEntryText(const ShortcutSpec& spec) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeValue(spec.Description) + "\n";
  text += "Comment=" + EscapeValue(spec.Description) + "\n";
  text += "Exec=" + EscapeValue(ExecArgument(spec.FileName)) + "\n";
  if (!spec.StartInDir.empty()) text += "Path=" + EscapeValue(spec.StartInDir) + "\n";
  text += "Terminal=false\n";
  return text;
}

bool DesktopLinkMaker::CreateShortcut(const ShortcutSpec& spec) {
  // A relative target or folder is taken from the current folder, as the file checked
  // here is; written as it stands, the desktop would look the name up on its own.
  ShortcutSpec link = spec;
  if (!link.FileName.empty() && link.FileName[0] != '/') {
    char* current = getcwd(nullptr, 0);
    if (!current) throw ShortcutError("cannot find the current folder");
    const std::string prefix = std::string(current) + "/";
    std::free(current);
    link.FileName = prefix + link.FileName;
    if (!link.StartInDir.empty() && link.StartInDir[0] != '/') {
      link.StartInDir = prefix + link.StartInDir;
    }
  }
  struct stat info;
  if (link.FileName.empty() || stat(link.FileName.c_str(), &info) != 0) {
    throw ShortcutError("no file exists at " + spec.FileName);
  }
  const std::string folder = DesktopFolder();
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw ShortcutError("no desktop folder at " + folder);
  }
  const std::string path = folder + "/" + spec.LinkName + ".desktop";
  // Written under a fresh random name that nobody can have planted (O_EXCL, no symbolic
  // link followed), readable by its owner alone until it is whole, then renamed over the
  // final name, which replaces a symbolic link there rather than writing through it.
  const std::string text = DesktopEntryText(link);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryName(folder, spec.LinkName + ".desktop");
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return false;
  // Marked executable: desktops start only launchers their user made executable.
  bool ok = WriteAll(fd, text) && fchmod(fd, 0755 & ~CurrentUmask()) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace dialkeep::posix
