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
// Removes a file; safe to call from a signal handler.
void RemoveFromSignalHandler(const char* path);
// Standard input or output in binary mode.
void BinaryMode(std::FILE* stream);
// The bytes from stream's position to the end, when it is open on a regular
// file; else -1.
int64_t RegularFileSize(std::FILE* stream);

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

  // Starts on the ranges, in the order given; once.
  void Start(std::vector<Range> ranges);
  // Stops after the range at hand and waits for the thread.
  void Wait();

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace plughost::platform
