// The blend effect's row kernels: the six worker variants as functions of one
// row, and the choice among them.
#pragma once

#include <cstdint>

#include "lumatone/blend/blend_functions.h"
#include "lumatone/blend/blend_spans.h"
#include "pictures/cpu_levels.h"

namespace lumatone {

// What the row kernels read of a blend job: the fields after the engine's job
// head, in the job's order. Pixel addresses are of the first stored row; rows
// lie RowBytes apart and are processed in storage order.
struct BlendRows {
  const uint8_t* sourcePixels;
  uint8_t* destinationPixels;  // must not overlap the other pictures
  int32_t sourceRowBytes;
  int32_t destinationRowBytes;
  int32_t bytesPerPixel;  // source and destination: 3 or 4
  const uint8_t* fillPixels;
  int32_t fillRowBytes;
  int32_t fillBytesPerPixel;  // 3 or more; bytes 0..2 of each pixel are read
  int32_t fillColumnSkipBytes;
  const uint8_t* maskPixels;  // masked kernels only; byte 2 (red) of each pixel is read
  int32_t maskRowBytes;
  int32_t maskBytesPerPixel;  // 3 or more
  int32_t maskColumnSkipBytes;
  int32_t xStart;
  int32_t yStart;
  int32_t xEnd;
  int32_t yEnd;
  int32_t rowOrigin;  // destination row i takes fill and mask row i - rowOrigin
  int32_t sourceWeight;
  int32_t fillWeight;
  BlendSpan blend;  // the mode's row form; not read by the normal kernels
};
static_assert(sizeof(void*) != 4 || sizeof(BlendRows) == 84);

// Writes bytes 0..2 of every pixel of destination row `row` (0 <= row < the
// source's height) from the source row and, inside the covered rectangle, the
// fill and mask rows; the destination's fourth bytes are never written. width is
// the source's width. Runs concurrently with kernels on other rows; writes only
// its own destination row.
using BlendRowKernel = void (*)(const BlendRows& rows, int32_t width, int32_t row);

// One level's row kernels: the six worker variants.
struct BlendRowKernels {
  BlendRowKernel normal;  // mode 0: the weights applied
  BlendRowKernel normalMasked;
  BlendRowKernel direct;  // other modes at opacity 1.0: the blend bytes themselves
  BlendRowKernel masked;
  BlendRowKernel withOpacity;  // other modes, weights applied
  BlendRowKernel withOpacityMasked;
};
extern const pictures::KernelTable<BlendRowKernels> kBlendRowKernels;

// The worker pair for one blend, chosen once per call. For mode 0 the normal
// kernels (weights applied, masked by the fill mask's red byte). For any other
// mode the table's entry for it (multiply for modes outside 1..23) and the blend
// kernels: plain and masked, in their opacity form unless opacity is exactly 1.0.
struct BlendWorkers {
  BlendRowKernel plain;
  BlendRowKernel masked;
  BlendFunction function;  // null for mode 0
  BlendSpan span;          // the row form of function; null for mode 0
};

// opacity is the corrected one (WeighOpacity). An empty table is filled first,
// so a non-zero mode never finds a null entry. Host thread only. The kernels are
// this process's level's.
BlendWorkers ChooseBlendWorkers(int32_t mode, double opacity);
// The same from the given level's kernels (kBlendRowKernels.At(level) and
// kBlendSpans.At(level)), for comparing the levels.
BlendWorkers ChooseBlendWorkers(int32_t mode, double opacity, const BlendRowKernels& rows,
                                const BlendSpans& spans);

}  // namespace lumatone
