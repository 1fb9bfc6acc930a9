// File helpers of the plughost command: whole reads, chunked reads, and output
// written under a temporary name and renamed only when complete, so a failure
// never leaves a half-written file.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace plughost {

// A failure the command reports as "plughost: <message>" with exit status 1.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string ReadWholeFile(const std::string& path);

// An input file, or standard input for "-", read in binary.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Up to size bytes; 0 at the end. Throws on a read error.
  size_t Read(void* buffer, size_t size);

 private:
  std::string path_;
  std::FILE* file_;
  bool owned_;
};

class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  void Write(const void* bytes, size_t size);
  const std::string& TemporaryPath() const { return temporary_; }
  // Closes and renames the temporary file to the final path.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* file_;
};

}  // namespace plughost
