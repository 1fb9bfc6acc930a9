// The tone kernels with AVX-512 (F, BW, VL, DQ, VBMI): whole rows, any width,
// both pixel sizes, the same bytes as the plain formulas. Each masked kernel is
// one pass that computes the effect and mixes it through the mask in
// registers. Bytes 3 of 4-byte pixels are written only by the lookups with
// copyFourth, which copy the source's. SSE2's plain kernels serve the plain
// add and invert of 3-byte pixels, the lookup with three tables and the sepia
// whose tones are not additive; the masked forms of the last two mix them with
// this level's mask mixing.
#include <immintrin.h>

#include "lumatone/tone_kernels_levels.h"

#if !defined(__clang__)
// GCC 12 reports the intrinsics' own undefined start values as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

PICTURES_BEGIN_TARGET(AVX512)
namespace lumatone::tone::avx512 {
namespace {

#define LANES_WIDTH 64
#include "lumatone/tone_lanes.inc"
#undef LANES_WIDTH

// The load and store masks of `pixels` (at most 16) pixels of bpp bytes.
inline __mmask64 BytesMask(int32_t pixels, int32_t bpp) {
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
inline __m512i Index(const uint8_t* bytes) {
  return _mm512_load_si512(bytes);
}

// Sixteen 3-byte pixels (48 bytes) spread into 32-bit lanes (byte 3 from byte
// 63, which the callers' masked loads leave 0), and the lanes packed back.
inline __m512i WidenSixteen() {
  return _mm512_set_epi8(63, 47, 46, 45, 63, 44, 43, 42, 63, 41, 40, 39, 63, 38, 37, 36, 63, 35, 34,
                         33, 63, 32, 31, 30, 63, 29, 28, 27, 63, 26, 25, 24, 63, 23, 22, 21, 63, 20,
                         19, 18, 63, 17, 16, 15, 63, 14, 13, 12, 63, 11, 10, 9, 63, 8, 7, 6, 63, 5,
                         4, 3, 63, 2, 1, 0);
}
inline __m512i NarrowSixteen() {
  return _mm512_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 62, 61, 60, 58, 57, 56, 54,
                         53, 52, 50, 49, 48, 46, 45, 44, 42, 41, 40, 38, 37, 36, 34, 33, 32, 30, 29,
                         28, 26, 25, 24, 22, 21, 20, 18, 17, 16, 14, 13, 12, 10, 9, 8, 6, 5, 4, 2,
                         1, 0);
}

// Fetches for writing the lines of a run of destination bytes that lies
// kPrefetchAhead ahead. Only where the destination is not the source: in place,
// the source's fetch brings the same lines. Without it, a run into a new
// picture waits on every line it stores to.
inline void PrefetchForWriting(uint8_t* p, int32_t bytes) {
#pragma GCC unroll 4
  for (int32_t k = 0; k < bytes; k += 64) __builtin_prefetch(p + kPrefetchAhead + k, 1);
}

// Runs op over a row sixteen pixels at a time: op gets the pixels as 32-bit
// lanes (blue in the low byte; the fourth byte holds no colour and may be
// anything) and returns the lanes whose low three bytes are written.
template <class Op>
inline void RunPixels(const Row& row, const Op& op) {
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
inline __m512i MixLanes(__m512i s, __m512i e, __m512i m) {
  const __m512i even = _mm512_set1_epi16(0x00FF);
  const auto mix = [&](__m512i s16, __m512i e16, __m512i m16) {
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
inline __m512i LoadLanes(const uint8_t* p, int32_t pixels, int32_t bpp) {
  const __m512i v = _mm512_maskz_loadu_epi8(BytesMask(pixels, bpp), p);
  return bpp == 4 ? v : _mm512_permutexvar_epi8(WidenSixteen(), v);
}

// 64 pixels of bpp bytes as four sets of sixteen 32-bit lanes, from whole loads.
inline void LoadLanes64(const uint8_t* p, int32_t bpp, __m512i lanes[4]) {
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
inline void PrefetchAhead(const uint8_t* p, int32_t bytes) {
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
inline void RunPixelsMaskedOf(const Row& row, const Op& op, bool copyFourth) {
  const uint8_t* s = row.source;
  const uint8_t* m = row.mask;
  uint8_t* d = row.destination;
  const int32_t n = row.width;
  // With copyFourth the source's fourth bytes go back into the lanes and whole
  // vectors are stored; otherwise 4-byte pixels store their colour bytes alone.
  const bool whole = bpp == 3 || copyFourth;
  const __mmask64 written = whole ? ~__mmask64{0} : kColourBytes;
  const auto pixels16 = [&](__m512i source, __m512i mask) {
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
inline void RunPixelsMasked(const Row& row, const Op& op, bool copyFourth) {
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
template <bool kMasked, class Op>
inline void RunRow(const Row& row, const Op& op) {
  if (kMasked)
    RunPixelsMasked(row, op, false);
  else
    RunPixels(row, op);
}

// One table for every byte: two 128-entry lookups, chosen by bit 7 of the index.
struct TableLookup {
  __m512i t0, t1, t2, t3;
  explicit TableLookup(const uint8_t* table)
      : t0(_mm512_loadu_si512(table)),
        t1(_mm512_loadu_si512(table + 64)),
        t2(_mm512_loadu_si512(table + 128)),
        t3(_mm512_loadu_si512(table + 192)) {}
  __m512i operator()(__m512i index) const {
    const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
  }
};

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
inline DecimalWeights DecimalWeightsOf(const GreyWeights& w) {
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
inline __m512i GreyTable(__m512i v, const DecimalWeights& d) {
  const __m512i low = _mm512_permutex2var_epi8(d.greys[0], v, d.greys[1]);
  const __m512i high = _mm512_permutex2var_epi8(d.greys[2], v, d.greys[3]);
  return _mm512_and_si512(_mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high),
                          _mm512_set1_epi32(0xFF));
}
inline __m512i WeighDecimal(__m512i v, const WeighLanes& w, const DecimalWeights& d) {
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
  if ((whole & ~grey) != 0) return _mm512_mask_blend_epi32(whole, y, w.Weigh(v));
  return _mm512_mask_blend_epi32(whole, y, GreyTable(v, d));
}

}  // namespace

void MixRun(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
            uint8_t* d, int32_t pixels, int32_t bpp, bool copyFourth) {
  const int32_t k = MixRunVectors(s, e, spread, black, d, pixels * bpp, bpp, copyFourth, 0);
  sse2::MixRunFrom(s, e, spread, black, d, pixels, bpp, copyFourth, k);
}

void MixRunFour(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d, int32_t pixels,
                bool copyFourth) {
  const int32_t i = MixRunFourVectors(s, e, mask, d, pixels, copyFourth, 0);
  sse2::MixRunFourFrom(s, e, mask, d, pixels, copyFourth, i);
}

int32_t MixRunBlocks(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                     int32_t pixels, int32_t bpp, int32_t mbpp, bool copyFourth) {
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
        const __m512i out = _mm512_mask_blend_epi32(black[j], Mix(sv, ev, lanes[j]), ev);
        StoreColours(d + k, out, sv, copyFourth);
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
      _mm512_storeu_si512(d + k, _mm512_mask_blend_epi8(z, Mix(sv, ev, raw[q]), ev));
    }
  }
  return i;
}

namespace {

bool OneTable(const Tables3& t) {
  return t.blue == t.green && t.green == t.red;
}

}  // namespace

void LookupRow(const Row& row, const Tables3& t, bool copyFourth) {
  if (!OneTable(t)) {
    sse2::LookupRow(row, t, copyFourth);
    return;
  }
  const TableLookup lookup(t.blue);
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

void LookupMaskedRow(const Row& row, const Tables3& t, bool copyFourth) {
  if (OneTable(t))
    RunPixelsMasked(row, TableLookup(t.blue), copyFourth);
  else
    LookupMaskedOf<kAvx512Mixing, sse2::LookupRow>(row, t, copyFourth);
}

namespace {

// clamp(s + v) = (s +sat up) -sat down, per channel of the lanes.
struct AddLanes {
  __m512i up, down;
  explicit AddLanes(const AddValues& add) {
    const auto upOf = [](int32_t v) {
      return static_cast<uint32_t>(v <= 0 ? 0 : v >= 255 ? 255 : v);
    };
    const auto lanes = [](uint32_t blue, uint32_t green, uint32_t red) {
      return static_cast<int32_t>(blue | green << 8 | red << 16);
    };
    up = _mm512_set1_epi32(lanes(upOf(add.blue), upOf(add.green), upOf(add.red)));
    down = _mm512_set1_epi32(lanes(upOf(-add.blue), upOf(-add.green), upOf(-add.red)));
  }
  __m512i operator()(__m512i v) const { return ToneOf(v, up, down); }
};

struct InvertLanes {
  __m512i operator()(__m512i v) const { return _mm512_xor_si512(v, _mm512_set1_epi32(-1)); }
};

// GreyWeights: the decimal form where the weights allow it, else double lanes.
template <bool kMasked>
void GreyWeightsOf(const Row& row, const GreyWeights& weights) {
  const WeighLanes w(weights);
  const DecimalWeights decimal = DecimalWeightsOf(weights);
  if (decimal.usable)
    RunRow<kMasked>(row, [&](__m512i v) { return GreyLanes(WeighDecimal(v, w, decimal)); });
  else
    RunRow<kMasked>(row, w);
}

// Sepia with additive tones, as GreyWeightsOf.
template <bool kMasked>
void SepiaOf(const Row& row, const SepiaTables& tables) {
  const SepiaLanes sepia(tables);
  const DecimalWeights decimal = DecimalWeightsOf(tables.grey);
  if (decimal.usable)
    RunRow<kMasked>(row, [&](__m512i v) {
      return ToneOf(GreyLanes(WeighDecimal(v, sepia.weigh, decimal)), sepia.up, sepia.down);
    });
  else
    RunRow<kMasked>(row, sepia);
}

}  // namespace

void AddRow(const Row& row, const AddValues& add) {
  if (row.bytesPerPixel == 4)
    RunPixels(row, AddLanes(add));
  else
    sse2::AddRow(row, add);
}

void AddMaskedRow(const Row& row, const AddValues& add) {
  RunPixelsMasked(row, AddLanes(add), false);
}

// SSE2 reads the destination back to keep its fourth bytes; this form stores
// the colour bytes alone and fetches ahead.
void InvertRow(const Row& row) {
  if (row.bytesPerPixel == 4)
    RunPixels(row, InvertLanes());
  else
    sse2::InvertRow(row);
}

void InvertMaskedRow(const Row& row) {
  RunPixelsMasked(row, InvertLanes(), false);
}

void GreySumsRow(const Row& row, const GreySums& sums) {
  RunPixels(row, SumsLanes(sums));
}

void GreySumsMaskedRow(const Row& row, const GreySums& sums) {
  RunPixelsMasked(row, SumsLanes(sums), false);
}

void GreyWeightsRow(const Row& row, const GreyWeights& weights) {
  GreyWeightsOf<false>(row, weights);
}

void GreyWeightsMaskedRow(const Row& row, const GreyWeights& weights) {
  GreyWeightsOf<true>(row, weights);
}

void SepiaRow(const Row& row, const SepiaTables& tables) {
  if (tables.additive)
    SepiaOf<false>(row, tables);
  else
    sse2::SepiaRow(row, tables);
}

void SepiaMaskedRow(const Row& row, const SepiaTables& tables) {
  if (tables.additive)
    SepiaOf<true>(row, tables);
  else
    MaskedOf<kAvx512Mixing, sse2::SepiaRow>(row, tables);
}

}  // namespace lumatone::tone::avx512
PICTURES_END_TARGET

namespace lumatone::tone {

constinit const ToneKernels kAvx512Kernels = {
    avx512::LookupRow,      avx512::LookupMaskedRow,
    avx512::AddRow,         avx512::AddMaskedRow,
    avx512::InvertRow,      avx512::InvertMaskedRow,
    avx512::GreyWeightsRow, avx512::GreyWeightsMaskedRow,
    avx512::GreySumsRow,    avx512::GreySumsMaskedRow,
    avx512::SepiaRow,       avx512::SepiaMaskedRow,
};

}  // namespace lumatone::tone
