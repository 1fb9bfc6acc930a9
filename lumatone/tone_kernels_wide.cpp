// SSSE3, AVX2 and AVX-512 forms of the tone kernels. Each function carries the
// `target` attribute of its instruction set, so the file builds with the
// project's SSE2 baseline (the 32-bit Windows build included); callers check
// CpuLevelOf() before calling one.
#include "lumatone/tone_kernels_wide.h"

#if LUMATONE_WIDE
#include <immintrin.h>
#endif

#include <cstddef>

namespace lumatone::tone::detail {

#if LUMATONE_WIDE
#define SSSE3 __attribute__((target("ssse3")))

namespace {

SSSE3 inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SSSE3 inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Bytes of a 16-byte shuffle; -1 gives 0.
SSSE3 inline __m128i Bytes(int8_t b0, int8_t b1, int8_t b2, int8_t b3, int8_t b4, int8_t b5,
                           int8_t b6, int8_t b7, int8_t b8, int8_t b9, int8_t b10, int8_t b11,
                           int8_t b12, int8_t b13, int8_t b14, int8_t b15) {
  return _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

}  // namespace

SSSE3 void SpreadMaskSsse3(const uint8_t* mask, int32_t mbpp, int32_t bpp, int32_t pixels,
                           uint8_t* spread, uint8_t* black) {
  // Four 3-byte pixels into 4-byte lanes, and the first byte of each lane back
  // to three bytes.
  const __m128i widen = Bytes(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i narrow = Bytes(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i laneToThree = Bytes(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  if (mbpp == 3) {
    // A 16-byte load covers four pixels and reads at most 4 bytes past them,
    // so it stays inside the run while two more pixels follow.
    for (; i + 6 <= pixels; i += 4) {
      const __m128i lanes = _mm_shuffle_epi8(Load(mask + 3 * i), widen);
      const __m128i z = _mm_cmpeq_epi32(lanes, zero);
      if (bpp == 4) {
        Store(spread + 4 * i, lanes);
        Store(black + 4 * i, _mm_and_si128(z, colour));
      } else {
        Store(spread + 3 * i, _mm_shuffle_epi8(lanes, narrow));
        Store(black + 3 * i, _mm_shuffle_epi8(z, laneToThree));
      }
    }
  } else {
    for (; i + 4 <= pixels; i += 4) {
      const __m128i lanes = _mm_and_si128(Load(mask + 4 * i), colour);
      const __m128i z = _mm_cmpeq_epi32(lanes, zero);
      if (bpp == 4) {
        Store(spread + 4 * i, lanes);
        Store(black + 4 * i, _mm_and_si128(z, colour));
      } else {
        Store(spread + 3 * i, _mm_shuffle_epi8(lanes, narrow));
        Store(black + 3 * i, _mm_shuffle_epi8(z, laneToThree));
      }
    }
  }
  SpreadMask(mask + static_cast<ptrdiff_t>(i) * mbpp, mbpp, bpp, pixels - i,
             spread + static_cast<ptrdiff_t>(i) * bpp, black + static_cast<ptrdiff_t>(i) * bpp);
}

#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

namespace {

// Mask mixing of 64 bytes in 16-bit lanes (the in-lane unpacks and the pack
// pair up).
AVX512 inline __m512i MixSixtyFour(__m512i s, __m512i e, __m512i m) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i full = _mm512_set1_epi16(255);
  const __m512i sl = _mm512_unpacklo_epi8(s, zero), sh = _mm512_unpackhi_epi8(s, zero);
  const __m512i el = _mm512_unpacklo_epi8(e, zero), eh = _mm512_unpackhi_epi8(e, zero);
  const __m512i ml = _mm512_unpacklo_epi8(m, zero), mh = _mm512_unpackhi_epi8(m, zero);
  const __m512i low =
      _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(ml, sl),
                                         _mm512_mullo_epi16(_mm512_sub_epi16(full, ml), el)),
                        8);
  const __m512i high =
      _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(mh, sh),
                                         _mm512_mullo_epi16(_mm512_sub_epi16(full, mh), eh)),
                        8);
  return _mm512_packus_epi16(low, high);
}

constexpr __mmask64 kFourthBytes = 0x8888888888888888ull;

}  // namespace

AVX512 void MixRunFourAvx512(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                             int32_t pixels, bool copyFourth) {
  const __m512i colour = _mm512_set1_epi32(0x00FFFFFF);
  int32_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const int32_t k = 4 * i;
    const __m512i sv = _mm512_loadu_si512(s + k);
    const __m512i ev = _mm512_loadu_si512(e + k);
    const __m512i m = _mm512_loadu_si512(mask + k);
    const __mmask16 black = _mm512_testn_epi32_mask(m, colour);
    const __m512i out = _mm512_mask_blend_epi32(black, MixSixtyFour(sv, ev, m), ev);
    if (copyFourth)
      _mm512_storeu_si512(d + k, _mm512_mask_blend_epi8(kFourthBytes, out, sv));
    else
      _mm512_mask_storeu_epi8(d + k, ~kFourthBytes, out);
  }
  MixRunFour(s, e, mask, d, pixels, copyFourth, i);
}

AVX512 void MixRunAvx512(const uint8_t* s, const uint8_t* e, const uint8_t* spread,
                         const uint8_t* black, uint8_t* d, int32_t pixels, int32_t bpp,
                         bool copyFourth) {
  const int32_t count = pixels * bpp;
  int32_t k = 0;
  for (; k + 64 <= count; k += 64) {
    const __m512i sv = _mm512_loadu_si512(s + k);
    const __m512i ev = _mm512_loadu_si512(e + k);
    const __mmask64 z = _mm512_movepi8_mask(_mm512_loadu_si512(black + k));
    const __m512i out =
        _mm512_mask_blend_epi8(z, MixSixtyFour(sv, ev, _mm512_loadu_si512(spread + k)), ev);
    if (bpp == 3)
      _mm512_storeu_si512(d + k, out);
    else if (copyFourth)
      _mm512_storeu_si512(d + k, _mm512_mask_blend_epi8(kFourthBytes, out, sv));
    else
      _mm512_mask_storeu_epi8(d + k, ~kFourthBytes, out);
  }
  MixRun(s, e, spread, black, d, pixels, bpp, copyFourth, k);
}

#else

void MixRunAvx512(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
                  uint8_t* d, int32_t pixels, int32_t bpp, bool copyFourth) {
  MixRun(s, e, spread, black, d, pixels, bpp, copyFourth, 0);
}
void MixRunFourAvx512(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                      int32_t pixels, bool copyFourth) {
  MixRunFour(s, e, mask, d, pixels, copyFourth, 0);
}

void SpreadMaskSsse3(const uint8_t* mask, int32_t mbpp, int32_t bpp, int32_t pixels,
                     uint8_t* spread, uint8_t* black) {
  SpreadMask(mask, mbpp, bpp, pixels, spread, black);
}

#endif

}  // namespace lumatone::tone::detail
