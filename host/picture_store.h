// A picture's pixels and the handles a library reaches them through. One file per
// platform implements the storage: picture_store_win32.cpp hands out real global
// memory and DIB sections; picture_store_posix.cpp hands out handles of the form
// the library side's GlobalLock and GetObjectA expect (hostbind/win32_memory.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "host/pictures.h"
#include "hostbind/layout.h"
#include "hostbind/win32_memory.h"

namespace host {

// The largest pixel block a picture may have: its size must fit a 32-bit
// biSizeImage beside its header, and a 32-bit process.
inline constexpr uint64_t kMaxPictureBytes =
    (INTPTR_MAX < UINT32_MAX ? static_cast<uint64_t>(INTPTR_MAX) : UINT32_MAX) -
    sizeof(hostbind::win32::BITMAPINFOHEADER);

// Bytes of one stored row (padded to 4 bytes), computed in 64 bits.
inline uint64_t PictureRowBytes(int32_t width, int32_t depth) {
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(depth) + 31) / 32 * 4;
}

class PictureStore {
 public:
  // A store of the given size; without pixels when width or height is not
  // positive, the pixels would exceed kMaxPictureBytes, allocate is false (an
  // allocation set to fail) or the memory is not there. Null only when the store
  // itself cannot be made. New pixels are white, or left as the memory came when
  // white is false.
  static PictureStore* Create(int32_t width, int32_t height, int32_t depth, PictureStorage storage,
                              bool bottomUp, bool allocate, bool white) noexcept;
  ~PictureStore();
  PictureStore(const PictureStore&) = delete;
  PictureStore& operator=(const PictureStore&) = delete;

  bool HasPixels() const { return pixels_ != nullptr; }
  bool IsDibSection() const {
    return storage_ == PictureStorage::DibSection && HasPixels() && !failLocking_;
  }
  // Fills a description: a DIB section, a packed bitmap, or (without pixels,
  // or when locking is to fail) a handle whose GlobalLock gives null.
  void Describe(hostbind::PictureDescription& description, bool lockable) const;
  PictureView View() const;
  // GlobalLock calls still held on this picture's memory.
  size_t MemoryLocks() const;

  void FailLocking() { failLocking_ = true; }
  int32_t& DescriptionLocks() { return descriptionLocks_; }

 private:
  struct Handles;  // the platform's handles: picture_store_<platform>.cpp

  PictureStore(int32_t width, int32_t height, int32_t depth, PictureStorage storage, bool bottomUp)
      : width_(width), height_(height), depth_(depth), storage_(storage), bottomUp_(bottomUp) {}

  // Platform parts. Each leaves pixels_ null when its memory is not there.
  bool CreateHandles() noexcept;  // false when even the dead handle cannot be made
  void CreateDibSection(const hostbind::win32::BITMAPINFOHEADER& header) noexcept;
  void CreatePacked(const hostbind::win32::BITMAPINFOHEADER& header) noexcept;
  void* DeadHandle() const;
  void* BitmapHandle() const;
  void* GlobalHandle() const;

  int32_t width_, height_, depth_;
  int32_t rowBytes_ = 0;
  PictureStorage storage_;
  bool bottomUp_;
  uint8_t* pixels_ = nullptr;
  bool failLocking_ = false;
  int32_t descriptionLocks_ = 0;
  Handles* handles_ = nullptr;
};

}  // namespace host
