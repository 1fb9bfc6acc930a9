#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "plughost/file_platform.h"

namespace plughost::platform {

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
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFromSignalHandler(const char* path) {
  _unlink(path);
}

void BinaryMode(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

int64_t RegularFileSize(std::FILE* stream) {
  struct _stat64 info;
  if (_fstat64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
  const int64_t at = _ftelli64(stream);
  if (at < 0 || at > info.st_size) return -1;
  return static_cast<int64_t>(info.st_size) - at;
}

struct Prefaulter::Worker {};

Prefaulter::Prefaulter() = default;

Prefaulter::~Prefaulter() = default;

void Prefaulter::Start(std::vector<Range>) {}

void Prefaulter::Wait() {}

}  // namespace plughost::platform
