#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <thread>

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
  const off_t at = ftello(stream);
  if (at < 0 || at > info.st_size) return -1;
  return static_cast<int64_t>(info.st_size - at);
}

struct Prefaulter::Worker {
  std::atomic<bool> stop{false};
  std::thread thread;
};

Prefaulter::Prefaulter() = default;

Prefaulter::~Prefaulter() {
  Wait();
}

void Prefaulter::Start(std::vector<Range> ranges) {
#if defined(MADV_POPULATE_WRITE)
  if (worker_ != nullptr) return;
  worker_.reset(new (std::nothrow) Worker);
  if (worker_ == nullptr) return;
  try {
    worker_->thread = std::thread([worker = worker_.get(), ranges = std::move(ranges)] {
      const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
      for (const auto& [memory, bytes] : ranges) {
        if (worker->stop.load(std::memory_order_relaxed)) return;
        const uintptr_t start = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
        const uintptr_t end =
            (reinterpret_cast<uintptr_t>(memory) + bytes + page - 1) & ~(page - 1);
        // Advice: a kernel without it says EINVAL, and the writer faults as usual.
        if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0 &&
            errno == EINVAL)
          return;
      }
    });
  } catch (...) {
    worker_.reset();  // no thread: the writer faults as usual
  }
#else
  (void)ranges;
#endif
}

void Prefaulter::Wait() {
  if (worker_ == nullptr) return;
  worker_->stop.store(true, std::memory_order_relaxed);
  if (worker_->thread.joinable()) worker_->thread.join();
  worker_.reset();
}

}  // namespace plughost::platform
