// The row kernels of each level, and the choice of a blend's workers. The
// kernels are written once over lanes (blend_row_lanes.inc) and compiled per
// level: SSE2 with 16-byte vectors, SSSE3 the same with byte shuffles for the
// fill and mask layouts, AVX-512 with 64-byte vectors (which also reads 4-byte
// mask pixels in place).
#include "lumatone/blend/blend_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "lumatone/blend/blend_table.h"
#include "pictures/cpu_levels.h"

#if !defined(__clang__)
// GCC 12 reports the intrinsics' own undefined start values as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// The 32-bit build notes that 512-bit vectors pass differently without AVX-512;
// the functions that take and return them are inline and called only from
// functions of the same target.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace lumatone {
namespace {

constexpr int32_t kChunkPixels = 256;

struct Weights {
  uint16_t source;
  uint16_t fill;
};

// How far ahead the 64-byte mixing loop asks for its rows.
constexpr size_t kPrefetchBytes = 2048;

// Asks for the cache line kPrefetchBytes after p, which may lie past the row (a
// prefetch never faults).
inline void Prefetch(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + kPrefetchBytes),
               _MM_HINT_T0);
}

// Bytes 0..2 of `pixels` pixels.
template <int kBpp>
void CopyColourBytes(const uint8_t* __restrict source, uint8_t* __restrict destination,
                     int32_t pixels) {
  if (pixels <= 0) return;
  if constexpr (kBpp == 3) {
    std::memcpy(destination, source, static_cast<size_t>(pixels) * 3);
  } else {
    int32_t i = 0;
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 4 <= pixels; i += 4) {
      auto* d = reinterpret_cast<__m128i*>(destination + 4 * i);
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
      _mm_storeu_si128(
          d, _mm_or_si128(_mm_and_si128(colour, s), _mm_andnot_si128(colour, _mm_loadu_si128(d))));
    }
    for (; i < pixels; ++i) {
      for (int c = 0; c < 3; ++c) destination[4 * i + c] = source[4 * i + c];
    }
  }
}

// How a level lays a fill out like the source and spreads the mask's red bytes:
// byte by byte (SSE2), or with byte shuffles (SSSE3 and up).
namespace bytewise {

// Writes the red byte of each of `pixels` mask pixels kBpp times, once for each
// byte of the matching source pixel. spread has 16 bytes of room after them.
template <int kBpp>
void SpreadMaskRed(const uint8_t* __restrict mask, int32_t maskStep, uint8_t* __restrict spread,
                   int32_t pixels, int32_t done = 0) {
  int32_t i = done;
  if (kBpp == 4 && maskStep == 4) {
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; i + 4 <= pixels; i += 4) {
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + 4 * i));
      __m128i red = _mm_and_si128(_mm_srli_epi32(m, 16), low);
      red = _mm_or_si128(red, _mm_slli_epi32(red, 8));
      red = _mm_or_si128(red, _mm_slli_epi32(red, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(spread + 4 * i), red);
    }
  }
  for (; i < pixels; ++i) {
    const uint8_t m = mask[ptrdiff_t{i} * maskStep + 2];
    for (int c = 0; c < kBpp; ++c) spread[kBpp * i + c] = m;
  }
}

// Copies bytes 0..2 of `pixels` fill pixels `fillStep` apart into the source's
// layout (bytes 3 of 4-byte pixels get 0). out has 16 bytes of room after them.
template <int kBpp>
void RelayFill(const uint8_t* __restrict fill, int32_t fillStep, uint8_t* __restrict out,
               int32_t pixels, int32_t done = 0) {
  for (int32_t i = done; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) out[kBpp * i + c] = fill[ptrdiff_t{i} * fillStep + c];
    if constexpr (kBpp == 4) out[kBpp * i + 3] = 0;
  }
}

}  // namespace bytewise

namespace shuffled {

// SpreadMaskRed and RelayFill with byte shuffles for the layouts of 3 and 4
// bytes. A 16-byte load at 3-byte pixel i reads up to pixel i + 5, so those
// loops stop while six pixels remain.
template <int kBpp>
PICTURES_TARGET(SSSE3)
void SpreadMaskRed(const uint8_t* __restrict mask, int32_t maskStep, uint8_t* __restrict spread,
                   int32_t pixels) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  int32_t i = 0;
  if (maskStep == 3 && kBpp == 4) {
    const __m128i pick = _mm_setr_epi8(2, 2, 2, 2, 5, 5, 5, 5, 8, 8, 8, 8, 11, 11, 11, 11);
    for (; i + 6 <= pixels; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(spread + 4 * i),
                       _mm_shuffle_epi8(load(mask + 3 * i), pick));
  } else if (maskStep == 3 && kBpp == 3) {
    const __m128i pick = _mm_setr_epi8(2, 2, 2, 5, 5, 5, 8, 8, 8, 11, 11, 11, 14, 14, 14, 14);
    for (; i + 6 <= pixels; i += 5)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(spread + 3 * i),
                       _mm_shuffle_epi8(load(mask + 3 * i), pick));
  } else if (maskStep == 4 && kBpp == 3) {
    const __m128i pick = _mm_setr_epi8(2, 2, 2, 6, 6, 6, 10, 10, 10, 14, 14, 14, 14, 14, 14, 14);
    for (; i + 4 <= pixels; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(spread + 3 * i),
                       _mm_shuffle_epi8(load(mask + 4 * i), pick));
  }
  bytewise::SpreadMaskRed<kBpp>(mask, maskStep, spread, pixels, i);
}

template <int kBpp>
PICTURES_TARGET(SSSE3)
void RelayFill(const uint8_t* __restrict fill, int32_t fillStep, uint8_t* __restrict out,
               int32_t pixels) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  int32_t i = 0;
  if (fillStep == 3 && kBpp == 4) {
    const __m128i pick = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    for (; i + 6 <= pixels; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                       _mm_shuffle_epi8(load(fill + 3 * i), pick));
  } else if (fillStep == 4 && kBpp == 3) {
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (; i + 4 <= pixels; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i),
                       _mm_shuffle_epi8(load(fill + 4 * i), pick));
  }
  bytewise::RelayFill<kBpp>(fill, fillStep, out, pixels, i);
}

}  // namespace shuffled

// The row kernels, once per level.
namespace sse2 {
namespace gather = bytewise;
#define LANES_WIDTH 16
#include "lumatone/blend/blend_row_lanes.inc"
#undef LANES_WIDTH
}  // namespace sse2

// SSSE3 differs from SSE2 only in the shuffles of the fill and mask layouts,
// which are compiled for it (shuffled::); the rest is SSE2's code, which ran
// faster here than the same code compiled for SSSE3.
namespace ssse3 {
namespace gather = shuffled;
#define LANES_WIDTH 16
#include "lumatone/blend/blend_row_lanes.inc"
#undef LANES_WIDTH
}  // namespace ssse3

PICTURES_BEGIN_TARGET(AVX512)
namespace avx512 {
namespace gather = shuffled;
#define LANES_WIDTH 64
#include "lumatone/blend/blend_row_lanes.inc"
#undef LANES_WIDTH
}  // namespace avx512
PICTURES_END_TARGET

BlendSpan SpanOf(BlendFunction function, const BlendSpans& spans) {
  for (int32_t i = 0; i < kBlendTableSize; ++i) {
    if (kBlendFunctions[i] == function) return spans.of[i];
  }
  return nullptr;
}

}  // namespace

// AVX2 has no kernels of its own.
constinit const pictures::KernelTable<BlendRowKernels> kBlendRowKernels(sse2::kRowKernels,
                                                                        ssse3::kRowKernels,
                                                                        ssse3::kRowKernels,
                                                                        avx512::kRowKernels);

BlendWorkers ChooseBlendWorkers(int32_t mode, double opacity, const BlendRowKernels& rows,
                                const BlendSpans& spans) {
  if (mode == kModeNormal) return BlendWorkers{rows.normal, rows.normalMasked, nullptr, nullptr};
  if (!BlendTableIsFilled()) NoteBlendModeSet(mode);
  const BlendFunction function = BlendTableEntry(mode);
  const BlendSpan span = SpanOf(function, spans);
  if (opacity == 1.0) return BlendWorkers{rows.direct, rows.masked, function, span};
  return BlendWorkers{rows.withOpacity, rows.withOpacityMasked, function, span};
}

BlendWorkers ChooseBlendWorkers(int32_t mode, double opacity) {
  return ChooseBlendWorkers(mode, opacity, kBlendRowKernels.Chosen(), kBlendSpans.Chosen());
}

}  // namespace lumatone
