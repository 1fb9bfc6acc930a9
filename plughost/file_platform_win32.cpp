/*
 * Implements the platform calls with the C runtime and the Win32 API. Runtime calls set errno
 * themselves; the rename and the hard link translate the last Windows error into it, so callers
 * read errno either way. Setting modes, holding signals and prefaulting do nothing here.
 */
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>

#include "plughost/file_platform.h"

namespace plughost::platform {
namespace {

// errno for a failed Windows call, for the messages and the retries that read it.
bool Failed() {
  // EEXIST makes CommitAll try another name for a link; any other value, such as EIO for an
  // unlisted code, makes it rename the target aside instead.
  switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
  // Always false, so "call != 0 || Failed()" yields the result and sets errno in one expression.
  return false;
}

}  // namespace

int NewFileMode() {
  return 0644;
}

int ExistingMode(const std::string& path) {
  struct _stat64 info;
  return _stat64(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

std::FILE* CreateExclusive(const std::string& path) {
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

bool SetMode(std::FILE*, int) {
  return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 || Failed();
}

bool HardLink(const std::string& existing, const std::string& link) {
  return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr) != 0 || Failed();
}

void RemoveFromSignalHandler(const char* path) {
  _unlink(path);
}

void CatchEndingSignals(void (*handler)(int)) {
  // The old setting is known only once replaced, so an ignored signal is put back to ignored.
  for (const int signal : {SIGINT, SIGTERM, SIGBREAK})
    if (std::signal(signal, handler) == SIG_IGN) std::signal(signal, SIG_IGN);
}

void EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  // Nothing blocks the signal here, so the default action ends the process inside this call.
  std::raise(signal);
}

SignalHold::SignalHold() = default;

SignalHold::~SignalHold() = default;

void BinaryMode(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

int64_t RegularFileSize(std::FILE* stream) {
  struct _stat64 info;
  if (_fstat64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
  // At position 100 of a 1000-byte file the result is 900.
  const int64_t at = _ftelli64(stream);
  if (at < 0 || at > info.st_size) return -1;
  return static_cast<int64_t>(info.st_size) - at;
}

int RegularFileMode(std::FILE*) {
  return -1;
}

// Empty, but unique_ptr needs a complete type to destroy; worker_ stays null, so Running() is
// false.
struct Prefaulter::Worker {};

Prefaulter::Prefaulter() = default;

Prefaulter::~Prefaulter() = default;

void Prefaulter::Start(std::vector<Range>) {}

void Prefaulter::Allow(bool) {}

void Prefaulter::Wait() {}

}  // namespace plughost::platform
