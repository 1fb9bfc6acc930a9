// Picture storage on Windows: real global memory and DIB sections.
#include <cstring>
#include <new>

#include "host/picture_store.h"

namespace host {

namespace win32 = hostbind::win32;

// The store owns these handles. Create fills at most one of bitmap and global, while dead exists
// for every store that Create returns.
struct PictureStore::Handles {
  HBITMAP bitmap = nullptr;
  HGLOBAL global = nullptr;
  HGLOBAL dead = nullptr;  // a discarded block: GlobalLock gives null
};

PictureStore::~PictureStore() {
  // Null when CreateHandles could not allocate, since Create then deletes the store.
  if (handles_ == nullptr) return;
  if (handles_->bitmap != nullptr) DeleteObject(handles_->bitmap);
  if (handles_->global != nullptr) GlobalFree(handles_->global);
  if (handles_->dead != nullptr) GlobalFree(handles_->dead);
  delete handles_;
}

bool PictureStore::CreateHandles() noexcept {
  handles_ = new (std::nothrow) Handles;
  if (handles_ == nullptr) return false;
  handles_->dead = GlobalAlloc(GMEM_MOVEABLE, 0);
  return handles_->dead != nullptr;
}

void PictureStore::CreateDibSection(const win32::BITMAPINFOHEADER& header) noexcept {
  // 8-bit pictures are grey levels: a grey colour table.
  struct {
    // CreateDIBSection reads the colour table straight after the header, so the two must stay
    // adjacent.
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  info.header = header;
  // Zero is allowed for uncompressed pixels, whose size follows from the dimensions and depth.
  // Only this copy of the header changes.
  info.header.biSizeImage = 0;
  if (depth_ == 8)
    for (int i = 0; i < 256; ++i)
      info.colours[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  void* bits = nullptr;
  // The bits belong to the bitmap and go with DeleteObject, so pixels_ is not freed by itself.
  handles_->bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                      &bits, nullptr, 0);
  if (handles_->bitmap != nullptr) pixels_ = static_cast<uint8_t*>(bits);
}

void PictureStore::CreatePacked(const win32::BITMAPINFOHEADER& header) noexcept {
  handles_->global = GlobalAlloc(GMEM_MOVEABLE, sizeof header + header.biSizeImage);
  if (handles_->global == nullptr) return;
  // Moveable memory that is never reallocated keeps its address.
  auto* memory = static_cast<uint8_t*>(GlobalLock(handles_->global));
  if (memory == nullptr) return;
  std::memcpy(memory, &header, sizeof header);
  pixels_ = memory + sizeof header;
  // Brings the lock count back to 0, so that MemoryLocks counts only locks taken by users of the
  // handle.
  GlobalUnlock(handles_->global);
}

void* PictureStore::DeadHandle() const {
  return handles_->dead;
}

void* PictureStore::BitmapHandle() const {
  return handles_->bitmap;
}

void* PictureStore::GlobalHandle() const {
  return handles_->global;
}

size_t PictureStore::MemoryLocks() const {
  size_t locks = 0;
  // GlobalFlags keeps the lock count in its low byte, and the mask drops the other flags. The dead
  // block counts too, because a description may hand it out.
  for (HGLOBAL handle : {handles_->global, handles_->dead})
    if (handle != nullptr) locks += GlobalFlags(handle) & GMEM_LOCKCOUNT;
  return locks;
}

}  // namespace host
