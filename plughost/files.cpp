#include "plughost/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "plughost/file_platform.h"

namespace plughost {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

// Temporary files still open, for the signal handler: a slot is filled before it
// is marked used, and the handler only reads used slots and calls unlink.
constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;
char cleanupPaths[kSlots][kPathBytes];
volatile std::sig_atomic_t cleanupUsed[kSlots];
int newFileMode = 0644;  // set once at start-up

int Register(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i)
    if (!cleanupUsed[i]) {
      std::memcpy(cleanupPaths[i], path.c_str(), path.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      cleanupUsed[i] = 1;
      return i;
    }
  return -1;  // more outputs than slots: these are cleaned up on errors, not on signals
}

void Unregister(int& slot) {
  if (slot >= 0) cleanupUsed[slot] = 0;
  slot = -1;
}

extern "C" void RemoveTemporaryFiles(int signal) {
  for (int i = 0; i < kSlots; ++i)
    if (cleanupUsed[i]) platform::RemoveFromSignalHandler(cleanupPaths[i]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A name in the target's folder that nobody else can guess: .NAME.plughost-XXXXXXXX.
std::string TemporaryName(const std::string& path) {
  static std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  const std::filesystem::path target(path);
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return (target.parent_path() / ("." + target.filename().string() + ".plughost-" + suffix))
      .string();
}

}  // namespace

void InstallOutputCleanup() {
  newFileMode = platform::NewFileMode();
  std::signal(SIGINT, RemoveTemporaryFiles);
  std::signal(SIGTERM, RemoveTemporaryFiles);
}

InputFile::InputFile(const std::string& path) : path_(path), owned_(path != "-") {
  if (!owned_) {
    platform::BinaryMode(stdin);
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

int64_t InputFile::Size() const {
  return platform::RegularFileSize(file_);
}

void CheckOutputPath(const std::string& path) {
  if (path == "-") return;
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || status.type() == std::filesystem::file_type::not_found ||
      status.type() == std::filesystem::file_type::regular)
    return;
  throw CommandError(path + " exists and is not a regular file (" +
                     (status.type() == std::filesystem::file_type::symlink     ? "a symbolic link"
                      : status.type() == std::filesystem::file_type::directory ? "a folder"
                      : status.type() == std::filesystem::file_type::fifo      ? "a FIFO"
                                                                               : "a special file") +
                     "): not replaced");
}

OutputFile::OutputFile(std::string path, Privacy privacy) : path_(std::move(path)) {
  if (path_ == "-") {
    platform::BinaryMode(stdout);
    std::fflush(stdout);
    file_ = stdout;
    standardOutput_ = true;
    return;
  }
  CheckOutputPath(path_);
  const int existing = platform::ExistingMode(path_);
  mode_ = existing >= 0 ? existing : newFileMode;
  if (privacy == Privacy::OwnerOnly) mode_ = 0600;
  for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
    temporary_ = TemporaryName(path_);
    file_ = platform::CreateExclusive(temporary_);
    if (file_ == nullptr && errno != EEXIST) break;
  }
  if (file_ == nullptr) {
    temporary_.clear();
    throw CommandError("cannot write " + path_ + ": " + Reason());
  }
  slot_ = Register(temporary_);
}

OutputFile::~OutputFile() {
  if (standardOutput_) return;
  if (file_ != nullptr) std::fclose(file_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  Unregister(slot_);
}

void OutputFile::Write(const void* bytes, size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, file_) != size)
    throw CommandError("cannot write " + path_ + ": " + Reason());
}

void OutputFile::Finish() {
  if (file_ == nullptr) return;
  if (standardOutput_) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw CommandError("cannot write to standard output: " + Reason());
    return;
  }
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  ok = ok && platform::SetMode(file_, mode_);
  const std::string why = Reason();
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) throw CommandError("cannot write " + path_ + ": " + why);
}

void OutputFile::Rename() {
  if (standardOutput_) return;
  if (!platform::RenameOver(temporary_, path_))
    throw CommandError("cannot write " + path_ + ": " + Reason());
  temporary_.clear();
  Unregister(slot_);
}

void OutputFile::Commit() {
  Finish();
  Rename();
}

OutputFile& OutputSet::Add(const std::string& path) {
  files_.push_back(std::make_unique<OutputFile>(path));
  return *files_.back();
}

void OutputSet::CommitAll() {
  for (auto& file : files_) file->Finish();
  for (size_t i = 0; i < files_.size(); ++i) {
    try {
      files_[i]->Rename();
    } catch (const CommandError&) {
      for (size_t j = 0; j < i; ++j) std::remove(files_[j]->Path().c_str());
      throw;
    }
  }
}

}  // namespace plughost
