// The six worker variants. A covered run of a row is processed in chunks: the
// mode's row form computes the blend bytes of a chunk into a buffer, then one
// loop per variant mixes them with the source (opacity, mask) and stores bytes
// 0..2 of each pixel. The row forms are vectorised by the compiler; the mixing
// loops are written with SSE2 (which every x86 target has) and, where the
// processor has it, AVX-512 (which also reads 4-byte mask pixels in place), and
// fall back to plain code elsewhere.
#include "lumatone/blend/blend_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pictures/cpu_levels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if PICTURES_X86 && defined(__GNUC__)
#include <immintrin.h>
#define LUMATONE_SSSE3 1
#define LUMATONE_ROWS_AVX512 1
#define LUMATONE_ROWS_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#if !defined(__clang__)
// GCC 12 reports the intrinsics' own undefined start values as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// The 32-bit build notes that 512-bit vectors pass differently without AVX-512;
// the mixing rules that take and return them are inline and called only from
// functions of the same target.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#else
#define LUMATONE_SSSE3 0
#define LUMATONE_ROWS_AVX512 0
#endif

#include "lumatone/blend/blend_table.h"

namespace lumatone {

using pictures::CpuLevel;
using pictures::CpuLevelOf;
namespace {

constexpr int32_t kChunkPixels = 256;
// How far ahead the AVX-512 mixing loop asks for its rows: with three or four
// rows streaming from memory, the processor's own prefetching falls behind a
// loop this fast.
constexpr size_t kPrefetchBytes = 2048;

struct Weights {
  uint16_t source;
  uint16_t fill;
};

// Mixing rules, per channel: s the source byte, b the blend byte (the fill byte
// in normal mode), m the red byte of the fill mask pixel. Every sum is below
// 65,536 (the weights add up to at most 256), so 16-bit lanes hold them exactly.
// Each rule has a scalar form and an SSE2 form over eight channels.
struct Direct {
  static constexpr bool kMasked = false;
  static uint16_t Mix(uint16_t, uint16_t b, uint16_t, Weights) { return b; }
#if defined(__SSE2__)
  static __m128i Mix(__m128i, __m128i b, __m128i, __m128i, __m128i) {
    return b;
  }
#endif
#if LUMATONE_ROWS_AVX512
  LUMATONE_ROWS_AVX512_TARGET static __m512i Mix(__m512i, __m512i b, __m512i, __m512i, __m512i) {
    return b;
  }
#endif
};
struct WithOpacity {
  static constexpr bool kMasked = false;
  static uint16_t Mix(uint16_t s, uint16_t b, uint16_t, Weights w) {
    return static_cast<uint16_t>(s * w.source + b * w.fill) >> 8;
  }
#if defined(__SSE2__)
  static __m128i Mix(__m128i s, __m128i b, __m128i, __m128i ws, __m128i wf) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s, ws), _mm_mullo_epi16(b, wf)), 8);
  }
#endif
#if LUMATONE_ROWS_AVX512
  LUMATONE_ROWS_AVX512_TARGET static __m512i Mix(__m512i s, __m512i b, __m512i, __m512i ws,
                                                 __m512i wf) {
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(s, ws), _mm512_mullo_epi16(b, wf)),
                             8);
  }
#endif
};
struct Masked {
  static constexpr bool kMasked = true;
  static uint16_t Mix(uint16_t s, uint16_t b, uint16_t m, Weights) {
    return static_cast<uint16_t>(s * m + (255 - m) * b) >> 8;
  }
#if defined(__SSE2__)
  static __m128i Mix(__m128i s, __m128i b, __m128i m, __m128i, __m128i) {
    const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(255), m);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s, m), _mm_mullo_epi16(rest, b)), 8);
  }
#endif
#if LUMATONE_ROWS_AVX512
  LUMATONE_ROWS_AVX512_TARGET static __m512i Mix(__m512i s, __m512i b, __m512i m, __m512i,
                                                 __m512i) {
    const __m512i rest = _mm512_sub_epi16(_mm512_set1_epi16(255), m);
    return _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(s, m), _mm512_mullo_epi16(rest, b)), 8);
  }
#endif
};
struct WithOpacityMasked {
  static constexpr bool kMasked = true;
  static uint16_t Mix(uint16_t s, uint16_t b, uint16_t m, Weights w) {
    const uint16_t o = WithOpacity::Mix(s, b, m, w);
    return static_cast<uint16_t>((255 - m) * o + m * s) >> 8;
  }
#if defined(__SSE2__)
  static __m128i Mix(__m128i s, __m128i b, __m128i m, __m128i ws, __m128i wf) {
    return Masked::Mix(s, WithOpacity::Mix(s, b, m, ws, wf), m, ws, wf);
  }
#endif
#if LUMATONE_ROWS_AVX512
  LUMATONE_ROWS_AVX512_TARGET static __m512i Mix(__m512i s, __m512i b, __m512i m, __m512i ws,
                                                 __m512i wf) {
    return Masked::Mix(s, WithOpacity::Mix(s, b, m, ws, wf), m, ws, wf);
  }
#endif
};

// With four bytes per pixel, the fourth byte of each destination pixel is kept:
// the vector loops store it back unchanged. A row belongs to one thread, so
// nothing else writes those bytes meanwhile.

// Bytes 0..2 of `pixels` pixels.
template <int kBpp>
void CopyColourBytes(const uint8_t* __restrict source, uint8_t* __restrict destination,
                     int32_t pixels) {
  if (pixels <= 0) return;
  if constexpr (kBpp == 3) {
    std::memcpy(destination, source, static_cast<size_t>(pixels) * 3);
  } else {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 4 <= pixels; i += 4) {
      auto* d = reinterpret_cast<__m128i*>(destination + 4 * i);
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
      _mm_storeu_si128(
          d, _mm_or_si128(_mm_and_si128(colour, s), _mm_andnot_si128(colour, _mm_loadu_si128(d))));
    }
#endif
    for (; i < pixels; ++i) {
      for (int c = 0; c < 3; ++c) destination[4 * i + c] = source[4 * i + c];
    }
  }
}

// mask holds the mask byte once for every byte of the run (masked rules only).
template <class Rule, int kBpp>
void MixRun(const uint8_t* __restrict source, const uint8_t* __restrict blend,
            const uint8_t* __restrict mask, uint8_t* __restrict destination, int32_t pixels,
            Weights weights) {
  const int32_t count = pixels * kBpp;
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i ws = _mm_set1_epi16(static_cast<int16_t>(weights.source));
  const __m128i wf = _mm_set1_epi16(static_cast<int16_t>(weights.fill));
  const __m128i colour = kBpp == 4 ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi32(-1);
  for (; k + 16 <= count; k += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend + k));
    const __m128i m =
        Rule::kMasked ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + k)) : zero;
    const __m128i low = Rule::Mix(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(b, zero),
                                  _mm_unpacklo_epi8(m, zero), ws, wf);
    const __m128i high = Rule::Mix(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(b, zero),
                                   _mm_unpackhi_epi8(m, zero), ws, wf);
    __m128i out = _mm_packus_epi16(low, high);
    auto* d = reinterpret_cast<__m128i*>(destination + k);
    if constexpr (kBpp == 4) {
      out = _mm_or_si128(_mm_and_si128(colour, out), _mm_andnot_si128(colour, _mm_loadu_si128(d)));
    }
    _mm_storeu_si128(d, out);
  }
#endif
  for (; k < count; ++k) {
    if (kBpp == 4 && (k & 3) == 3) continue;
    const uint16_t m = Rule::kMasked ? mask[k] : 0;
    destination[k] = static_cast<uint8_t>(Rule::Mix(source[k], blend[k], m, weights));
  }
}

#if LUMATONE_ROWS_AVX512
// Asks for the cache line kPrefetchBytes after p, which may lie past the row
// (a prefetch never faults).
LUMATONE_ROWS_AVX512_TARGET inline void Prefetch(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + kPrefetchBytes),
               _MM_HINT_T0);
}

// One vector of MixRun: the rule on 64 bytes.
template <class Rule, int kBpp, bool kMaskPixels>
LUMATONE_ROWS_AVX512_TARGET inline __m512i Mix64(__m512i s, __m512i b, __m512i m, __m512i ws,
                                                 __m512i wf) {
  const __m512i zero = _mm512_setzero_si512();
  if constexpr (kMaskPixels) {
    m = _mm512_shuffle_epi8(m, _mm512_broadcast_i32x4(_mm_setr_epi8(2, 2, 2, 2, 6, 6, 6, 6, 10, 10,
                                                                    10, 10, 14, 14, 14, 14)));
  }
  const __m512i low = Rule::Mix(_mm512_unpacklo_epi8(s, zero), _mm512_unpacklo_epi8(b, zero),
                                _mm512_unpacklo_epi8(m, zero), ws, wf);
  const __m512i high = Rule::Mix(_mm512_unpackhi_epi8(s, zero), _mm512_unpackhi_epi8(b, zero),
                                 _mm512_unpackhi_epi8(m, zero), ws, wf);
  return _mm512_packus_epi16(low, high);
}

// MixRun 64 bytes at a time. Whole vectors keep the fourth bytes of 4-byte
// pixels by reading the destination back (a store under a byte mask is much
// slower on some processors); the last bytes go through load and store masks,
// so nothing outside the run is read or written. With kMaskPixels, mask holds
// 4-byte mask pixels beside 4-byte source pixels, and their red bytes are
// spread here.
template <class Rule, int kBpp, bool kMaskPixels>
LUMATONE_ROWS_AVX512_TARGET void MixRunAvx512(const uint8_t* __restrict source,
                                              const uint8_t* __restrict blend,
                                              const uint8_t* __restrict mask,
                                              uint8_t* __restrict destination, int32_t pixels,
                                              Weights weights) {
  static_assert(!kMaskPixels || kBpp == 4);
  const size_t count = static_cast<size_t>(pixels) * kBpp;
  const __m512i ws = _mm512_set1_epi16(static_cast<int16_t>(weights.source));
  const __m512i wf = _mm512_set1_epi16(static_cast<int16_t>(weights.fill));
  const __mmask64 colour = kBpp == 4 ? 0x7777777777777777ull : ~0ull;
  size_t k = 0;
  for (; k + 64 <= count; k += 64) {
    Prefetch(source + k);
    Prefetch(blend + k);
    if constexpr (Rule::kMasked) Prefetch(mask + k);
    Prefetch(destination + k);
    const __m512i m = Rule::kMasked ? _mm512_loadu_si512(mask + k) : _mm512_setzero_si512();
    __m512i out = Mix64<Rule, kBpp, kMaskPixels>(_mm512_loadu_si512(source + k),
                                                 _mm512_loadu_si512(blend + k), m, ws, wf);
    if constexpr (kBpp == 4) {
      out = _mm512_mask_blend_epi8(colour, _mm512_loadu_si512(destination + k), out);
    }
    _mm512_storeu_si512(destination + k, out);
  }
  if (k < count) {
    const __mmask64 live = (1ull << (count - k)) - 1;
    const __m512i m =
        Rule::kMasked ? _mm512_maskz_loadu_epi8(live, mask + k) : _mm512_setzero_si512();
    const __m512i out =
        Mix64<Rule, kBpp, kMaskPixels>(_mm512_maskz_loadu_epi8(live, source + k),
                                       _mm512_maskz_loadu_epi8(live, blend + k), m, ws, wf);
    _mm512_mask_storeu_epi8(destination + k, live & colour, out);
  }
}
#endif

// Writes the red byte of each of `pixels` mask pixels kBpp times, once for each
// byte of the matching source pixel. spread has 16 bytes of room after them.
template <int kBpp>
void SpreadMaskRed(const uint8_t* __restrict mask, int32_t maskStep, uint8_t* __restrict spread,
                   int32_t pixels, int32_t done = 0) {
  int32_t i = done;
#if defined(__SSE2__)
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
#endif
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

#if LUMATONE_SSSE3
// SpreadMaskRed and RelayFill with byte shuffles for the layouts of 3 and 4
// bytes. A 16-byte load at 3-byte pixel i reads up to pixel i + 5, so those
// loops stop while six pixels remain.
template <int kBpp>
__attribute__((target("ssse3"))) void SpreadMaskRedSsse3(const uint8_t* __restrict mask,
                                                         int32_t maskStep,
                                                         uint8_t* __restrict spread,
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
  SpreadMaskRed<kBpp>(mask, maskStep, spread, pixels, i);
}

template <int kBpp>
__attribute__((target("ssse3"))) void RelayFillSsse3(const uint8_t* __restrict fill,
                                                     int32_t fillStep, uint8_t* __restrict out,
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
  RelayFill<kBpp>(fill, fillStep, out, pixels, i);
}
#endif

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
  const Weights weights{static_cast<uint16_t>(job.sourceWeight),
                        static_cast<uint16_t>(job.fillWeight)};

#if LUMATONE_SSSE3
  const bool ssse3 = CpuLevelOf() >= CpuLevel::kSsse3;
#endif
#if LUMATONE_ROWS_AVX512
  const bool avx512 = CpuLevelOf() >= CpuLevel::kAvx512;
  // 4-byte mask pixels beside 4-byte source pixels are read in place.
  const bool maskInPlace = avx512 && kBpp == 4 && maskStep == 4;
#endif
  alignas(16) uint8_t fillChunk[kChunkPixels * kBpp + 16];
  alignas(16) uint8_t blendChunk[kChunkPixels * kBpp];
  alignas(16) uint8_t maskChunk[kChunkPixels * kBpp + 16];
  for (int32_t k = xStart; k < xEnd;) {
    const int32_t n = std::min(kChunkPixels, xEnd - k);
    const uint8_t* s = source + ptrdiff_t{k} * kBpp;
    // A fill laid out unlike the source is first copied into the source's layout.
    const uint8_t* f = fill;
    if (fillStep != kBpp) {
#if LUMATONE_SSSE3
      if (ssse3)
        RelayFillSsse3<kBpp>(fill, fillStep, fillChunk, n);
      else
#endif
        RelayFill<kBpp>(fill, fillStep, fillChunk, n);
      f = fillChunk;
    }
    const uint8_t* b = f;
    if constexpr (!kNormal) {
      job.blend(s, f, blendChunk, n, kBpp);
      b = blendChunk;
    }
#if LUMATONE_ROWS_AVX512
    if (avx512) {
      uint8_t* d = destination + ptrdiff_t{k} * kBpp;
      if constexpr (Rule::kMasked && kBpp == 4) {
        if (maskInPlace) {
          MixRunAvx512<Rule, 4, true>(s, b, mask, d, n, weights);
          mask += ptrdiff_t{n} * maskStep;
          fill += ptrdiff_t{n} * fillStep;
          k += n;
          continue;
        }
      }
      if constexpr (Rule::kMasked) {
        SpreadMaskRedSsse3<kBpp>(mask, maskStep, maskChunk, n);
        mask += ptrdiff_t{n} * maskStep;
      }
      MixRunAvx512<Rule, kBpp, false>(s, b, maskChunk, d, n, weights);
      fill += ptrdiff_t{n} * fillStep;
      k += n;
      continue;
    }
#endif
    if constexpr (Rule::kMasked) {
#if LUMATONE_SSSE3
      if (ssse3)
        SpreadMaskRedSsse3<kBpp>(mask, maskStep, maskChunk, n);
      else
#endif
        SpreadMaskRed<kBpp>(mask, maskStep, maskChunk, n);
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
