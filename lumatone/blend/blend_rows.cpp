// The six worker variants. A covered run of a row is processed in chunks: the
// mode's row form computes the blend bytes of a chunk into a buffer, then one
// loop per variant mixes them with the source (opacity, mask) and stores bytes
// 0..2 of each pixel. Both loops are free of calls and vectorise.
#include "lumatone/blend/blend_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "lumatone/blend/blend_table.h"

namespace lumatone {
namespace {

constexpr int32_t kChunkPixels = 256;

struct Weights {
  uint32_t source;
  uint32_t fill;
};

// Mixing rules, per channel: s the source byte, b the blend byte (the fill byte
// in normal mode), m the red byte of the fill mask pixel.
struct Direct {
  static constexpr bool kMasked = false;
  static uint32_t Mix(uint32_t, uint32_t b, uint32_t, Weights) { return b; }
};
struct WithOpacity {
  static constexpr bool kMasked = false;
  static uint32_t Mix(uint32_t s, uint32_t b, uint32_t, Weights w) {
    return (s * w.source + b * w.fill) >> 8;
  }
};
struct Masked {
  static constexpr bool kMasked = true;
  static uint32_t Mix(uint32_t s, uint32_t b, uint32_t m, Weights) {
    return (s * m + (255 - m) * b) >> 8;
  }
};
struct WithOpacityMasked {
  static constexpr bool kMasked = true;
  static uint32_t Mix(uint32_t s, uint32_t b, uint32_t m, Weights w) {
    const uint32_t o = (s * w.source + b * w.fill) >> 8;
    return ((255 - m) * o + m * s) >> 8;
  }
};

// Bytes 0..2 of `pixels` pixels.
template <int kBpp>
void CopyColourBytes(const uint8_t* __restrict source, uint8_t* __restrict destination,
                     int32_t pixels) {
  if (pixels <= 0) return;
  if constexpr (kBpp == 3) {
    std::memcpy(destination, source, static_cast<size_t>(pixels) * 3);
  } else {
    for (int32_t i = 0; i < pixels; ++i) {
      for (int c = 0; c < 3; ++c) destination[kBpp * i + c] = source[kBpp * i + c];
    }
  }
}

template <class Rule, int kBpp>
void MixRun(const uint8_t* __restrict source, const uint8_t* __restrict blend,
            const uint8_t* __restrict mask, uint8_t* __restrict destination, int32_t pixels,
            Weights weights) {
  for (int32_t i = 0; i < pixels; ++i) {
    const uint32_t m = Rule::kMasked ? mask[i] : 0;
    for (int c = 0; c < 3; ++c) {
      destination[kBpp * i + c] = static_cast<uint8_t>(
          Rule::Mix(source[kBpp * i + c], blend[kBpp * i + c], m, weights));
    }
  }
}

template <class Rule, bool kNormal, int kBpp>
void BlendRowAt(const BlendRows& job, int32_t width, int32_t row) {
  const uint8_t* source = job.sourcePixels + ptrdiff_t{row} * job.sourceRowBytes;
  uint8_t* destination = job.destinationPixels + ptrdiff_t{row} * job.destinationRowBytes;
  const int32_t xStart = std::max(job.xStart, 0);
  const int32_t xEnd = std::min(job.xEnd, width);
  if (row < job.yStart || row >= job.yEnd || xStart >= xEnd) {
    CopyColourBytes<kBpp>(source, destination, width);
    return;
  }
  CopyColourBytes<kBpp>(source, destination, xStart);

  const ptrdiff_t fillRow = ptrdiff_t{row} - job.rowOrigin;
  const int32_t fillStep = job.fillBytesPerPixel;
  const uint8_t* fill = job.fillPixels + fillRow * job.fillRowBytes + job.fillColumnSkipBytes;
  const int32_t maskStep = job.maskBytesPerPixel;
  const uint8_t* mask = nullptr;
  if constexpr (Rule::kMasked) {
    mask = job.maskPixels + fillRow * job.maskRowBytes + job.maskColumnSkipBytes;
  }
  const Weights weights{static_cast<uint32_t>(job.sourceWeight),
                        static_cast<uint32_t>(job.fillWeight)};

  alignas(16) uint8_t fillChunk[kChunkPixels * kBpp];
  alignas(16) uint8_t blendChunk[kChunkPixels * kBpp];
  alignas(16) uint8_t maskChunk[kChunkPixels];
  for (int32_t k = xStart; k < xEnd;) {
    const int32_t n = std::min(kChunkPixels, xEnd - k);
    const uint8_t* s = source + ptrdiff_t{k} * kBpp;
    // A fill laid out unlike the source is first copied into the source's layout.
    const uint8_t* f = fill;
    if (fillStep != kBpp) {
      for (int32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) fillChunk[kBpp * i + c] = fill[ptrdiff_t{i} * fillStep + c];
        if constexpr (kBpp == 4) fillChunk[kBpp * i + 3] = 0;
      }
      f = fillChunk;
    }
    const uint8_t* b = f;
    if constexpr (!kNormal) {
      job.blend(s, f, blendChunk, n, kBpp);
      b = blendChunk;
    }
    if constexpr (Rule::kMasked) {
      for (int32_t i = 0; i < n; ++i) maskChunk[i] = mask[ptrdiff_t{i} * maskStep + 2];
      mask += ptrdiff_t{n} * maskStep;
    }
    MixRun<Rule, kBpp>(s, b, maskChunk, destination + ptrdiff_t{k} * kBpp, n, weights);
    fill += ptrdiff_t{n} * fillStep;
    k += n;
  }

  CopyColourBytes<kBpp>(source + ptrdiff_t{xEnd} * kBpp, destination + ptrdiff_t{xEnd} * kBpp,
                        width - xEnd);
}

template <class Rule, bool kNormal>
void BlendRow(const BlendRows& job, int32_t width, int32_t row) {
  if (job.bytesPerPixel == 4) {
    BlendRowAt<Rule, kNormal, 4>(job, width, row);
  } else {
    BlendRowAt<Rule, kNormal, 3>(job, width, row);
  }
}

BlendSpan SpanOf(BlendFunction function) {
  for (const BlendModeEntry& entry : kBlendModes) {
    if (entry.function == function) return entry.span;
  }
  return nullptr;
}

}  // namespace

BlendWorkers ChooseBlendWorkers(int32_t mode, double opacity) {
  if (mode == kModeNormal) {
    return BlendWorkers{BlendRow<WithOpacity, true>, BlendRow<WithOpacityMasked, true>, nullptr,
                        nullptr};
  }
  if (!BlendTableIsFilled()) NoteBlendModeSet(mode);
  const BlendFunction function = BlendTableEntry(mode);
  const BlendSpan span = SpanOf(function);
  if (opacity == 1.0) {
    return BlendWorkers{BlendRow<Direct, false>, BlendRow<Masked, false>, function, span};
  }
  return BlendWorkers{BlendRow<WithOpacity, false>, BlendRow<WithOpacityMasked, false>, function,
                      span};
}

}  // namespace lumatone
