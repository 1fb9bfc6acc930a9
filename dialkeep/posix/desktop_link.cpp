#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>

#include "dialkeep/posix/posix_platform.h"

namespace dialkeep::posix {
namespace {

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
