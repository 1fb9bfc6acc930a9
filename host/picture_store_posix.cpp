// Picture storage where Windows is not: plain memory behind handles of the form
// hostbind/win32_memory.h describes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "host/picture_store.h"

namespace host {

namespace win32 = hostbind::win32;

namespace {

// Pixel memory starts on a page, as a Windows DIB section's bits do.
constexpr size_t kPixelAlignment = 4096;

struct FreePixelMemory {
  void operator()(uint8_t* memory) const {
    ::operator delete[](memory, std::align_val_t{kPixelAlignment});
  }
};
using PixelMemory = std::unique_ptr<uint8_t[], FreePixelMemory>;

// Pixel memory of a big picture asks for transparent huge pages: its first touch
// then faults once per 2 MiB rather than once per 4 KiB page, which otherwise
// costs more than filling the pixels.
uint8_t* NewPixelMemory(size_t bytes) noexcept {
  auto* memory = static_cast<uint8_t*>(
      ::operator new[](bytes, std::align_val_t{kPixelAlignment}, std::nothrow));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kPage = 4096, kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kPage - 1);
  if (memory != nullptr && end > start && end - start >= kHugePage)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // advice only
#endif
  return memory;
}

}  // namespace

struct PictureStore::Handles {
  PixelMemory memory;
  win32::DIBSECTION dib{};
  win32::GlobalMemory global{};
  win32::GlobalMemory dead{};  // data null: GlobalLock gives null
};

PictureStore::~PictureStore() {
  delete handles_;
}

bool PictureStore::CreateHandles() noexcept {
  handles_ = new (std::nothrow) Handles;
  return handles_ != nullptr;
}

void PictureStore::CreateDibSection(const win32::BITMAPINFOHEADER& header) noexcept {
  handles_->memory.reset(NewPixelMemory(header.biSizeImage));
  pixels_ = handles_->memory.get();
  if (pixels_ == nullptr) return;
  win32::DIBSECTION& dib = handles_->dib;
  dib.dsBm.bmWidth = width_;
  dib.dsBm.bmHeight = height_;
  dib.dsBm.bmWidthBytes = rowBytes_;
  dib.dsBm.bmPlanes = 1;
  dib.dsBm.bmBitsPixel = static_cast<uint16_t>(depth_);
  dib.dsBm.bmBits = pixels_;
  dib.dsBmih = header;
}

void PictureStore::CreatePacked(const win32::BITMAPINFOHEADER& header) noexcept {
  handles_->memory.reset(NewPixelMemory(sizeof header + header.biSizeImage));
  uint8_t* memory = handles_->memory.get();
  if (memory == nullptr) return;
  std::memcpy(memory, &header, sizeof header);
  pixels_ = memory + sizeof header;
  handles_->global.data = memory;
}

void* PictureStore::DeadHandle() const {
  return &handles_->dead;
}

void* PictureStore::BitmapHandle() const {
  return &handles_->dib;
}

void* PictureStore::GlobalHandle() const {
  return &handles_->global;
}

size_t PictureStore::MemoryLocks() const {
  return static_cast<size_t>(handles_->global.lockCount + handles_->dead.lockCount);
}

}  // namespace host
