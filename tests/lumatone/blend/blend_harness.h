// Pictures in memory and a blend run over them the way the effect sets one up:
// weights, placement, the worker choice, the job, then the kernel on every row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lumatone/blend/blend_placement.h"
#include "lumatone/blend/blend_rows.h"
#include "pictures/cpu_levels.h"
#include "tests/pictures/every_level.h"

namespace lumatone::testing {

inline constexpr uint8_t kUnwritten = 0xA5;

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 4;
  int32_t rowBytes = 0;  // with `padding` bytes after each row's pixels
  std::vector<uint8_t> bytes;

  Picture() = default;
  Picture(int32_t w, int32_t h, int32_t bpp, int32_t padding = 0, uint8_t fill = kUnwritten)
      : width(w),
        height(h),
        bytesPerPixel(bpp),
        rowBytes(w * bpp + padding),
        bytes(static_cast<size_t>(rowBytes) * h, fill) {}

  uint8_t* Pixel(int32_t row, int32_t column) {
    return bytes.data() + static_cast<size_t>(row) * rowBytes +
           static_cast<size_t>(column) * bytesPerPixel;
  }
  const uint8_t* Pixel(int32_t row, int32_t column) const {
    return const_cast<Picture*>(this)->Pixel(row, column);
  }
  void Randomise(std::mt19937& random) {
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  }
};

struct BlendSettings {
  int32_t mode = 0;
  double opacity = 1.0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = -1;  // -1: the fill's size
  int32_t h = -1;
  bool fillBottomUp = false;
};

// The destination starts as kUnwritten everywhere, padding and fourth bytes
// included, so that bytes the kernels must not write can be checked. The kernels
// are the given level's.
inline Picture RunBlend(const Picture& source, const Picture& fill, const Picture* mask,
                        const BlendSettings& settings,
                        pictures::CpuLevel level = pictures::ProcessCpuLevel()) {
  Picture destination(source.width, source.height, source.bytesPerPixel,
                      source.rowBytes - source.width * source.bytesPerPixel);
  const BlendWeights weights = WeighOpacity(settings.opacity);
  const BlendPlacement placement =
      PlaceFill({source.width, source.height}, {fill.width, fill.height}, settings.fillBottomUp,
                settings.x, settings.y, settings.w, settings.h);
  const BlendWorkers workers = ChooseBlendWorkers(
      settings.mode, weights.opacity, kBlendRowKernels.At(level), kBlendSpans.At(level));
  BlendRows job{};
  job.sourcePixels = source.bytes.data();
  job.destinationPixels = destination.bytes.data();
  job.sourceRowBytes = source.rowBytes;
  job.destinationRowBytes = destination.rowBytes;
  job.bytesPerPixel = source.bytesPerPixel;
  job.fillPixels = fill.bytes.data();
  job.fillRowBytes = fill.rowBytes;
  job.fillBytesPerPixel = fill.bytesPerPixel;
  job.fillColumnSkipBytes = placement.fillColumnsSkipped * fill.bytesPerPixel;
  if (mask != nullptr) {
    job.maskPixels = mask->bytes.data();
    job.maskRowBytes = mask->rowBytes;
    job.maskBytesPerPixel = mask->bytesPerPixel;
    job.maskColumnSkipBytes = placement.fillColumnsSkipped * mask->bytesPerPixel;
  }
  job.xStart = placement.xStart;
  job.yStart = placement.yStart;
  job.xEnd = placement.xEnd;
  job.yEnd = placement.yEnd;
  job.rowOrigin = placement.rowOrigin;
  job.sourceWeight = weights.sourceWeight;
  job.fillWeight = weights.fillWeight;
  job.blend = workers.span;
  const BlendRowKernel kernel = mask != nullptr ? workers.masked : workers.plain;
  for (int32_t row = 0; row < source.height; ++row) kernel(job, source.width, row);
  return destination;
}

}  // namespace lumatone::testing
