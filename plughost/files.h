// File helpers of the plughost command: chunked reads, and output
// written under a temporary name of its own and renamed only when complete, so a
// failure or an interruption never leaves a half-written file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace plughost {

// A failure the command reports as "plughost: <message>" with exit status 1.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that cannot be run as given (an unknown option, a missing or
// malformed value, a value out of range, the wrong operands): exit status 2, as
// GNU tools use for usage errors. Found before any input is read.
class UsageError : public CommandError {
 public:
  using CommandError::CommandError;
};

// Catches the signals that would end the process, so that every temporary
// output file still open is removed first, and notes the process's umask. Call
// once at start-up.
void InstallOutputCleanup();

// Flushes standard output; throws CommandError when anything written to it was
// lost (a full disk, a closed pipe), so that no command reports success then.
// Every command ends with this.
void CheckStandardOutput();

// An input file, or standard input for "-", read in binary.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Up to size bytes; 0 at the end. Throws on a read error.
  size_t Read(void* buffer, size_t size);
  // The bytes from the current position to the end of a regular file (standard
  // input too, when it is one); -1 for a pipe, a terminal or a device.
  int64_t Size() const;
  const std::string& Name() const { return path_; }
  std::FILE* Stream() const { return file_; }

 private:
  std::string path_;
  std::FILE* file_;
  bool owned_;
};

// Who may read a new output: the usual mode (an existing file's own mode, else
// 0666 less the umask) or owner only (0600), for decrypted data.
enum class Privacy { Usual, OwnerOnly };

// An output file. "-" writes to standard output directly. Any other path gets a
// new file of a unique name in the target's folder, created exclusively (no
// symlink followed) with mode 0600; Commit gives it its final mode and renames it
// over the target. An existing target that is not a regular file is refused.
class OutputFile {
 public:
  explicit OutputFile(std::string path, Privacy privacy = Privacy::Usual);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  void Write(const void* bytes, size_t size);
  // The buffered stream, for encoders that write through stdio; errors show at Finish.
  std::FILE* Stream() const { return file_; }
  const std::string& Path() const { return path_; }
  // Flushes and closes; the file keeps its temporary name until Rename.
  void Finish();
  // Gives the finished file its final mode and name.
  void Rename();
  // Finish, then Rename.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  int mode_ = 0;
  int slot_ = -1;  // in the cleanup list while the temporary file exists
  bool standardOutput_ = false;
};

// Throws CommandError when path exists and is not a regular file (a folder, a
// FIFO, a device, a symbolic link).
void CheckOutputPath(const std::string& path);

// Several outputs that appear all together or not at all: every file is written
// and finished under its temporary name, then all are renamed.
class OutputSet {
 public:
  OutputFile& Add(const std::string& path);
  // Renames every file over its target. When one rename fails, every target
  // already replaced gets its earlier version back (or is removed, when it had
  // none) and the error is thrown: the targets are as they were before.
  void CommitAll();

 private:
  std::vector<std::unique_ptr<OutputFile>> files_;
};

}  // namespace plughost
