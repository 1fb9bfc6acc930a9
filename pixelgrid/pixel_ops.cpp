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

// Fills the bounds with the bytes `store` writes. When the channels name every
// byte of a pixel, the first row's span is one pixel copied onto itself in
// doubling steps and every other row is a copy of that span; otherwise (the X
// byte of four-byte RGB layouts) each pixel's named bytes are written alone.
template <void (*kStore)(const RawBitmapData&, uint8_t*, Color)>
void Fill(const RawBitmapData& b, const FillBounds& r, Color c) {
  if (r.right < r.left || r.bottom < r.top) return;
  const size_t pixelBytes = static_cast<size_t>(b.pixelBytes);
  const size_t count = static_cast<size_t>(r.right - r.left) + 1;
  if (pixelBytes != static_cast<size_t>(b.channels)) {
    for (int32_t y = r.top; y <= r.bottom; ++y) {
      uint8_t* p = PixelAddress(b, r.left, y);
      for (size_t i = 0; i < count; ++i, p += pixelBytes) kStore(b, p, c);
    }
    return;
  }
  uint8_t* first = PixelAddress(b, r.left, r.top);
  const size_t span = count * pixelBytes;
  kStore(b, first, c);
  for (size_t done = pixelBytes; done < span;) {
    const size_t n = std::min(done, span - done);
    std::memcpy(first + done, first, n);
    done += n;
  }
  for (int32_t y = r.top + 1; y <= r.bottom; ++y)
    std::memcpy(PixelAddress(b, r.left, y), first, span);
}

}  // namespace

const PixelOps kOneChannelOps = {StoreGrey, LoadGrey, Fill<StoreGrey>};
const PixelOps kTwoChannelOps = {StoreGreyAlpha, LoadGreyAlpha, Fill<StoreGreyAlpha>};
const PixelOps kThreeChannelOps = {StoreRgb, LoadRgb, Fill<StoreRgb>};
const PixelOps kFourChannelOps = {StoreRgba, LoadRgba, Fill<StoreRgba>};

}  // namespace pixelgrid
