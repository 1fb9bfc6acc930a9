// Construction rules, pixel access and rectangle fills of a raw bitmap.
#include "pixelgrid/raw_bitmap.h"

#include <algorithm>
#include <limits>

namespace pixelgrid {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The shape of a block of height x rowBytes, or nothing when that does not fit
// in 32 bits (the host's Integer).
std::optional<BitmapShape> ShapeOf(int32_t width, int32_t height, int64_t rowBytes) {
  // Testing rowBytes alone first keeps the product within 64 bits. A row of 65536 bytes and a
  // height of 32768 make 2147483648, one more than the limit, and are refused.
  if (rowBytes > kInt32Max || rowBytes * height > kInt32Max) return std::nullopt;
  return BitmapShape{width, height, static_cast<int32_t>(rowBytes),
                     static_cast<int32_t>(rowBytes * height)};
}

// True when (x, y) is a pixel of a valid bitmap. An invalid bitmap has no pixels.
bool Inside(const RawBitmapData& b, int32_t x, int32_t y) {
  return b.isValid && x >= 0 && y >= 0 && x < b.width && y < b.height;
}

}  // namespace

void InitRawBitmap(RawBitmapData& bitmap) {
  bitmap = RawBitmapData{};
  bitmap.horizontalResolution = kResolution;
  bitmap.verticalResolution = kResolution;
}

std::optional<BitmapShape> PlanNewBitmap(int32_t width, int32_t height, int32_t channels,
                                         int64_t rowBytes) {
  // The smallest row is worked out in 64 bits because 600000000 pixels of 4 channels already need
  // 2400000000 bytes.
  if (width < 1 || height < 1 || channels < 1 || channels > 4 ||
      rowBytes < int64_t{width} * channels)
    return std::nullopt;
  return ShapeOf(width, height, rowBytes);
}

// The format must be one that LayoutOf knows, since its result is used without a test; PrepareWrap
// checks this beforehand.
void SetLayout(RawBitmapData& bitmap, int32_t format) {
  const PixelLayout& layout = *LayoutOf(format);
  bitmap.pixelBytes = layout.pixelBytes;
  bitmap.channels = layout.channels;
  bitmap.redOffset = layout.red;
  bitmap.greenOffset = layout.green;
  bitmap.blueOffset = layout.blue;
  bitmap.alphaOffset = layout.alpha;
  bitmap.ops = layout.ops;
  bitmap.imageFormat = format;
}

// Sets the layout but neither the pixels nor isValid, so the bitmap becomes usable only through
// Attach. When the size is refused, the layout stays set.
std::optional<BitmapShape> PrepareWrap(RawBitmapData& bitmap, int32_t width, int32_t height,
                                       int32_t rowBytes, int32_t imageFormat) {
  bitmap.redOffset = bitmap.greenOffset = bitmap.blueOffset = bitmap.alphaOffset = 0;
  if (LayoutOf(imageFormat) == nullptr) return std::nullopt;
  SetLayout(bitmap, imageFormat);
  const int64_t minimum = int64_t{bitmap.pixelBytes} * width;
  // A rowBytes of 0 means rows without padding: 10 pixels of BGRX give 40 bytes. A negative value
  // falls below the minimum and is refused with the short ones.
  const int64_t stride = rowBytes == 0 ? minimum : rowBytes;
  if (width < 1 || height < 1 || stride < minimum) return std::nullopt;
  return ShapeOf(width, height, stride);
}

// Leaves the layout alone, so SetLayout must have run before: pixel access goes through ops as
// soon as isValid is true.
void Attach(RawBitmapData& bitmap, const BitmapShape& shape, uint8_t* pixels, hostbind::Ref block) {
  bitmap.isValid = true;
  bitmap.block = block;
  bitmap.pixels = pixels;
  bitmap.width = shape.width;
  bitmap.height = shape.height;
  bitmap.rowBytes = shape.rowBytes;
}

Color LoadPixel(const RawBitmapData& bitmap, int32_t x, int32_t y) {
  if (!Inside(bitmap, x, y)) return kNoPixel;
  return bitmap.ops->load(bitmap, PixelAddress(bitmap, x, y));
}

void StorePixel(const RawBitmapData& bitmap, int32_t x, int32_t y, Color color) {
  // A store outside the bitmap is dropped silently.
  if (Inside(bitmap, x, y)) bitmap.ops->store(bitmap, PixelAddress(bitmap, x, y), color);
}

std::optional<FillBounds> ClipFill(int32_t bitmapWidth, int32_t bitmapHeight, int32_t x, int32_t y,
                                   int32_t width, int32_t height) {
  const int64_t left = std::max(x, 0);
  const int64_t top = std::max(y, 0);
  // Added in 64 bits, since a large x plus a large width would wrap to a negative number in 32.
  const int64_t right = int64_t{x} + width;
  const int64_t bottom = int64_t{y} + height;
  if (right < 0 || left >= bitmapWidth || bottom < 0 || top >= bitmapHeight) return std::nullopt;
  // A negative width or height can leave right below left or bottom below top, as x 5 with width
  // -3 gives left 5 and right 2; Fill returns at once for such bounds.
  return FillBounds{static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(std::min<int64_t>(right, bitmapWidth - 1)),
                    static_cast<int32_t>(std::min<int64_t>(bottom, bitmapHeight - 1))};
}

void FillRect(const RawBitmapData& bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
              Color color) {
  // Tested before ops is used, as ClipFill looks only at the sizes.
  if (!bitmap.isValid) return;
  if (const auto bounds = ClipFill(bitmap.width, bitmap.height, x, y, width, height))
    bitmap.ops->fill(bitmap, *bounds, color);
}

}  // namespace pixelgrid
