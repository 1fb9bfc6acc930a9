// What the file helpers need from the operating system, once per platform:
// file_platform_posix.cpp and file_platform_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plughost::platform {

// The mode a new file gets (0666 less the umask; Windows: 0644). Call once.
int NewFileMode();
// The permission bits of an existing file, or -1 when there is none.
int ExistingMode(const std::string& path);
// A new file opened for writing, created exclusively with owner-only access and
// without following a link; null with errno set when it cannot be.
std::FILE* CreateExclusive(const std::string& path);
// Gives an open file its final permission bits (nothing on Windows).
bool SetMode(std::FILE* file, int mode);
// Renames from over to, replacing to.
bool RenameOver(const std::string& from, const std::string& to);
// A second name for an existing file; false with errno set where the file system
// has no hard links (or refuses this one).
bool HardLink(const std::string& existing, const std::string& link);
// Removes a file; safe to call from a signal handler.
void RemoveFromSignalHandler(const char* path);

// Sends every signal that ends the process by default and comes from outside it
// (a closed terminal, an interrupt, kill, a broken pipe, a timer, a resource
// limit) to handler, which runs with all of them blocked. A signal ignored at
// start-up (nohup, a background job of a shell) stays ignored. Windows: the
// signals its C runtime raises (interrupt, terminate, break).
void CatchEndingSignals(void (*handler)(int signal));
// For the handler, when it is done: the signal's default action, taken as soon
// as the handler returns. Async-signal-safe.
void EndBySignal(int signal);

// Holds the caught signals back on this thread while it lives, so that a step
// (a file created and entered in the cleanup list, a set of renames) is never
// cut in two; a signal that came meanwhile is handled at the end. Nothing on
// Windows.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  alignas(8) unsigned char saved_[128];  // the thread's signal mask before
};
// Standard input or output in binary mode.
void BinaryMode(std::FILE* stream);
// The bytes from stream's position to the end, when it is open on a regular
// file; else -1.
int64_t RegularFileSize(std::FILE* stream);
// The permission bits of a regular file open as stream; -1 for anything else,
// and on Windows, whose modes say nothing of other users.
int RegularFileMode(std::FILE* stream);

// Backs memory that a writer is about to fill with writable pages, ahead of it
// and on a thread of its own: the system's clearing of new pages then runs beside
// the writer instead of inside its first touches. What the memory holds is not
// changed. Where the system cannot do this (Windows), nothing happens.
class Prefaulter {
 public:
  using Range = std::pair<uint8_t*, size_t>;
  Prefaulter();
  ~Prefaulter();  // Wait()
  Prefaulter(const Prefaulter&) = delete;
  Prefaulter& operator=(const Prefaulter&) = delete;

  // Starts on the ranges, in the order given; once. Nothing starts while
  // helper threads are not allowed.
  void Start(std::vector<Range> ranges);
  // Whether this process may start the thread (allowed until told otherwise).
  static void Allow(bool allowed);
  // Stops after the range at hand and waits for the thread.
  void Wait();
  // Whether a thread was started and not yet waited for.
  bool Running() const { return worker_ != nullptr; }

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace plughost::platform
