#include "plughost/files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace plughost {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  InputFile input(path);
  std::string bytes;
  char buffer[65536];
  for (size_t n; (n = input.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

InputFile::InputFile(const std::string& path) : path_(path), owned_(path != "-") {
  if (!owned_) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file_ = stdin;
    path_ = "standard input";
    return;
  }
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) throw CommandError("cannot read " + path + ": " + Reason());
}

InputFile::~InputFile() {
  if (owned_) std::fclose(file_);
}

size_t InputFile::Read(void* buffer, size_t size) {
  const size_t n = std::fread(buffer, 1, size, file_);
  if (n == 0 && std::ferror(file_)) throw CommandError("cannot read " + path_ + ": " + Reason());
  return n;
}

OutputFile::OutputFile(std::string path)
    : path_(std::move(path)), temporary_(path_ + ".plughost-partial") {
  file_ = std::fopen(temporary_.c_str(), "wb");
  if (file_ == nullptr) throw CommandError("cannot write " + path_ + ": " + Reason());
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    std::remove(temporary_.c_str());
  }
}

void OutputFile::Write(const void* bytes, size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, file_) != size)
    throw CommandError("cannot write " + path_ + ": " + Reason());
}

void OutputFile::Commit() {
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  std::error_code error;
  if (flushed && closed) std::filesystem::rename(temporary_, path_, error);
  if (!flushed || !closed || error) {
    std::remove(temporary_.c_str());
    throw CommandError("cannot write " + path_ + (error ? ": " + error.message() : ""));
  }
}

}  // namespace plughost
