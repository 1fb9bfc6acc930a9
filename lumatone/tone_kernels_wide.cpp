// SSSE3, AVX2 and AVX-512 forms of the tone kernels. Each function carries the
// `target` attribute of its instruction set, so the file builds with the
// project's SSE2 baseline (the 32-bit Windows build included); callers check
// CpuLevelOf() before calling one.
#include "lumatone/tone_kernels_wide.h"

#if LUMATONE_WIDE
#include <immintrin.h>
#if !defined(__clang__)
// GCC 12 reports the intrinsics' own undefined start values as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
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

namespace {

constexpr __mmask64 kColourBytes = ~kFourthBytes;
constexpr int32_t kPrefetchAhead = 2048;  // bytes; streams stall at page edges without it

// The load and store masks of `pixels` (at most 16) pixels of bpp bytes.
AVX512 inline __mmask64 BytesMask(int32_t pixels, int32_t bpp) {
  const int32_t bytes = pixels * bpp;
  return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

// Byte permutations between 64 three-byte pixels (192 bytes, three vectors) and
// four vectors of sixteen 32-bit lanes. widen[j] makes the lanes of pixels
// 16j ... 16j + 15 from a pair of the three vectors (0-1, 0-1, 1-2, 2);
// narrow[q] makes output vector q from lane sets q and q + 1.
struct ThreeByteIndices {
  alignas(64) uint8_t widen[4][64];
  alignas(64) uint8_t narrow[3][64];
  alignas(64) uint8_t pixelOf[3][64];  // byte k of vector q belongs to pixel (64q + k) / 3
};
inline const ThreeByteIndices& TheThreeByteIndices() {
  static const ThreeByteIndices indices = [] {
    ThreeByteIndices t{};
    const int first[4] = {0, 0, 1, 2};  // the first vector of each pair
    for (int j = 0; j < 4; ++j)
      for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 4; ++c) {
          const int byte = 48 * j + 3 * p + (c < 3 ? c : 0);
          t.widen[j][4 * p + c] = static_cast<uint8_t>(byte - 64 * first[j]);
        }
    for (int q = 0; q < 3; ++q)
      for (int k = 0; k < 64; ++k) {
        const int pixel = (64 * q + k) / 3, c = (64 * q + k) % 3;
        const int set = pixel / 16, lane = pixel % 16;
        t.narrow[q][k] = static_cast<uint8_t>(64 * (set - q) + 4 * lane + c);
        t.pixelOf[q][k] = static_cast<uint8_t>(pixel);
      }
    return t;
  }();
  return indices;
}
AVX512 inline __m512i Index(const uint8_t* bytes) {
  return _mm512_load_si512(bytes);
}

// Sixteen 3-byte pixels (48 bytes) spread into 32-bit lanes (byte 3 from byte
// 63, which the callers' masked loads leave 0), and the lanes packed back.
AVX512 inline __m512i WidenSixteen() {
  return _mm512_set_epi8(63, 47, 46, 45, 63, 44, 43, 42, 63, 41, 40, 39, 63, 38, 37, 36, 63, 35, 34,
                         33, 63, 32, 31, 30, 63, 29, 28, 27, 63, 26, 25, 24, 63, 23, 22, 21, 63, 20,
                         19, 18, 63, 17, 16, 15, 63, 14, 13, 12, 63, 11, 10, 9, 63, 8, 7, 6, 63, 5,
                         4, 3, 63, 2, 1, 0);
}
AVX512 inline __m512i NarrowSixteen() {
  return _mm512_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 62, 61, 60, 58, 57, 56, 54,
                         53, 52, 50, 49, 48, 46, 45, 44, 42, 41, 40, 38, 37, 36, 34, 33, 32, 30, 29,
                         28, 26, 25, 24, 22, 21, 20, 18, 17, 16, 14, 13, 12, 10, 9, 8, 6, 5, 4, 2,
                         1, 0);
}

// Fetches for writing the lines of a run of destination bytes that lies
// kPrefetchAhead ahead. Only where the destination is not the source: in place,
// the source's fetch brings the same lines. Without it, a run into a new
// picture waits on every line it stores to.
AVX512 inline void PrefetchForWriting(uint8_t* p, int32_t bytes) {
#pragma GCC unroll 4
  for (int32_t k = 0; k < bytes; k += 64) __builtin_prefetch(p + kPrefetchAhead + k, 1);
}

// Runs op over a row sixteen pixels at a time: op gets the pixels as 32-bit
// lanes (blue in the low byte; the fourth byte holds no colour and may be
// anything) and returns the lanes whose low three bytes are written.
template <class Op>
AVX512 inline void RunPixels(const Row& row, const Op& op) {
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  const int32_t n = row.width;
  if (row.bytesPerPixel == 4) {
    const bool apart = d != s;
    for (int32_t i = 0; i < n; i += 16, s += 64, d += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchAhead), _MM_HINT_T0);
      if (apart) PrefetchForWriting(d, 64);
      const __mmask64 bytes = BytesMask(n - i, 4);
      const __m512i v = _mm512_maskz_loadu_epi8(bytes, s);
      _mm512_mask_storeu_epi8(d, bytes & kColourBytes, op(v));
    }
    return;
  }
  const __m512i widen = WidenSixteen(), narrow = NarrowSixteen();
  // 64 pixels at a time: three whole loads spread into four sets of lanes, and
  // the four results packed into three whole stores (stores that overlap the
  // next load, or masked ones across cache lines, are slow). Masked loads and
  // stores take the last pixels.
  const ThreeByteIndices& at = TheThreeByteIndices();
  int32_t i = 0;
  const bool apart = d != s;
  for (; i + 64 <= n; i += 64, s += 192, d += 192) {
    _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchAhead + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchAhead + 128), _MM_HINT_T0);
    if (apart) PrefetchForWriting(d, 192);
    const __m512i v0 = _mm512_loadu_si512(s), v1 = _mm512_loadu_si512(s + 64),
                  v2 = _mm512_loadu_si512(s + 128);
    const __m512i r0 = op(_mm512_permutex2var_epi8(v0, Index(at.widen[0]), v1));
    const __m512i r1 = op(_mm512_permutex2var_epi8(v0, Index(at.widen[1]), v1));
    const __m512i r2 = op(_mm512_permutex2var_epi8(v1, Index(at.widen[2]), v2));
    const __m512i r3 = op(_mm512_permutexvar_epi8(Index(at.widen[3]), v2));
    _mm512_storeu_si512(d, _mm512_permutex2var_epi8(r0, Index(at.narrow[0]), r1));
    _mm512_storeu_si512(d + 64, _mm512_permutex2var_epi8(r1, Index(at.narrow[1]), r2));
    _mm512_storeu_si512(d + 128, _mm512_permutex2var_epi8(r2, Index(at.narrow[2]), r3));
  }
  for (; i < n; i += 16, s += 48, d += 48) {
    const __mmask64 bytes = BytesMask(n - i < 16 ? n - i : 16, 3);
    const __m512i v = _mm512_permutexvar_epi8(widen, _mm512_maskz_loadu_epi8(bytes, s));
    _mm512_mask_storeu_epi8(d, bytes, _mm512_permutexvar_epi8(narrow, op(v)));
  }
}

// Mask mixing of sixteen pixels held as 32-bit lanes: (m s + (255 - m) e) >> 8
// for every byte, even and odd bytes apart in 16-bit lanes (every sum is at
// most 255 * 255), and e itself where bytes 0..2 of the mask lane are all 0.
// Byte 3 of the result is the mix of the lanes' fourth bytes: never a colour.
AVX512 inline __m512i MixLanes(__m512i s, __m512i e, __m512i m) {
  const __m512i even = _mm512_set1_epi16(0x00FF);
  const auto mix = [&](__m512i s16, __m512i e16, __m512i m16) AVX512 {
    return _mm512_add_epi16(_mm512_mullo_epi16(m16, s16),
                            _mm512_mullo_epi16(_mm512_xor_si512(m16, even), e16));
  };
  const __m512i low =
      mix(_mm512_and_si512(s, even), _mm512_and_si512(e, even), _mm512_and_si512(m, even));
  const __m512i high =
      mix(_mm512_srli_epi16(s, 8), _mm512_srli_epi16(e, 8), _mm512_srli_epi16(m, 8));
  // (low >> 8) | (high & 0xFF00): the even results back in the low bytes.
  const __m512i mixed =
      _mm512_ternarylogic_epi32(_mm512_srli_epi16(low, 8), high, _mm512_set1_epi16(-256), 0xF8);
  const __mmask16 black = _mm512_testn_epi32_mask(m, _mm512_set1_epi32(0x00FFFFFF));
  return _mm512_mask_blend_epi32(black, mixed, e);
}

// Sixteen pixels of bpp bytes (up to 16: `pixels`) as 32-bit lanes, with
// masked loads, which read nothing past the pixels.
AVX512 inline __m512i LoadLanes(const uint8_t* p, int32_t pixels, int32_t bpp) {
  const __m512i v = _mm512_maskz_loadu_epi8(BytesMask(pixels, bpp), p);
  return bpp == 4 ? v : _mm512_permutexvar_epi8(WidenSixteen(), v);
}

// 64 pixels of bpp bytes as four sets of sixteen 32-bit lanes, from whole loads.
AVX512 inline void LoadLanes64(const uint8_t* p, int32_t bpp, __m512i lanes[4]) {
  if (bpp == 4) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) lanes[j] = _mm512_loadu_si512(p + 64 * j);
    return;
  }
  const ThreeByteIndices& at = TheThreeByteIndices();
  const __m512i v0 = _mm512_loadu_si512(p), v1 = _mm512_loadu_si512(p + 64),
                v2 = _mm512_loadu_si512(p + 128);
  lanes[0] = _mm512_permutex2var_epi8(v0, Index(at.widen[0]), v1);
  lanes[1] = _mm512_permutex2var_epi8(v0, Index(at.widen[1]), v1);
  lanes[2] = _mm512_permutex2var_epi8(v1, Index(at.widen[2]), v2);
  lanes[3] = _mm512_permutexvar_epi8(Index(at.widen[3]), v2);
}

// Fetches the cache lines of a run of bytes that lies kPrefetchAhead ahead.
AVX512 inline void PrefetchAhead(const uint8_t* p, int32_t bytes) {
#pragma GCC unroll 4
  for (int32_t k = 0; k < bytes; k += 64)
    _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + k), _MM_HINT_T0);
}

// The masked form of RunPixels, fused: each block of pixels is read once from
// source and mask, put through op and mixed with the source in registers, and
// written once. Bytes 3 of 4-byte pixels keep the destination's value, or
// take the source's with copyFourth. In place, a block is read before it is
// written. One instance per pair of pixel sizes, so the block loop is straight.
template <int32_t bpp, int32_t mbpp, class Op>
AVX512 inline void RunPixelsMaskedOf(const Row& row, const Op& op, bool copyFourth) {
  const uint8_t* s = row.source;
  const uint8_t* m = row.mask;
  uint8_t* d = row.destination;
  const int32_t n = row.width;
  // With copyFourth the source's fourth bytes go back into the lanes and whole
  // vectors are stored; otherwise 4-byte pixels store their colour bytes alone.
  const bool whole = bpp == 3 || copyFourth;
  const __mmask64 written = whole ? ~__mmask64{0} : kColourBytes;
  const auto pixels16 = [&](__m512i source, __m512i mask) AVX512 {
    const __m512i out = MixLanes(source, op(source), mask);
    return bpp == 4 && whole ? _mm512_mask_blend_epi8(kFourthBytes, out, source) : out;
  };
  const ThreeByteIndices& at = TheThreeByteIndices();
  const bool apart = d != s;
  int32_t i = 0;
  for (; i + 64 <= n; i += 64, s += 64 * bpp, m += 64 * mbpp, d += 64 * bpp) {
    PrefetchAhead(s, 64 * bpp);
    PrefetchAhead(m, 64 * mbpp);
    if (apart) PrefetchForWriting(d, 64 * bpp);
    __m512i sl[4], ml[4], out[4];
    LoadLanes64(s, bpp, sl);
    LoadLanes64(m, mbpp, ml);
    // The source is held in registers: the compiler would otherwise read it
    // again after the first stores, and in place, on rows not 64-byte aligned,
    // those reads share lines with the stores and wait for them (the loop ran
    // at half speed).
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) __asm__("" : "+v"(sl[j]));
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) out[j] = pixels16(sl[j], ml[j]);
    if (bpp == 4) {
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        if (whole)
          _mm512_storeu_si512(d + 64 * j, out[j]);
        else
          _mm512_mask_storeu_epi8(d + 64 * j, written, out[j]);
      }
      continue;
    }
    _mm512_storeu_si512(d, _mm512_permutex2var_epi8(out[0], Index(at.narrow[0]), out[1]));
    _mm512_storeu_si512(d + 64, _mm512_permutex2var_epi8(out[1], Index(at.narrow[1]), out[2]));
    _mm512_storeu_si512(d + 128, _mm512_permutex2var_epi8(out[2], Index(at.narrow[2]), out[3]));
  }
  const __m512i narrow = NarrowSixteen();
  for (; i < n; i += 16, s += 16 * bpp, m += 16 * mbpp, d += 16 * bpp) {
    const int32_t pixels = n - i < 16 ? n - i : 16;
    const __m512i out = pixels16(LoadLanes(s, pixels, bpp), LoadLanes(m, pixels, mbpp));
    const __mmask64 bytes = BytesMask(pixels, bpp);
    if (bpp == 4)
      _mm512_mask_storeu_epi8(d, bytes & written, out);
    else
      _mm512_mask_storeu_epi8(d, bytes, _mm512_permutexvar_epi8(narrow, out));
  }
}

template <class Op>
AVX512 inline void RunPixelsMasked(const Row& row, const Op& op, bool copyFourth) {
  const bool four = row.bytesPerPixel == 4, maskFour = row.maskBytesPerPixel == 4;
  if (four && maskFour)
    RunPixelsMaskedOf<4, 4>(row, op, copyFourth);
  else if (four)
    RunPixelsMaskedOf<4, 3>(row, op, copyFourth);
  else if (maskFour)
    RunPixelsMaskedOf<3, 4>(row, op, copyFourth);
  else
    RunPixelsMaskedOf<3, 3>(row, op, copyFourth);
}

// RunPixels, or RunPixelsMasked for a masked row (tone kernels: bytes 3 are
// never written).
template <class Op>
AVX512 inline void RunRow(const Row& row, bool masked, const Op& op) {
  if (masked)
    RunPixelsMasked(row, op, false);
  else
    RunPixels(row, op);
}

// y in the low byte of each lane, copied to bytes 1 and 2.
AVX512 inline __m512i GreyLanes(__m512i y) {
  const __m512i spread = _mm512_set4_epi32(0x800C0C0C, 0x80080808, 0x80040404, 0x80000000);
  return _mm512_shuffle_epi8(y, spread);
}

// truncate(red * s2 + green * s1 + blue * s0) of sixteen lanes, in double lanes.
struct DoubleWeights {
  __m512d red, green, blue;
};
AVX512 inline __m256i WeighHalf(__m256i v, const DoubleWeights& w) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m512d b = _mm512_cvtepi32_pd(_mm256_and_si256(v, low));
  const __m512d g = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(v, 8), low));
  const __m512d r = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(v, 16), low));
  const __m512d sum = _mm512_add_pd(
      _mm512_add_pd(_mm512_mul_pd(r, w.red), _mm512_mul_pd(g, w.green)), _mm512_mul_pd(b, w.blue));
  return _mm512_cvttpd_epi32(sum);
}
AVX512 inline __m512i Weigh(__m512i v, const DoubleWeights& w) {
  const __m256i low = WeighHalf(_mm512_castsi512_si256(v), w);
  const __m256i high = WeighHalf(_mm512_extracti64x4_epi64(v, 1), w);
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}
AVX512 inline DoubleWeights WeightsOf(const GreyWeights& w) {
  // Each table holds weight * byte, so entry 1 is the weight itself.
  return {_mm512_set1_pd(w.red[1]), _mm512_set1_pd(w.green[1]), _mm512_set1_pd(w.blue[1])};
}

// Weights that are decimals of at most four places (both grey types' are):
// with W = weight * D in integers, the sum x = Wr s2 + Wg s1 + Wb s0 is exact
// and the formula's y is x / D, except that where x is a multiple of D the
// double sum may fall either side of the whole number. Elsewhere x / D is at
// least 1 / D from a whole number, far beyond the doubles' error (about
// 1e-13) and the single-precision quotient's (below 3e-5), so
// trunc(float(x) * (1 / D)) is y; multiples of D are redone in double lanes.
// Pure greys are the commonest such colours (every grey the effect itself
// wrote): their y comes from a 256-byte table of the formula instead.
struct DecimalWeights {
  bool usable;
  __m512i blueRed, green;  // 16-bit weight pairs for (blue, red) and (green, fourth)
  __m512 inverse;
  __m512i divisor;
  __m512i greys[4];  // y of grey (v, v, v), 64 values each
};
AVX512 inline DecimalWeights DecimalWeightsOf(const GreyWeights& w) {
  DecimalWeights d{};
  d.usable = w.divisor != 0;
  if (!d.usable) return d;
  d.blueRed = _mm512_set1_epi32(w.whole[0] | (w.whole[2] << 16));
  d.green = _mm512_set1_epi32(w.whole[1]);
  d.inverse = _mm512_set1_ps(1.0f / static_cast<float>(w.divisor));
  d.divisor = _mm512_set1_epi32(w.divisor);
  for (int q = 0; q < 4; ++q) d.greys[q] = _mm512_loadu_si512(w.grey + 64 * q);
  return d;
}
AVX512 inline __m512i GreyTable(__m512i v, const DecimalWeights& d) {
  const __m512i low = _mm512_permutex2var_epi8(d.greys[0], v, d.greys[1]);
  const __m512i high = _mm512_permutex2var_epi8(d.greys[2], v, d.greys[3]);
  return _mm512_and_si512(_mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high),
                          _mm512_set1_epi32(0xFF));
}
AVX512 inline __m512i WeighDecimal(__m512i v, const DoubleWeights& w, const DecimalWeights& d) {
  // Blue equal to green and green to red.
  const __mmask16 grey = _mm512_testn_epi32_mask(_mm512_xor_si512(v, _mm512_srli_epi32(v, 8)),
                                                 _mm512_set1_epi32(0xFFFF));
  if (grey == 0xFFFF) return GreyTable(v, d);
  const __m512i pairs = _mm512_set1_epi32(0x00FF00FF);
  const __m512i x = _mm512_add_epi32(
      _mm512_madd_epi16(_mm512_and_si512(v, pairs), d.blueRed),
      _mm512_madd_epi16(_mm512_and_si512(_mm512_srli_epi32(v, 8), pairs), d.green));
  const __m512i y = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(x), d.inverse));
  const __mmask16 whole = _mm512_cmpeq_epi32_mask(_mm512_mullo_epi32(y, d.divisor), x);
  if (whole == 0) return y;
  if ((whole & ~grey) != 0) return _mm512_mask_blend_epi32(whole, y, Weigh(v, w));
  return _mm512_mask_blend_epi32(whole, y, GreyTable(v, d));
}

}  // namespace

AVX512 int32_t MixRunBlocksAvx512(const uint8_t* s, const uint8_t* e, const uint8_t* mask,
                                  uint8_t* d, int32_t pixels, int32_t bpp, int32_t mbpp,
                                  bool copyFourth) {
  const ThreeByteIndices& at = TheThreeByteIndices();
  const __m512i colour = _mm512_set1_epi32(0x00FFFFFF);
  int32_t i = 0;
  for (; i + 64 <= pixels; i += 64) {
    // The mask of 64 pixels as four sets of sixteen 32-bit lanes, and which
    // pixels are black.
    const uint8_t* m = mask + static_cast<ptrdiff_t>(i) * mbpp;
    __m512i raw[3], lanes[4];
    if (mbpp == 4) {
      for (int j = 0; j < 4; ++j) lanes[j] = _mm512_loadu_si512(m + 64 * j);
    } else {
      for (int q = 0; q < 3; ++q) raw[q] = _mm512_loadu_si512(m + 64 * q);
      lanes[0] = _mm512_permutex2var_epi8(raw[0], Index(at.widen[0]), raw[1]);
      lanes[1] = _mm512_permutex2var_epi8(raw[0], Index(at.widen[1]), raw[1]);
      lanes[2] = _mm512_permutex2var_epi8(raw[1], Index(at.widen[2]), raw[2]);
      lanes[3] = _mm512_permutexvar_epi8(Index(at.widen[3]), raw[2]);
    }
    __mmask16 black[4];
    for (int j = 0; j < 4; ++j) black[j] = _mm512_testn_epi32_mask(lanes[j], colour);
    if (bpp == 4) {
      for (int j = 0; j < 4; ++j) {
        const ptrdiff_t k = 4 * static_cast<ptrdiff_t>(i) + 64 * j;
        const __m512i sv = _mm512_loadu_si512(s + k), ev = _mm512_loadu_si512(e + k);
        const __m512i out = _mm512_mask_blend_epi32(black[j], MixSixtyFour(sv, ev, lanes[j]), ev);
        if (copyFourth)
          _mm512_storeu_si512(d + k, _mm512_mask_blend_epi8(kFourthBytes, out, sv));
        else
          _mm512_mask_storeu_epi8(d + k, kColourBytes, out);
      }
      continue;
    }
    if (mbpp == 4) {
      raw[0] = _mm512_permutex2var_epi8(lanes[0], Index(at.narrow[0]), lanes[1]);
      raw[1] = _mm512_permutex2var_epi8(lanes[1], Index(at.narrow[1]), lanes[2]);
      raw[2] = _mm512_permutex2var_epi8(lanes[2], Index(at.narrow[2]), lanes[3]);
    }
    const __m512i perPixel = _mm512_movm_epi8(
        static_cast<__mmask64>(black[0]) | static_cast<__mmask64>(black[1]) << 16 |
        static_cast<__mmask64>(black[2]) << 32 | static_cast<__mmask64>(black[3]) << 48);
    for (int q = 0; q < 3; ++q) {
      const ptrdiff_t k = 3 * static_cast<ptrdiff_t>(i) + 64 * q;
      const __m512i sv = _mm512_loadu_si512(s + k), ev = _mm512_loadu_si512(e + k);
      const __mmask64 z =
          _mm512_movepi8_mask(_mm512_permutexvar_epi8(Index(at.pixelOf[q]), perPixel));
      _mm512_storeu_si512(d + k, _mm512_mask_blend_epi8(z, MixSixtyFour(sv, ev, raw[q]), ev));
    }
  }
  return i;
}

AVX512 void LookupOneTableAvx512(const Row& row, const uint8_t* table, bool copyFourth) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  // Two 128-entry lookups, chosen by bit 7 of the index.
  const auto lookup = [&](__m512i index) AVX512 {
    const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
  };
  const int32_t count = row.width * row.bytesPerPixel;
  const __mmask64 colour = row.bytesPerPixel == 4 && !copyFourth ? kColourBytes : ~__mmask64{0};
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  const bool apart = d != s;
  for (int32_t k = 0; k < count; k += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(s + k + kPrefetchAhead), _MM_HINT_T0);
    if (apart) PrefetchForWriting(d + k, 64);
    const __mmask64 bytes = count - k >= 64 ? ~__mmask64{0} : (__mmask64{1} << (count - k)) - 1;
    __m512i out = lookup(_mm512_maskz_loadu_epi8(bytes, s + k));
    if (row.bytesPerPixel == 4 && copyFourth)
      out = _mm512_mask_blend_epi8(kFourthBytes, out, _mm512_maskz_loadu_epi8(bytes, s + k));
    _mm512_mask_storeu_epi8(d + k, bytes & colour, out);
  }
}

AVX512 void LookupOneTableMaskedAvx512(const Row& row, const uint8_t* table, bool copyFourth) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  RunPixelsMasked(
      row,
      [&](__m512i index) AVX512 {
        const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
      },
      copyFourth);
}

AVX512 void AddAvx512(const Row& row, const AddValues& add, bool masked) {
  // clamp(s + v) = (s +sat up) -sat down, per channel of the lanes.
  const auto upOf = [](int32_t v) {
    return static_cast<uint32_t>(v <= 0 ? 0 : v >= 255 ? 255 : v);
  };
  const auto lanes = [](uint32_t blue, uint32_t green, uint32_t red) {
    return static_cast<int32_t>(blue | green << 8 | red << 16);
  };
  const __m512i vu = _mm512_set1_epi32(lanes(upOf(add.blue), upOf(add.green), upOf(add.red)));
  const __m512i vd = _mm512_set1_epi32(lanes(upOf(-add.blue), upOf(-add.green), upOf(-add.red)));
  RunRow(row, masked,
         [&](__m512i v) AVX512 { return _mm512_subs_epu8(_mm512_adds_epu8(v, vu), vd); });
}

AVX512 void InvertAvx512(const Row& row, bool masked) {
  const __m512i ones = _mm512_set1_epi32(-1);
  RunRow(row, masked, [&](__m512i v) AVX512 { return _mm512_xor_si512(v, ones); });
}

AVX512 void GreySumsAvx512(const Row& row, const GreySums& sums, bool masked) {
  // wb s0 + wg s1 and wr s2 in 16-bit lanes, then their sum in 32-bit lanes.
  const __m512i weights = _mm512_set1_epi32(static_cast<int32_t>(
      static_cast<uint32_t>(sums.blue) | (static_cast<uint32_t>(sums.green) << 8) |
      (static_cast<uint32_t>(sums.red) << 16)));
  const __m512i ones = _mm512_set1_epi16(1);
  // sum / 3 = mulhi(sum, 21846) and sum / 9 = mulhi(sum, 7282) for every sum the
  // weights give (the test checks every colour); the high halves of the lanes
  // are 0 and stay 0.
  const int32_t divisor = sums.red + sums.green + sums.blue == 3 ? 3 : 9;
  const __m512i reciprocal = _mm512_set1_epi16(divisor == 3 ? 21846 : 7282);
  // The fourth byte's weight is 0, so whatever a lane holds there adds nothing.
  RunRow(row, masked, [&](__m512i v) AVX512 {
    const __m512i sum = _mm512_madd_epi16(_mm512_maddubs_epi16(v, weights), ones);
    return GreyLanes(_mm512_mulhi_epu16(sum, reciprocal));
  });
}

AVX512 void GreyWeightsAvx512(const Row& row, const GreyWeights& weights, bool masked) {
  const DoubleWeights w = WeightsOf(weights);
  const DecimalWeights decimal = DecimalWeightsOf(weights);
  if (decimal.usable)
    RunRow(row, masked, [&](__m512i v) AVX512 { return GreyLanes(WeighDecimal(v, w, decimal)); });
  else
    RunRow(row, masked, [&](__m512i v) AVX512 { return GreyLanes(Weigh(v, w)); });
}

AVX512 void SepiaAvx512(const Row& row, const SepiaTables& tables, bool masked) {
  const DoubleWeights w = WeightsOf(tables.grey);
  const auto word = [](const uint8_t c[3]) {
    return static_cast<int32_t>(c[0] | (c[1] << 8) | (c[2] << 16));
  };
  const __m512i up = _mm512_set1_epi32(word(tables.up));
  const __m512i down = _mm512_set1_epi32(word(tables.down));
  const DecimalWeights decimal = DecimalWeightsOf(tables.grey);
  if (decimal.usable)
    RunRow(row, masked, [&](__m512i v) AVX512 {
      return _mm512_subs_epu8(_mm512_adds_epu8(GreyLanes(WeighDecimal(v, w, decimal)), up), down);
    });
  else
    RunRow(row, masked, [&](__m512i v) AVX512 {
      return _mm512_subs_epu8(_mm512_adds_epu8(GreyLanes(Weigh(v, w)), up), down);
    });
}

#define AVX2 __attribute__((target("avx2")))

namespace {

// Runs op over the first pixels of a row of 4-byte pixels, eight at a time,
// keeping the destination's fourth bytes; returns how many pixels were done.
template <class Op>
AVX2 inline int32_t RunFourBytePixels(const Row& row, const Op& op) {
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  int32_t i = 0;
  for (; i + 8 <= row.width; i += 8, s += 32, d += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchAhead), _MM_HINT_T0);
    const __m256i out = op(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(old, out, colour));
  }
  return i;
}

AVX2 inline __m256i GreyLanes8(__m256i y) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1, 0,
                                          0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1);
  return _mm256_shuffle_epi8(y, spread);
}

struct Weights4 {
  __m256d red, green, blue;
};
AVX2 inline __m128i WeighFour(__m128i v, const Weights4& w) {
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m256d b = _mm256_cvtepi32_pd(_mm_and_si128(v, low));
  const __m256d g = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(v, 8), low));
  const __m256d r = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(v, 16), low));
  return _mm256_cvttpd_epi32(_mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(r, w.red), _mm256_mul_pd(g, w.green)), _mm256_mul_pd(b, w.blue)));
}
AVX2 inline __m256i WeighEight(__m256i v, const Weights4& w) {
  return _mm256_set_m128i(WeighFour(_mm256_extracti128_si256(v, 1), w),
                          WeighFour(_mm256_castsi256_si128(v), w));
}

struct SumsOp {
  __m256i weights, ones, reciprocal;
  AVX2 __m256i operator()(__m256i v) const {
    const __m256i sum = _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones);
    return GreyLanes8(_mm256_mulhi_epu16(sum, reciprocal));
  }
};
struct WeightsOp {
  Weights4 w;
  AVX2 __m256i operator()(__m256i v) const { return GreyLanes8(WeighEight(v, w)); }
};
struct SepiaOp {
  Weights4 w;
  __m256i up, down;
  AVX2 __m256i operator()(__m256i v) const {
    return _mm256_subs_epu8(_mm256_adds_epu8(GreyLanes8(WeighEight(v, w)), up), down);
  }
};

AVX2 inline Weights4 Weights4Of(const GreyWeights& w) {
  return {_mm256_set1_pd(w.red[1]), _mm256_set1_pd(w.green[1]), _mm256_set1_pd(w.blue[1])};
}
inline int32_t Word(const uint8_t c[3]) {
  return static_cast<int32_t>(c[0] | (c[1] << 8) | (c[2] << 16));
}

}  // namespace

AVX2 int32_t GreySumsAvx2(const Row& row, const GreySums& sums) {
  const int32_t divisor = sums.red + sums.green + sums.blue == 3 ? 3 : 9;
  const SumsOp op{_mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(sums.blue) |
                                                         (static_cast<uint32_t>(sums.green) << 8) |
                                                         (static_cast<uint32_t>(sums.red) << 16))),
                  _mm256_set1_epi16(1), _mm256_set1_epi16(divisor == 3 ? 21846 : 7282)};
  return RunFourBytePixels(row, op);
}

AVX2 int32_t GreyWeightsAvx2(const Row& row, const GreyWeights& weights) {
  return RunFourBytePixels(row, WeightsOp{Weights4Of(weights)});
}

AVX2 int32_t SepiaAvx2(const Row& row, const SepiaTables& tables) {
  const SepiaOp op{Weights4Of(tables.grey), _mm256_set1_epi32(Word(tables.up)),
                   _mm256_set1_epi32(Word(tables.down))};
  return RunFourBytePixels(row, op);
}

#else

int32_t GreySumsAvx2(const Row&, const GreySums&) {
  return 0;
}
int32_t GreyWeightsAvx2(const Row&, const GreyWeights&) {
  return 0;
}
int32_t SepiaAvx2(const Row&, const SepiaTables&) {
  return 0;
}

// Never chosen where the wide forms are not built (CpuLevelOf() is SSE2).
int32_t MixRunBlocksAvx512(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t,
                           int32_t, int32_t, bool) {
  return 0;
}
void LookupOneTableAvx512(const Row&, const uint8_t*, bool) {}
void LookupOneTableMaskedAvx512(const Row&, const uint8_t*, bool) {}
void AddAvx512(const Row&, const AddValues&, bool) {}
void InvertAvx512(const Row&, bool) {}
void GreySumsAvx512(const Row&, const GreySums&, bool) {}
void GreyWeightsAvx512(const Row&, const GreyWeights&, bool) {}
void SepiaAvx512(const Row&, const SepiaTables&, bool) {}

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
