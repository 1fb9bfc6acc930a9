#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <thread>

#include "plughost/file_platform.h"

namespace plughost::platform {
namespace {

// Signals that end the process by default and come from outside it. The faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP) keep their defaults and the
// sanitizers' reports: a process that raised one is in no state to clean up.
// SIGABRT is ours (a failed check): the cleanup only unlinks files.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGABRT,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

sigset_t caught;  // what CatchEndingSignals installed the handler for

void Catch(int signal) {
  struct sigaction old;
  if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  sigaddset(&caught, signal);
}

}  // namespace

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

bool HardLink(const std::string& existing, const std::string& link) {
  return ::link(existing.c_str(), link.c_str()) == 0;
}

void RemoveFromSignalHandler(const char* path) {
  unlink(path);
}

void CatchEndingSignals(void (*handler)(int)) {
  sigemptyset(&caught);
  for (const int signal : kEndingSignals) Catch(signal);
  // Real-time signals end the process by default too.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Catch(signal);
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = caught;
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&caught, signal) == 1) sigaction(signal, &action, nullptr);
}

void EndBySignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);  // blocked while the handler runs: delivered when it returns
}

static_assert(sizeof(sigset_t) <= 128, "SignalHold::saved_ holds a sigset_t");

SignalHold::SignalHold() {
  pthread_sigmask(SIG_BLOCK, &caught, reinterpret_cast<sigset_t*>(saved_));
}

SignalHold::~SignalHold() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

void BinaryMode(std::FILE*) {}

int64_t RegularFileSize(std::FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  const off_t at = ftello(stream);
  if (at < 0 || at > info.st_size) return -1;
  return static_cast<int64_t>(info.st_size - at);
}

int RegularFileMode(std::FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

struct Prefaulter::Worker {
  std::atomic<bool> stop{false};
  std::thread thread;
};

namespace {
std::atomic<bool> gPrefaultAllowed{true};
}  // namespace

void Prefaulter::Allow(bool allowed) {
  gPrefaultAllowed.store(allowed, std::memory_order_relaxed);
}

Prefaulter::Prefaulter() = default;

Prefaulter::~Prefaulter() {
  Wait();
}

void Prefaulter::Start(std::vector<Range> ranges) {
#if defined(MADV_POPULATE_WRITE)
  if (worker_ != nullptr || !gPrefaultAllowed.load(std::memory_order_relaxed)) return;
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
