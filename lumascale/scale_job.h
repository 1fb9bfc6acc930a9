// The scale effect's job and its row workers: pure pixel code that knows
// nothing of the host. The binding (scale_effect.cpp) fills a ScaleJob and hands
// it to the engine's RunRows through the FilterBase of the instance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pictures/job.h"

namespace lumascale {

namespace detail {
struct HalvingKernels;
}  // namespace detail

using pictures::JobHead;
using pictures::Ref;
using pictures::RowRange;
using pictures::RowWorker;

// Row distances are the locked pictures' RowBytes. Colour pixels are 3 or 4
// bytes, mask pixels always 4; the workers write bytes 0 to 2 of each pixel
// and never byte 3.
struct ScaleJob {
  // width: bilinear: destination pixels per row; horizontal average: source
  // pixels. rows: work items: destination rows, source rows or source columns.
  JobHead head;
  const uint8_t* sourcePixels;  // first byte of the first stored row
  uint8_t* destPixels;
  int32_t sourceWidth;
  int32_t sourceHeight;
  int32_t sourceRowBytes;
  int32_t destRowBytes;
  int32_t bytesPerPixel;  // 3 or 4, source and destination alike
  double xStep;           // source width / destination width
  double yStep;           // source height / destination height
  int32_t destWidth;      // area-average workers
  int32_t destHeight;
  const uint8_t* maskPixels;  // 32-bit source mask of the source's size (mask workers)
  int32_t maskRowBytes;
  uint8_t* destMaskPixels;  // 32-bit destination mask of the destination's size
  int32_t destMaskRowBytes;
  // The halving kernels of one instruction set level (tests run each level's);
  // null: the level this process uses.
  const detail::HalvingKernels* halving = nullptr;
};

// Row workers. Many run at once on disjoint ranges of one job: each reads the
// job, the source and the source mask, writes only the destination rows (the
// vertical average: columns) of its own items, and counts each finished item
// in rowsDone. No worker calls the host.
//
// Bilinear: items are destination rows y of width destination pixels; each
// pixel interpolates the source at (x * xStep, y * yStep), the neighbour past
// the last row or column being the edge pixel itself, truncated.
uint32_t PICTURES_THREAD_CALL BilinearWorker(void* range);
uint32_t PICTURES_THREAD_CALL BilinearMaskWorker(void* range);
// Horizontal area average: items are source rows of width pixels, each giving
// the destination row of the same index, at most destWidth pixels.
uint32_t PICTURES_THREAD_CALL HorizontalAverageWorker(void* range);
uint32_t PICTURES_THREAD_CALL HorizontalAverageMaskWorker(void* range);
// Vertical area average: items are source columns, walked down sourceHeight
// rows into at most destHeight destination rows.
uint32_t PICTURES_THREAD_CALL VerticalAverageWorker(void* range);
uint32_t PICTURES_THREAD_CALL VerticalAverageMaskWorker(void* range);

// R(v) of the area averages: truncation, plus one when the dropped fraction is
// at least one half.
inline int32_t RoundHalfUp(double v) {
  const auto t = static_cast<int32_t>(v);
  return v - t >= 0.5 ? t + 1 : t;
}

// The bilinear workers keep per-call scratch rows; when it cannot be had they
// compute every pixel directly. Tests force that path with true.
void SetScratchFailureForTesting(bool fail);

}  // namespace lumascale
