// A raw bitmap: pixels stored row by row in a byte buffer, in one of thirteen
// byte layouts, read and written as host colours. Nothing here calls the host;
// the binding supplies the buffer and holds the block that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "hostbind/records.h"

namespace pixelgrid {

// A host colour: bits 24-31 transparency T (0 opaque, 255 fully transparent),
// 16-23 red, 8-15 green, 0-7 blue. A pixel's alpha byte is opacity, 255 - T.
using Color = uint32_t;

// What a read outside the bitmap or on an invalid one gives: fully transparent black.
inline constexpr Color kNoPixel = 0xFF000000u;

inline constexpr Color MakeColor(uint8_t transparency, uint8_t red, uint8_t green, uint8_t blue) {
  return (Color{transparency} << 24) | (Color{red} << 16) | (Color{green} << 8) | Color{blue};
}
inline constexpr uint8_t TransparencyOf(Color c) {
  return static_cast<uint8_t>(c >> 24);
}
inline constexpr uint8_t RedOf(Color c) {
  return static_cast<uint8_t>(c >> 16);
}
inline constexpr uint8_t GreenOf(Color c) {
  return static_cast<uint8_t>(c >> 8);
}
inline constexpr uint8_t BlueOf(Color c) {
  return static_cast<uint8_t>(c);
}

struct RawBitmapData;

// All four bounds inclusive.
struct FillBounds {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// The pixel routines of one channel count; the byte positions come from the
// bitmap, so one table serves every byte order of that count.
struct PixelOps {
  void (*store)(const RawBitmapData& bitmap, uint8_t* pixel, Color color);
  Color (*load)(const RawBitmapData& bitmap, const uint8_t* pixel);
  // Writes every pixel inside bounds that lie within the bitmap; an empty range
  // (right < left or bottom < top) writes nothing.
  void (*fill)(const RawBitmapData& bitmap, const FillBounds& bounds, Color color);
};

extern const PixelOps kOneChannelOps;
extern const PixelOps kTwoChannelOps;
extern const PixelOps kThreeChannelOps;
extern const PixelOps kFourChannelOps;

// One byte layout. Offsets are byte positions within a pixel; an offset the
// layout does not use is 0. In grey layouts `red` is the grey byte.
struct PixelLayout {
  const char* name;
  uint8_t channels;
  uint8_t pixelBytes;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t alpha;
  const PixelOps* ops;
};

// The thirteen layouts, indexed by their format value (RawBitmapFormat).
inline constexpr int32_t kFormatCount = 13;
extern const PixelLayout kLayouts[kFormatCount];

// The layout of a format value, or null when it is none of the thirteen.
const PixelLayout* LayoutOf(int32_t format);

// The format a new bitmap of a channel count gets: g, gA, RGB or RGBA.
int32_t DefaultFormat(int32_t channels);

// The instance data of a bitmap. Every field keeps the width the host's 32-bit
// layout gives it; the address and the reference are pointer-sized.
struct RawBitmapData {
  int32_t width;
  int32_t height;
  uint8_t* pixels;  // first byte of the block, taken once at construction
  int32_t rowBytes;
  int32_t channels;
  int32_t horizontalResolution;
  int32_t verticalResolution;
  int32_t pixelBytes;
  hostbind::Ref block;  // the MemoryBlock, one reference held; only the binding touches it
  uint8_t redOffset;
  uint8_t greenOffset;
  uint8_t blueOffset;
  uint8_t alphaOffset;
  bool isValid;
  int32_t imageFormat;
  const PixelOps* ops;
};

static_assert(sizeof(void*) != 4 || sizeof(RawBitmapData) == 52);
static_assert(sizeof(void*) != 4 || offsetof(RawBitmapData, pixels) == 8);
static_assert(sizeof(void*) != 4 || offsetof(RawBitmapData, horizontalResolution) == 20);
static_assert(sizeof(void*) != 4 || offsetof(RawBitmapData, verticalResolution) == 24);
static_assert(sizeof(void*) != 4 || offsetof(RawBitmapData, block) == 32);
static_assert(sizeof(void*) != 4 || offsetof(RawBitmapData, redOffset) == 36);
static_assert(sizeof(void*) != 4 || offsetof(RawBitmapData, isValid) == 40);
static_assert(sizeof(void*) != 4 || offsetof(RawBitmapData, imageFormat) == 44);
static_assert(sizeof(void*) != 4 || offsetof(RawBitmapData, ops) == 48);

// Pixel (x, y) starts at Pixels + y x RowBytes + x x PixelBytes.
inline uint8_t* PixelAddress(const RawBitmapData& bitmap, int32_t x, int32_t y) {
  return bitmap.pixels + static_cast<ptrdiff_t>(y) * bitmap.rowBytes +
         static_cast<ptrdiff_t>(x) * bitmap.pixelBytes;
}

inline constexpr int32_t kResolution = 72;

// The state before any constructor: size 0, no block, invalid, resolutions 72.
void InitRawBitmap(RawBitmapData& bitmap);

// The accepted size of a bitmap: what the block must hold and where it goes.
struct BitmapShape {
  int32_t width;
  int32_t height;
  int32_t rowBytes;
  int32_t blockBytes;  // height x rowBytes
};

// The checks of "Constructor(width, height, channels, rowBytes)": the shape of
// its new block, or nothing when the arguments are rejected or height x rowBytes
// does not fit in 32 bits. rowBytes is 64-bit so that callers deriving it from
// width (width x channels) cannot overflow on the way in.
std::optional<BitmapShape> PlanNewBitmap(int32_t width, int32_t height, int32_t channels,
                                         int64_t rowBytes);

// The first steps of "Constructor(srcBlock, width, height, rowBytes, imageFormat)":
// clears the four offsets; with one of the thirteen formats sets the layout
// fields (Channels, PixelBytes, offsets, Ops, ImageFormat), which stay set even
// when the shape is then rejected. rowBytes 0 means PixelBytes x width. The shape
// of the block to wrap or create, or nothing when rejected.
std::optional<BitmapShape> PrepareWrap(RawBitmapData& bitmap, int32_t width, int32_t height,
                                       int32_t rowBytes, int32_t imageFormat);

// Sets the layout fields from a format (one of the thirteen).
void SetLayout(RawBitmapData& bitmap, int32_t format);

// The last step of a construction: the bitmap takes its shape and its block's
// bytes and becomes valid. `pixels` must hold shape.blockBytes bytes.
void Attach(RawBitmapData& bitmap, const BitmapShape& shape, uint8_t* pixels, hostbind::Ref block);

// "Pixel(x, y)": kNoPixel outside the bitmap or on an invalid one.
Color LoadPixel(const RawBitmapData& bitmap, int32_t x, int32_t y);

// "Pixel(x, y) = color": writes nothing outside the bitmap or on an invalid one.
void StorePixel(const RawBitmapData& bitmap, int32_t x, int32_t y, Color color);

// The bounds FillRect(x, y, width, height) fills on a bitmap of the given size,
// clipped to it: right = x + width and bottom = y + height are inclusive, so an
// unclipped call covers width + 1 columns and height + 1 rows. Nothing when the
// rectangle lies outside. The sums are exact (64-bit), not wrapped.
std::optional<FillBounds> ClipFill(int32_t bitmapWidth, int32_t bitmapHeight, int32_t x, int32_t y,
                                   int32_t width, int32_t height);

// "FillRect": fills nothing on an invalid bitmap or outside it.
void FillRect(const RawBitmapData& bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
              Color color);

}  // namespace pixelgrid
