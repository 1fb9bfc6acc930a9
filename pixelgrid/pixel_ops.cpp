// The pixel routines per channel count. Each reads the byte positions from the
// bitmap, so one set serves every byte order with that many channels; bytes that
// no position names (the X byte, row padding) are never read or written.
#include <algorithm>
#include <cstring>

#include "pixelgrid/raw_bitmap.h"

namespace pixelgrid {
namespace {

uint8_t Opacity(Color c) {
  return static_cast<uint8_t>(255 - TransparencyOf(c));
}
uint8_t TransparencyFrom(uint8_t alpha) {
  return static_cast<uint8_t>(255 - alpha);
}

// Grey layouts keep only the colour's red component and load as grey.
void StoreGrey(const RawBitmapData& b, uint8_t* p, Color c) {
  p[b.redOffset] = RedOf(c);
}

Color LoadGrey(const RawBitmapData& b, const uint8_t* p) {
  const uint8_t g = p[b.redOffset];
  return MakeColor(0, g, g, g);
}

void StoreGreyAlpha(const RawBitmapData& b, uint8_t* p, Color c) {
  p[b.redOffset] = RedOf(c);
  p[b.alphaOffset] = Opacity(c);
}

Color LoadGreyAlpha(const RawBitmapData& b, const uint8_t* p) {
  const uint8_t g = p[b.redOffset];
  return MakeColor(TransparencyFrom(p[b.alphaOffset]), g, g, g);
}

void StoreRgb(const RawBitmapData& b, uint8_t* p, Color c) {
  p[b.redOffset] = RedOf(c);
  p[b.greenOffset] = GreenOf(c);
  p[b.blueOffset] = BlueOf(c);
}

Color LoadRgb(const RawBitmapData& b, const uint8_t* p) {
  return MakeColor(0, p[b.redOffset], p[b.greenOffset], p[b.blueOffset]);
}

void StoreRgba(const RawBitmapData& b, uint8_t* p, Color c) {
  StoreRgb(b, p, c);
  p[b.alphaOffset] = Opacity(c);
}

Color LoadRgba(const RawBitmapData& b, const uint8_t* p) {
  return MakeColor(TransparencyFrom(p[b.alphaOffset]), p[b.redOffset], p[b.greenOffset],
                   p[b.blueOffset]);
}

// 48 bytes hold a whole number of pixels of every size (1, 2, 3 or 4 bytes).
constexpr size_t kRunBytes = 48;

// Writes n bytes of a repeating run at dst: stores only, no reads of dst.
void WriteRuns(uint8_t* dst, size_t n, const uint8_t (&run)[kRunBytes]) {
  size_t i = 0;
  for (; i + kRunBytes <= n; i += kRunBytes) std::memcpy(dst + i, run, kRunBytes);
  std::memcpy(dst + i, run, n - i);
}

// Four-byte pixels with three named bytes: each pixel's named bytes, taken from
// `pixel`, are written and its X byte is left alone. Every such layout has its X
// byte first or last, so the named bytes are contiguous: one two-byte and one
// one-byte store per pixel.
void FillSkippingX(const RawBitmapData& b, const FillBounds& r, const uint8_t* pixel,
                   size_t count) {
  const int unnamed = 6 - (b.redOffset + b.greenOffset + b.blueOffset);  // 0 or 3
  const size_t first = unnamed == 0 ? 1 : 0;
  uint16_t pair;
  std::memcpy(&pair, pixel + first, 2);
  const uint8_t last = pixel[first + 2];
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    uint8_t* p = PixelAddress(b, r.left, y) + first;
    for (size_t i = 0; i < count; ++i, p += 4) {
      std::memcpy(p, &pair, 2);
      p[2] = last;
    }
  }
}

// Fills the bounds with the bytes `store` writes. When the channels name every
// byte of a pixel, each row's span is written from a run of ready-made pixels
// (or set, when the pixel is one byte repeated); otherwise (the X byte of
// four-byte RGB layouts) each pixel's named bytes are written alone.
template <void (*kStore)(const RawBitmapData&, uint8_t*, Color)>
void Fill(const RawBitmapData& b, const FillBounds& r, Color c) {
  if (r.right < r.left || r.bottom < r.top) return;
  const size_t pixelBytes = static_cast<size_t>(b.pixelBytes);
  const size_t count = static_cast<size_t>(r.right - r.left) + 1;
  uint8_t run[kRunBytes] = {};
  for (size_t i = 0; i < kRunBytes; i += pixelBytes) kStore(b, run + i, c);
  if (pixelBytes != static_cast<size_t>(b.channels)) return FillSkippingX(b, r, run, count);
  const size_t span = count * pixelBytes;
  // One repeated byte (every grey layout without alpha; black or white in others):
  // the C library's fill is wider than the run's stores.
  if (std::all_of(run + 1, run + pixelBytes, [&](uint8_t v) { return v == run[0]; })) {
    for (int32_t y = r.top; y <= r.bottom; ++y)
      std::memset(PixelAddress(b, r.left, y), run[0], span);
    return;
  }
  for (int32_t y = r.top; y <= r.bottom; ++y) WriteRuns(PixelAddress(b, r.left, y), span, run);
}

}  // namespace

const PixelOps kOneChannelOps = {StoreGrey, LoadGrey, Fill<StoreGrey>};
const PixelOps kTwoChannelOps = {StoreGreyAlpha, LoadGreyAlpha, Fill<StoreGreyAlpha>};
const PixelOps kThreeChannelOps = {StoreRgb, LoadRgb, Fill<StoreRgb>};
const PixelOps kFourChannelOps = {StoreRgba, LoadRgba, Fill<StoreRgba>};

}  // namespace pixelgrid
