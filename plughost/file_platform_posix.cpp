#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plughost/file_platform.h"

namespace plughost::platform {

int NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~static_cast<int>(mask);
}

int ExistingMode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

std::FILE* CreateExclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

bool SetMode(std::FILE* file, int mode) {
  return fchmod(fileno(file), static_cast<mode_t>(mode)) == 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFromSignalHandler(const char* path) {
  unlink(path);
}

void BinaryMode(std::FILE*) {}

int64_t RegularFileSize(std::FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace plughost::platform
