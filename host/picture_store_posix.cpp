// Picture storage where Windows is not: plain memory behind handles of the form
// hostbind/win32_memory.h describes.
#include <cstdint>
#include <cstring>
#include <new>

#include "host/picture_store.h"
#include "host/reused_blocks.h"

namespace host {

namespace win32 = hostbind::win32;

// Pixel memory starts on a page, as a Windows DIB section's bits do, and is
// reused from pictures freed before (host/reused_blocks.h).
struct PictureStore::Handles {
  ReusedBlock<uint8_t> memory;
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
  handles_->memory = TakeReusedBlock<uint8_t>(header.biSizeImage);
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
  handles_->memory = TakeReusedBlock<uint8_t>(sizeof header + header.biSizeImage);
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
