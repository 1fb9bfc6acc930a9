#include "plughost/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>

#include "plughost/file_platform.h"

namespace plughost {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

// Files to remove when a signal ends the process: temporary outputs and the
// second names that keep earlier versions during a commit. A slot is filled
// before it is marked used, and the handler only reads used slots and unlinks.
constexpr int kSlots = 32;
constexpr size_t kPathBytes = 4096;
char cleanupPaths[kSlots][kPathBytes];
volatile std::sig_atomic_t cleanupUsed[kSlots];
int newFileMode = 0644;  // set once at start-up

// -1 when the path is too long or every slot is taken: such a file is removed on
// errors, not on signals.
int Register(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i)
    if (!cleanupUsed[i]) {
      std::memcpy(cleanupPaths[i], path.c_str(), path.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      cleanupUsed[i] = 1;
      return i;
    }
  return -1;
}

void Unregister(int& slot) {
  if (slot >= 0) cleanupUsed[slot] = 0;
  slot = -1;
}

extern "C" void RemoveTemporaryFiles(int signal) {
  for (int i = 0; i < kSlots; ++i)
    if (cleanupUsed[i]) platform::RemoveFromSignalHandler(cleanupPaths[i]);
  platform::EndBySignal(signal);
}

// A name in the target's folder that nobody else can guess:
// .NAME.plughost-XXXXXXXXXXXXXXXX, or .NAME.plughost-old-XXXXXXXXXXXXXXXX for an
// earlier version kept during a commit.
std::string TemporaryName(const std::string& path, const char* kind = "") {
  static std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  const std::filesystem::path target(path);
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return (target.parent_path() / ("." + target.filename().string() + ".plughost-" + kind + suffix))
      .string();
}

}  // namespace

void InstallOutputCleanup() {
  newFileMode = platform::NewFileMode();
  platform::CatchEndingSignals(RemoveTemporaryFiles);
}

void CheckStandardOutput() {
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout) && std::cout.good()) return;
  throw CommandError(std::string("cannot write to standard output") +
                     (error != 0 ? std::string(": ") + std::strerror(error) : ""));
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
  // No signal between the file's creation and its entry in the cleanup list.
  const platform::SignalHold hold;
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

namespace {

// An earlier version of a target, kept under a second name in its folder while a
// set commits: a hard link made before any rename (the target stays in place),
// or, where the file system has no links, the target itself renamed aside just
// before its replacement. The name is removed when the Backup goes, unless
// Keep() was called.
struct Backup {
  std::string path;  // empty: there was no earlier version
  bool linked = false;
  bool moved = false;  // renamed aside (not linked): the target is away
  int slot = -1;       // in the cleanup list while only a link

  void Keep() {
    Unregister(slot);
    path.clear();
  }
  ~Backup() {
    if (!path.empty() && (linked || moved)) std::remove(path.c_str());
    Unregister(slot);
  }
};

}  // namespace

// States, and what a process killed outright at each point leaves:
//   1. every file finished under its temporary name, then a link made to each
//      target's earlier version. Targets untouched; temporaries and links left
//      over, which a caught signal removes.
//   2. signals held back: each target in turn renamed aside (no links only) and
//      replaced. Some targets new, the rest old; every replaced earlier version
//      under its .plughost-old- name.
//   3. all replaced: the old names removed. Or a rename failed: each replaced
//      target given back its earlier version (or removed, when it had none) and
//      the other old names removed; a version that cannot be given back keeps
//      its old name, and the error says where.
void OutputSet::CommitAll() {
  for (auto& file : files_) file->Finish();
  const size_t count = files_.size();
  std::unique_ptr<Backup[]> backups(new Backup[count]);
  for (size_t i = 0; i < count; ++i) {
    const std::string& path = files_[i]->Path();
    CheckOutputPath(path);  // again: only a regular file is ever moved or replaced
    if (path == "-" || platform::ExistingMode(path) < 0) continue;
    const platform::SignalHold hold;  // the link enters the cleanup list at once
    for (int attempt = 0; attempt < 100 && backups[i].path.empty(); ++attempt) {
      std::string name = TemporaryName(path, "old-");
      if (platform::HardLink(path, name)) {
        backups[i].path = std::move(name);
        backups[i].linked = true;
        backups[i].slot = Register(backups[i].path);
      } else if (errno != EEXIST) {
        backups[i].path = std::move(name);  // renamed aside in step 2
      }
    }
    if (backups[i].path.empty())
      throw CommandError("cannot write " + path + ": no free name for its earlier version");
  }

  const platform::SignalHold hold;
  size_t done = 0;
  std::string failure;
  for (; done < count; ++done) {
    OutputFile& file = *files_[done];
    Backup& backup = backups[done];
    if (!backup.path.empty() && !backup.linked) {
      if (!platform::RenameOver(file.Path(), backup.path)) {
        failure = "cannot write " + file.Path() + ": " + Reason();
        break;
      }
      backup.moved = true;
    }
    try {
      file.Rename();
    } catch (const CommandError& error) {
      failure = error.what();
      if (backup.moved) {
        if (platform::RenameOver(backup.path, file.Path())) {
          backup.moved = false;
        } else {
          failure += "; its earlier version is kept as " + backup.path;
          backup.Keep();
        }
      }
      break;
    }
  }
  if (failure.empty()) {
    backups.reset();  // the earlier versions go
    return;
  }
  for (size_t i = 0; i < done; ++i) {
    Backup& backup = backups[i];
    const std::string& path = files_[i]->Path();
    if (backup.path.empty()) {
      std::remove(path.c_str());
    } else if (!platform::RenameOver(backup.path, path)) {
      failure += "; the earlier version of " + path + " is kept as " + backup.path;
    }
    backup.Keep();  // given back, or kept under its name
  }
  backups.reset();  // links to the targets not replaced
  throw CommandError(failure);
}

}  // namespace plughost
