// Picture access for the picture libraries: locking a host
// "Picture" to reach its pixels, creating pictures, reading and setting masks,
// and converting a picture to a given depth. Everything here runs on the host
// thread that called the library.
//
// Pixel layout: 24- or 32-bit pixels, bytes blue, green, red, the fourth byte
// not interpreted; stored row r starts at pixels + r * RowBytes(); rows are
// used in storage order and never turned over.
#pragma once

#include <cstdint>

#include "hostbind/layout.h"
#include "hostbind/records.h"
#include "hostbind/refs.h"
#include "hostbind/win32_memory.h"

namespace pictures {

using hostbind::PictureDescription;
using hostbind::Ref;

// One locked picture, kept by the caller for the duration of one operation.
// For a DIB section header points into dib, inside this record, so it is not
// copied: a copy would keep pointing into the original.
struct LockedPicture {
  LockedPicture() = default;
  LockedPicture(const LockedPicture&) = delete;
  LockedPicture& operator=(const LockedPicture&) = delete;
  // Back to the state of a picture not locked.
  void Clear();

  Ref picture = nullptr;  // as locked; no reference is taken
  PictureDescription description{};
  uint8_t* pixels = nullptr;     // first byte of the first stored row
  void* lockedMemory = nullptr;  // what GlobalLock returned (packed bitmaps)
  const hostbind::win32::BITMAPINFOHEADER* header = nullptr;  // in lockedMemory or dib
  void* bitmapHandle = nullptr;                               // DIB sections only
  hostbind::win32::DIBSECTION dib{};  // filled by GetObjectA (DIB sections only)

  int32_t Width() const { return description.width; }
  int32_t Height() const { return description.height; }
  int32_t Depth() const { return header->biBitCount; }
  int32_t BytesPerPixel() const { return Depth() / 8; }
  // biSizeImage / height, as unsigned division; 0 for a picture without rows.
  uint32_t RowBytes() const {
    return description.height <= 0
               ? 0u
               : header->biSizeImage / static_cast<uint32_t>(description.height);
  }
  // True when every row holds width pixels of this depth within RowBytes().
  bool RowsFit() const;
};

// The picture's description from the host: REALLockPictureDescription(picture,
// description, 7) when that entry is there and succeeds, else
// lockPictureDescription. False when neither entry is there (nothing locked).
// A true result must be matched by unlockPictureDescription(picture).
bool GetPictureDescription(Ref picture, PictureDescription& description);

// Locks the picture's pixels. False when its memory cannot be locked (or the
// picture is nil, or the host offers no description); nothing is left locked
// then. Every true result is matched by exactly one UnlockPicture.
bool LockPicture(Ref picture, LockedPicture& locked);

// As LockPicture, for a description the caller already obtained. On failure
// the description is released here.
bool LockPictureFromDescription(Ref picture, const PictureDescription& description,
                                LockedPicture& locked);

void UnlockPicture(LockedPicture& locked);

// A new picture, or nil when the host cannot supply the class, the object or
// its constructor. The caller owns the reference.
Ref NewPicture(int32_t width, int32_t height, int32_t depth);

// The picture's mask with one reference owned by the caller, or nil.
Ref GetPictureMask(Ref picture);
void SetPictureMask(Ref picture, Ref mask);

// Gives result the source's mask, when result is not nil and source has one.
void CarrySourceMask(Ref source, Ref result);

// Which current depths ConvertPicture accepts as they are.
enum class DepthAcceptance {
  Exact,        // the requested depth only ("EnsurePictureBits")
  Depth24Or32,  // 24 or 32 ("EnsurePictureCompatible", which asks for 32)
};

// The source itself (one more reference) when its depth is accepted, else a new
// picture of the requested depth drawn from it, carrying its mask; nil when the
// source cannot be locked, or the copy cannot be made or drawn. The caller owns
// the result's reference.
Ref ConvertPicture(Ref source, int32_t depth, DepthAcceptance accept);

// A picture locked for the length of one call, unlocked when this goes out of
// scope (or on Release), on every path.
class PictureLock {
 public:
  PictureLock() = default;
  PictureLock(const PictureLock&) = delete;
  PictureLock& operator=(const PictureLock&) = delete;
  ~PictureLock() { Release(); }

  // Locks the picture, releasing any earlier lock first; false when its pixels
  // cannot be reached (nothing is held then).
  bool Lock(Ref picture);
  void Release();
  const LockedPicture& operator*() const { return locked_; }
  const LockedPicture* operator->() const { return &locked_; }

 private:
  LockedPicture locked_;
  bool held_ = false;
};

// True when the locked picture has this depth, at least this size, and rows that
// hold their pixels within a 32-bit row distance.
bool Covers(const LockedPicture& picture, int32_t width, int32_t height, int32_t depth);

// A new picture of this size and depth, locked by lock; nil, with nothing left
// locked or referenced, when the host cannot make or lock one that Covers it.
hostbind::OwnedRef NewLockedPicture(int32_t width, int32_t height, int32_t depth,
                                    PictureLock& lock);

}  // namespace pictures
