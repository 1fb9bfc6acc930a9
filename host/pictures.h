// The host's pictures: the classes "Picture" (pixels in a DIB section or a
// packed DIB in global memory, a mask, a "Graphics" property) and "Graphics"
// (DrawPicture), the picture entries, and what tests need to set pictures up
// and look at their pixels.
//
// Storage (PictureSettings in host.h), chosen per Host before a picture is constructed:
//   - DibSection: description kind 7, a bitmap handle read with GetObjectA; always
//     bottom-up, and GetObjectA reports biHeight positive, as on Windows;
//   - PackedBitmap: kind 1, a global-memory handle holding a 40-byte
//     BITMAPINFOHEADER and the rows;
//   - PackedBitmapKind0: the same storage, described as kind 0.
// Depths 8 (grey levels), 16 (5-5-5), 24 and 32; rows padded to 4 bytes;
// top-down or bottom-up. A new picture's bytes are all 0xFF (white).
// REALLockPictureDescription(picture, description, 7) succeeds for DIB sections
// only; lockPictureDescription describes any picture. Every description lock
// is counted until unlockPictureDescription, and every GlobalLock still held on
// a picture's memory is counted as locked memory (Host::GetBooks).
#pragma once

#include <cstdint>
#include <vector>

#include "host/host.h"
#include "hostbind/layout.h"

namespace host {

inline constexpr const char* kPictureConstructor =
    "Constructor(width as Integer, height as Integer, Depth as Integer)";
inline constexpr const char* kDrawPicture =
    "DrawPicture(image as Picture,x as Integer,y as Integer,w1 as Integer,h1 as Integer,"
    "sx as Integer,sy as Integer,w2 as Integer,h2 as Integer)";
// DrawPicture's size meaning "the image's own width or height".
inline constexpr int32_t kWholeImage = -10000;

// The host's view of a picture's pixels (valid while the picture lives).
struct PictureView {
  uint8_t* firstStoredRow = nullptr;  // null: the picture has no pixels
  int32_t rowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  bool bottomUp = false;

  // Stored row r, and the row that shows at y (0 is the top).
  uint8_t* StoredRow(int32_t r) const {
    return firstStoredRow + static_cast<intptr_t>(r) * rowBytes;
  }
  uint8_t* RowAt(int32_t y) const { return StoredRow(bottomUp ? height - 1 - y : y); }
  uint8_t* PixelAt(int32_t x, int32_t y) const { return RowAt(y) + x * (depth / 8); }
};

// A new picture through its constructor, nil when it cannot be created; the
// caller owns the reference.
Ref NewPicture(int32_t width, int32_t height, int32_t depth) noexcept;
// The same, with the pixels left as the memory came instead of white: for a
// caller that writes every stored byte before anything reads the picture.
Ref NewUnfilledPicture(int32_t width, int32_t height, int32_t depth) noexcept;
PictureView ViewPicture(Ref picture);
// A new picture whose stored bytes, padding included, are a seed's random bytes;
// the caller owns the reference.
Ref RandomPicture(int32_t width, int32_t height, int32_t depth, uint32_t seed);
// From now on the picture's memory cannot be locked: its descriptions carry a
// global-memory handle whose GlobalLock gives null.
void FailLockingPicture(Ref picture);
// The picture's mask without taking a reference; nil when it has none.
Ref PeekPictureMask(Ref picture);

// For the host itself: the class records, and the memory locks an object
// holds when it is a picture (0 otherwise).
std::vector<hostbind::ClassRecord*> PictureClassRecords();
size_t PictureMemoryLocks(const ClassInfo& cls, Ref object);

namespace entries {
bool REALLockPictureDescription(Ref picture, hostbind::PictureDescription* description,
                                int32_t kind) noexcept;
void lockPictureDescription(Ref picture, hostbind::PictureDescription* description) noexcept;
void unlockPictureDescription(Ref picture) noexcept;
Ref REALGetPictureMask(Ref picture, bool create) noexcept;
void PictureMaskSetter(Ref picture, Ref mask) noexcept;
}  // namespace entries

}  // namespace host
