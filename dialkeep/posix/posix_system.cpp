/*
 * Does the program's file, folder, beep and clock work through POSIX calls and handles the command
 * line as text. Both file writers open through OpenRegularFile, send the bytes with WriteAll and
 * count a failed close as a failed write. HidePasswordInArguments finds the password in the text
 * JoinedCommandLine builds and maps it back onto argv, so the two must agree on one space between
 * arguments.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dialkeep/core/text.h"
#include "dialkeep/posix/posix_platform.h"

namespace dialkeep::posix {
namespace {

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

}  // namespace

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

std::string PosixSystem::CurrentDirectory() {
  std::string buffer(256, '\0');
  // getcwd fails with ERANGE while the path and its zero do not fit, so the buffer doubles from
  // 256 to 512 and on; the resize after the loop cuts it back to the path.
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
  // Old content is cut only here, once the open has shown a regular file.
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
  // strftime returns 0 when the text and its zero exceed the 80 bytes, which gives an empty
  // string.
  const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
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
    // Arguments d, ab and cd join to "d ab cd" and start at 0, 2 and 5. A span from 3 to 6 takes b
    // from the second and c from the third, leaving a and d.
    if (begin < end) {
      char* text = argv[i];
      const size_t from = begin - start;
      const size_t count = end - begin;
      std::memmove(text + from, text + from + count, length - from - count);
      std::memset(text + length - count, 0, count);
    }
    // length dates from before the move, so later places still match the joined line; the 1 is the
    // space.
    start += length + 1;
  }
}

}  // namespace dialkeep::posix
