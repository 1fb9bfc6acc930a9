// The blend modes' row forms. The per-channel modes are written once over lane
// operations (blend_lanes.inc) and compiled once per level; divisions by 255
// and 127 are multiply-and-shift, divisions by a variable single-precision
// divisions. Each form equals the plain formula for every (source, fill) byte
// pair; the tests check all 65,536 of them on every level. The whole-pixel modes
// run their BlendFunction pixel by pixel; with AVX-512, luminosity eight pixels
// at a time and the HSL modes sixteen.
#include "lumatone/blend/blend_spans.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "pictures/cpu_levels.h"

#if !defined(__clang__)
// GCC 12 reports the intrinsics' own undefined start values as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace lumatone {
namespace {

// The per-channel modes' scalar forms, for the bytes after the last whole
// vector, and their arithmetic.

// x / 255 for 0 <= x <= 65535.
inline uint32_t Div255(uint32_t x) {
  return (x + (x >> 8) + 1) >> 8;
}
// x / 127 for 0 <= x <= 32385 (127 * 255).
inline uint32_t Div127(uint32_t x) {
  return (x * 33027u) >> 22;
}
// (2 * x) / 255 for 0 <= x <= 65025: twice the quotient of x, plus one when twice
// the remainder reaches 255.
inline uint32_t TwiceDiv255(uint32_t x) {
  const uint32_t q = Div255(x);
  const uint32_t r = x - 255 * q;
  return 2 * q + (2 * r >= 255 ? 1 : 0);
}
// min(255, n / d) for 0 <= n <= 65280 and 1 <= d <= 510. The quotient in single
// precision is within half a unit in its last place, so truncating it gives the
// integer quotient wherever that is at most 255.
inline int32_t DivAtMost255(int32_t n, int32_t d) {
  return static_cast<int32_t>(std::min(static_cast<float>(n) / static_cast<float>(d), 255.0f));
}
inline int32_t Clamp255(int32_t x) {
  return std::min(std::max(x, 0), 255);
}

// One struct per mode: Apply(a, b) gives the output byte for source byte a and
// fill byte b.
struct Multiply {
  static uint32_t Apply(uint32_t a, uint32_t b) { return (a * b) >> 8; }
};
struct Screen {
  static uint32_t Apply(uint32_t a, uint32_t b) { return 255 - Div255((255 - a) * (255 - b)); }
};
// The branch is chosen by the source byte in overlay, by the fill byte in hard
// light.
template <bool kByFill>
struct OverlayOrHardLight {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const bool low = (kByFill ? b : a) < 128;
    const uint32_t q = Div127(low ? a * b : (255 - a) * (255 - b));
    return low ? q : 255 - q;
  }
};
struct Darken {
  static uint32_t Apply(uint32_t a, uint32_t b) { return std::min(a, b); }
};
struct Lighten {
  static uint32_t Apply(uint32_t a, uint32_t b) { return std::max(a, b); }
};

struct ColorDodge {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const int32_t q = DivAtMost255(static_cast<int32_t>(a * 256), std::max(255 - int32_t(b), 1));
    return b == 255 ? 255 : static_cast<uint32_t>(q);
  }
};
struct ColorBurn {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const int32_t q = DivAtMost255(static_cast<int32_t>((255 - a) * 256), std::max(int32_t(b), 1));
    return b == 0 ? 0 : static_cast<uint32_t>(255 - q);
  }
};
struct SoftLight {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const int32_t ia = a, ib = b;
    return Clamp255(((ia * ib) >> 7) + ((ia * ia) >> 8) - ((ia * ia * ib) >> 15));
  }
};
struct Difference {
  static uint32_t Apply(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
};
struct Exclusion {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    return Clamp255(int32_t(a + b) - int32_t(TwiceDiv255(a * b)));
  }
};
struct PinLight {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const int32_t ia = a, twice = 2 * int32_t(b);
    return std::max(twice - 255, std::min(ia, twice));
  }
};
struct SharpLight {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const int32_t ia = a, ib = b;
    return Clamp255(((ia * ia) >> 8) + ((ia * ib * ib) >> 15) - ((ia * ia * ib) >> 15));
  }
};
// Below 128 the quotient is (255 - b) * 256 / (2a) and is taken from 255; above,
// it is b * 256 / (2 * (255 - a)); a = 255 divides b * 256 by 2, which is
// min(255, b * 128); a = 0 gives 127.
struct VividLight {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const int32_t ia = a, ib = b;
    const bool low = ia < 128;
    const int32_t numerator = (low ? 255 - ib : ib) * 256;
    const int32_t denominator = low ? std::max(2 * ia, 1) : std::max(2 * (255 - ia), 2);
    const int32_t q = DivAtMost255(numerator, denominator);
    return ia == 0 ? 127 : static_cast<uint32_t>(low ? 255 - q : q);
  }
};
struct LinearLight {
  static uint32_t Apply(uint32_t a, uint32_t b) { return Clamp255(int32_t(a + 2 * b) - 255); }
};
struct PowerLight {
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const int32_t ia = a, ib = b;
    return Clamp255(((ia * ib * ib) >> 15) - ((ia * ia * ib) >> 15) + ((ib * ib) >> 8) +
                    ((ia * ia) >> 8));
  }
};
struct LinearBurn {
  static uint32_t Apply(uint32_t a, uint32_t b) { return a + b >= 255 ? a + b - 255 : 0; }
};
struct Addition {
  static uint32_t Apply(uint32_t a, uint32_t b) { return std::min(a + b, 255u); }
};

// The per-channel modes over lanes, once per level.
namespace sse2 {
#define LANES_WIDTH 16
#include "lumatone/blend/blend_lanes.inc"
#undef LANES_WIDTH
}  // namespace sse2

PICTURES_BEGIN_TARGET(AVX512)
namespace avx512 {
#define LANES_WIDTH 64
#include "lumatone/blend/blend_lanes.inc"
#undef LANES_WIDTH
}  // namespace avx512
PICTURES_END_TARGET

// A whole-pixel mode's row form from pixel `done` on: its BlendFunction pixel by
// pixel.
template <BlendFunction Function>
inline void PixelsFrom(const uint8_t* source, const uint8_t* fill, uint8_t* output, int32_t pixels,
                       int32_t bytesPerPixel, int32_t done) {
  for (int32_t i = done; i < pixels; ++i) {
    const size_t at = static_cast<size_t>(i) * static_cast<size_t>(bytesPerPixel);
    Function(source + at, fill + at, output + at);
    // The bytes after 0..2 are given a value too, as the per-channel forms do.
    for (int32_t c = 3; c < bytesPerPixel; ++c) output[at + c] = 0;
  }
}

template <BlendFunction Function>
void PixelSpan(const uint8_t* source, const uint8_t* fill, uint8_t* output, int32_t pixels,
               int32_t bytesPerPixel) {
  PixelsFrom<Function>(source, fill, output, pixels, bytesPerPixel, 0);
}

// Which whole hues RgbToHsl gives as one less (its rounding lands just below
// them): bit h % 8 of byte h / 8. Its double operations round a whole hue's
// sector quotient, 2 h / 85 less the sector's offset, the same way whatever the
// pixel, so one pixel per hue tells: minimum 0 and maximum 85, which makes the
// sector's numerator 2 h less 85 times the offset (less 510 where the hue is
// taken round).
struct Bits256 {
  alignas(64) uint8_t bits[64];
};
Bits256 FindLowHues() {
  Bits256 low{};
  for (int32_t h = 0; h < 255; ++h) {
    int32_t r = 0, g = 0, b = 0;
    if (h < 43) {
      r = 85, g = 2 * h;
    } else if (h < 128) {
      g = 85, r = std::max(170 - 2 * h, 0), b = std::max(2 * h - 170, 0);
    } else if (h < 213) {
      b = 85, r = std::max(2 * h - 340, 0), g = std::max(340 - 2 * h, 0);
    } else {
      r = 85, b = 510 - 2 * h;
    }
    if (RgbToHsl(r, g, b).h != h) low.bits[h / 8] |= static_cast<uint8_t>(1u << (h % 8));
  }
  return low;
}
const Bits256& LowHues() {
  static const Bits256 low = FindLowHues();
  return low;
}

// The lightnesses at which HslToRgb may make a whole t2 * 255 or t1 * 255 one
// less (bit l % 8 of byte l / 8): 76 of them, found by trying every saturation
// with HslToRgb at hue 0, which gives t2 * 255 as red and t1 * 255 as blue.
// Whole, they are q = A / 255 and 2 l - q (A as in HslSpan16's notes).
Bits256 FindLowFlatLights() {
  Bits256 low{};
  for (int32_t l = 1; l < 256; ++l) {
    for (int32_t s = 1; s < 256; ++s) {
      const int32_t a = l < 128 ? (s + 255) * l : 255 * (s + l) - s * l;
      if (a % 255 != 0) continue;
      const int32_t q = a / 255;
      const Rgb rgb = HslToRgb(0, l, s);
      if (rgb.r != q || rgb.b != 2 * l - q) low.bits[l / 8] |= static_cast<uint8_t>(1u << (l % 8));
    }
  }
  return low;
}
const Bits256& LowFlatLights() {
  static const Bits256 low = FindLowFlatLights();
  return low;
}

// Luminosity and HslToRgb eight pixels at a time: the same operations as the
// scalar functions, in the same order, in double lanes where they round and in
// integer lanes where every value is a whole number; each branch computed and
// chosen by lane (a branch that a lane does not take may divide by zero; its
// result is dropped).
PICTURES_BEGIN_TARGET(AVX512)
namespace avx512_pixels {

struct Lanes8 {
  __m512d r, g, b;
};
inline __m512d Pick(__mmask8 condition, __m512d yes, __m512d no) {
  return _mm512_mask_blend_pd(condition, no, yes);
}
inline __m512d k(double x) {
  return _mm512_set1_pd(x);
}

// Toward zero, as a conversion to a 32-bit integer and back gives for these
// values (all well inside its range).
inline __m512d Truncated(__m512d x) {
  return _mm512_roundscale_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Eight pixels of `bpp` bytes as 32-bit lanes, blue in the low byte, and back.
inline __m256i LoadPixels8(const uint8_t* p, int32_t bpp) {
  if (bpp == 4) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i widen =
      _mm256_setr_epi8(0, 1, 2, 31, 3, 4, 5, 31, 6, 7, 8, 31, 9, 10, 11, 31, 12, 13, 14, 31, 15, 16,
                       17, 31, 18, 19, 20, 31, 21, 22, 23, 31);
  return _mm256_permutexvar_epi8(widen, _mm256_maskz_loadu_epi8(0xFFFFFF, p));
}
inline void StorePixels8(uint8_t* p, int32_t bpp, __m256i v) {
  if (bpp == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    return;
  }
  const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20,
                                          21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0);
  _mm256_mask_storeu_epi8(p, 0xFFFFFF, _mm256_permutexvar_epi8(narrow, v));
}
inline __m512d Wide(__m256i whole) {
  return _mm512_cvtepi32_pd(whole);
}
inline __m256i i32(int32_t x) {
  return _mm256_set1_epi32(x);
}

// Red, green and blue of eight pixels, as 32-bit integer lanes and as doubles.
struct Bytes8 {
  __m256i r, g, b;
};
inline Bytes8 ChannelBytes(__m256i v) {
  const __m256i low = i32(0xFF);
  return {_mm256_and_si256(_mm256_srli_epi32(v, 16), low),
          _mm256_and_si256(_mm256_srli_epi32(v, 8), low), _mm256_and_si256(v, low)};
}
inline Lanes8 Channels(__m256i v) {
  const Bytes8 c = ChannelBytes(v);
  return {Wide(c.r), Wide(c.g), Wide(c.b)};
}
// The low bytes of three integer lanes as blue, green and red bytes.
inline __m256i PackRgb(__m256i r, __m256i g, __m256i b) {
  const __m256i low = i32(0xFF);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(b, low), _mm256_slli_epi32(_mm256_and_si256(g, low), 8)),
      _mm256_slli_epi32(_mm256_and_si256(r, low), 16));
}

// A pixel's HSL components, whole numbers in 32-bit lanes.
struct Hsl8 {
  __m256i h, l, s;
};

inline __m256i Select(__mmask8 condition, __m256i yes, __m256i no) {
  return _mm256_mask_blend_epi32(condition, no, yes);
}

// HslToRgb, packed as bytes. A channel at hue position h takes the rising ramp
// below 42.5, t2 below 127.5, the falling ramp below 170 and t1 above. The three
// positions of a whole-number hue lie 85 apart on a turn of 255, so at most one of
// them is on a ramp: the ramp is computed once, from that channel's numerator (h
// rising, 170 - h falling), with the scalar form's operations, and given to that
// channel alone. Positions, comparisons and the numerators that are products or
// sums of whole numbers are integers here, exact as in double.
inline __m256i FromHsl(const Hsl8& hsl) {
  const __m512d full = _mm512_set1_pd(255.0);
  const __m512d light = Wide(hsl.l);
  const __mmask8 dark = _mm256_cmplt_epi32_mask(hsl.l, i32(128));
  // The branch's numerator and divisor are chosen first: one division per lane,
  // the one the scalar branch makes.
  const __m512d darkNumerator = Wide(_mm256_mullo_epi32(_mm256_add_epi32(hsl.s, i32(255)), hsl.l));
  const __m512d lightNumerator =
      _mm512_sub_pd(Wide(_mm256_add_epi32(hsl.s, hsl.l)),
                    _mm512_div_pd(Wide(_mm256_mullo_epi32(hsl.s, hsl.l)), full));
  const __m512d t2 =
      _mm512_div_pd(Pick(dark, darkNumerator, lightNumerator), Pick(dark, k(65025.0), full));
  const __m512d t1 = _mm512_sub_pd(_mm512_div_pd(light, k(127.5)), t2);

  // The channels' hue positions made 0..255 as the scalar form does: with the
  // hue itself in 0..255, only h + 85 can pass 255 and only h - 85 fall below 0.
  const __m256i up = _mm256_add_epi32(hsl.h, i32(85)), down = _mm256_sub_epi32(hsl.h, i32(85));
  const __m256i at[3] = {
      _mm256_mask_sub_epi32(up, _mm256_cmpgt_epi32_mask(up, i32(255)), up, i32(255)), hsl.h,
      _mm256_mask_add_epi32(down, _mm256_cmplt_epi32_mask(down, _mm256_setzero_si256()), down,
                            i32(255))};
  __mmask8 flat[3], ramp[3];
  __m256i numerator = _mm256_setzero_si256();
  for (int c = 0; c < 3; ++c) {
    const __mmask8 rising = _mm256_cmplt_epi32_mask(at[c], i32(43));  // h < 42.5
    flat[c] = _mm256_cmplt_epi32_mask(at[c], i32(128));               // h < 127.5
    const __mmask8 falling = _mm256_cmplt_epi32_mask(at[c], i32(170));
    ramp[c] = rising | (falling & static_cast<__mmask8>(~flat[c]));
    numerator =
        Select(ramp[c], Select(rising, at[c], _mm256_sub_epi32(i32(170), at[c])), numerator);
  }
  const __m512d position = _mm512_div_pd(Wide(numerator), k(42.5));
  const __m256i ramped = _mm512_cvttpd_epi32(
      _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(t2, t1), position), t1), full));
  const __m256i high = _mm512_cvttpd_epi32(_mm512_mul_pd(t2, full));
  const __m256i lowest = _mm512_cvttpd_epi32(_mm512_mul_pd(t1, full));
  __m256i rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = Select(ramp[c], ramped, Select(flat[c], high, lowest));
  const __mmask8 grey = _mm256_cmpeq_epi32_mask(hsl.s, _mm256_setzero_si256());
  const __m256i l = hsl.l;
  return _mm256_mask_blend_epi32(grey, PackRgb(rgb[0], rgb[1], rgb[2]), PackRgb(l, l, l));
}

// Which pixel gives hue and lightness: the mode's choice of HslToRgb's inputs.
enum class HslMix { kHue, kSaturation, kColor };

// The HSL modes sixteen pixels at a time in integer and single-precision lanes.
// Every value the floating-point forms truncate is a quotient of whole numbers:
//   saturation  255 d / (max + min), or 255 d / (511 - max - min);
//   hue         42.5 (n + 2 k d) / d, where n / d is the sector's quotient and
//               2 k its offset, plus 255 where that is negative;
//   t2 * 255    A / 255, with A = (s + 255) l below lightness 128 and
//               255 (s + l) - s l above;
//   t1 * 255    B / 255, with B = 510 l - A;
//   a ramp      (2 m (A - B) + 85 B) / 21675, m its numerator (h or 170 - h).
// Where such a quotient is not whole it lies at least 1 / 21675 from the next
// whole number, far more than the floating-point forms' rounding errors, so
// their truncation is the integer quotient. Where it is whole, their rounding
// may land just below it and truncate to one less. A whole hue is made one less
// where LowHues says so, which makes the hue, lightness and saturation exact;
// the pixels with a whole ramp, or a whole t2 and t1 at a lightness where
// HslToRgb may round them low (LowFlatLights), the "whole" lanes, have their
// HslToRgb made again by FromHsl, which makes the floating-point operations
// themselves.
// Saturation needs neither: the scalar form divides once, and a whole quotient
// is exact.

inline __m512i i32x16(int32_t x) {
  return _mm512_set1_epi32(x);
}
inline __m512 f32x16(float x) {
  return _mm512_set1_ps(x);
}
inline __m512 Floats(__m512i x) {
  return _mm512_cvtepi32_ps(x);
}
// The numbers divided below are whole, below 2^24 and so exact in single
// precision, and so are their quotients' numerators and divisors; the rounded
// quotient is within 2^-17 of the true one (all are below 256). So it truncates
// to the integer quotient, and it is itself a whole number exactly where the
// true quotient is.
inline __mmask16 Whole(__m512 quotient) {
  return _mm512_cmp_ps_mask(quotient, _mm512_roundscale_ps(quotient, _MM_FROUND_TO_ZERO),
                            _CMP_EQ_OQ);
}
inline __m512i Times255(__m512i x) {
  return _mm512_sub_epi32(_mm512_slli_epi32(x, 8), x);
}
// x / 255 for 0 <= x <= 65535.
inline __m512i Div255x16(__m512i x) {
  return _mm512_srli_epi32(_mm512_mulhi_epu16(x, i32x16(0x8081)), 7);
}

// Sixteen pixels of `bpp` bytes (3 or 4) as 32-bit lanes, blue in the low byte,
// and back.
struct ByteIndex {
  alignas(64) uint8_t at[64];
};
constexpr ByteIndex WidenIndex() {
  ByteIndex index{};
  for (int k = 0; k < 16; ++k) {
    for (int c = 0; c < 3; ++c) index.at[4 * k + c] = static_cast<uint8_t>(3 * k + c);
    index.at[4 * k + 3] = 63;  // past the 48 bytes loaded: zero
  }
  return index;
}
constexpr ByteIndex NarrowIndex() {
  ByteIndex index{};
  for (int k = 0; k < 16; ++k) {
    for (int c = 0; c < 3; ++c) index.at[3 * k + c] = static_cast<uint8_t>(4 * k + c);
  }
  return index;
}
inline constexpr ByteIndex kWiden16 = WidenIndex();
inline constexpr ByteIndex kNarrow16 = NarrowIndex();
constexpr __mmask64 kBytes48 = 0xFFFFFFFFFFFFull;

inline __m512i LoadPixels16(const uint8_t* p, int32_t bpp) {
  if (bpp == 4) return _mm512_loadu_si512(p);
  return _mm512_permutexvar_epi8(_mm512_load_si512(kWiden16.at),
                                 _mm512_maskz_loadu_epi8(kBytes48, p));
}
inline void StorePixels16(uint8_t* p, int32_t bpp, __m512i v) {
  if (bpp == 4) {
    _mm512_storeu_si512(p, v);
    return;
  }
  _mm512_mask_storeu_epi8(p, kBytes48, _mm512_permutexvar_epi8(_mm512_load_si512(kNarrow16.at), v));
}

// HSL components as whole numbers.
struct Hsl16 {
  __m512i h, l, s;
};

// For a byte shuffle: x for the first 32-bit lane of each 16 bytes, and x with
// 4, 8 and 12 added to each byte for the others (bytes of 0x80 and up stay so).
inline __m512i InLanes(uint32_t x) {
  return _mm512_add_epi32(i32x16(static_cast<int32_t>(x)),
                          _mm512_setr_epi32(0, 0x04040404, 0x08080808, 0x0C0C0C0C, 0, 0x04040404,
                                            0x08080808, 0x0C0C0C0C, 0, 0x04040404, 0x08080808,
                                            0x0C0C0C0C, 0, 0x04040404, 0x08080808, 0x0C0C0C0C));
}

// Of `lanes`, those whose bit x (0..255) in a table of 256 bits is set (bit
// x % 8 of byte x / 8, the bytes loaded in a register).
inline __mmask16 TableBit(__mmask16 lanes, __m512i table, __m512i x) {
  const __m512i bytes = _mm512_permutexvar_epi8(_mm512_srli_epi32(x, 3), table);
  return _mm512_mask_test_epi32_mask(
      lanes, _mm512_srlv_epi32(bytes, _mm512_and_si512(x, i32x16(7))), i32x16(1));
}

// RgbToHsl on sixteen pixels; kHue and kSaturation leave out the parts a mode
// does not use. lowHues holds LowHues(): a whole hue is made one less where
// RgbToHsl makes it so.
template <bool kHue, bool kSaturation>
inline Hsl16 ToHsl16(__m512i pixels, __m512i lowHues) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i r = _mm512_shuffle_epi8(pixels, InLanes(0x80808002));
  const __m512i g = _mm512_shuffle_epi8(pixels, InLanes(0x80808001));
  const __m512i b = _mm512_and_si512(pixels, i32x16(0xFF));
  const __m512i mx = _mm512_max_epi32(_mm512_max_epi32(r, g), b);
  const __m512i mn = _mm512_min_epi32(_mm512_min_epi32(r, g), b);
  const __m512i sum = _mm512_add_epi32(mx, mn), d = _mm512_sub_epi32(mx, mn);
  const __mmask16 colour = _mm512_test_epi32_mask(d, d);
  Hsl16 out{zero, _mm512_srli_epi32(sum, 1), zero};
  if (kSaturation) {
    const __mmask16 dark = _mm512_cmplt_epi32_mask(sum, i32x16(256));
    const __m512i divisor = _mm512_mask_blend_epi32(dark, _mm512_sub_epi32(i32x16(511), sum), sum);
    const __m512 quotient =
        _mm512_div_ps(_mm512_mul_ps(Floats(d), f32x16(255.0f)), Floats(divisor));
    out.s = _mm512_maskz_cvttps_epi32(colour, quotient);
  }
  if (kHue) {
    const __mmask16 redTop = _mm512_cmpeq_epi32_mask(r, mx);
    const __mmask16 greenTop = _mm512_mask_cmpeq_epi32_mask(static_cast<__mmask16>(~redTop), g, mx);
    __m512i numerator = _mm512_sub_epi32(r, g);
    numerator = _mm512_mask_sub_epi32(numerator, greenTop, b, r);
    numerator = _mm512_mask_sub_epi32(numerator, redTop, g, b);
    // The sector's offset times d: 4 d for blue, 2 d for green, 0 for red.
    const __m512i twice = _mm512_add_epi32(d, d);
    const __m512i offset = _mm512_maskz_mov_epi32(
        static_cast<__mmask16>(~redTop),
        _mm512_mask_mov_epi32(_mm512_add_epi32(twice, twice), greenTop, twice));
    const __m512i turn = _mm512_add_epi32(numerator, offset);
    __m512 h = _mm512_div_ps(_mm512_mul_ps(Floats(turn), f32x16(42.5f)), Floats(d));
    // Below zero only in the red sector.
    h = _mm512_mask_add_ps(h, _mm512_movepi32_mask(turn), h, f32x16(255.0f));
    out.h = _mm512_maskz_cvttps_epi32(colour, h);
    // Grey lanes have no whole h (0 / 0), and LowHues leaves the hues of sector
    // quotient 0 as they are.
    out.h = _mm512_mask_sub_epi32(out.h, TableBit(Whole(h), lowHues, out.h), out.h, i32x16(1));
  }
  return out;
}

// HslToRgb on sixteen pixels, packed as bytes; `whole` gets the lanes whose
// result the floating-point form may make one less: a whole ramp, or a whole t2
// and t1 at a lightness that lowLights (LowFlatLights) names. With h below 255, the hue
// positions h + 85, h and h - 85 put one channel on t2 (high), one on t1
// (lowest) and one on a ramp with numerator m = t or 85 - t, t = h mod 85;
// which channel is which depends on h / 85 and on whether t is below 43. A ramp
// with m = 0 is t1, as the floating-point form computes it too; at s = 0 all
// three are l.
inline __m512i FromHsl16(const Hsl16& hsl, __m512i lowLights, __mmask16* whole) {
  const __m512i l = hsl.l, s = hsl.s, h = hsl.h;
  const __mmask16 dark = _mm512_cmplt_epi32_mask(l, i32x16(128));
  const __m512i product = _mm512_mullo_epi32(s, l);
  const __m512i l255 = Times255(l);
  __m512i a = _mm512_sub_epi32(_mm512_add_epi32(l255, Times255(s)), product);
  a = _mm512_mask_add_epi32(a, dark, l255, product);
  const __m512i b = _mm512_sub_epi32(_mm512_add_epi32(l255, l255), a);
  const __m512i high = Div255x16(a), lowest = Div255x16(b);
  // Where A is a multiple of 255, so is B (A + B is); both are 0 at l = 0.
  const __mmask16 flatWhole = _mm512_mask_cmpeq_epi32_mask(
      TableBit(_mm512_test_epi32_mask(l, l), lowLights, l), Times255(high), a);

  // k = h / 85 (h * 772 / 65536 for h below 255) and t = h - 85 k.
  const __m512i k = _mm512_mulhi_epu16(h, i32x16(772));
  const __m512i t = _mm512_sub_epi32(
      h, _mm512_permutexvar_epi32(
             k, _mm512_setr_epi32(0, 85, 170, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)));
  const __mmask16 rising = _mm512_cmplt_epi32_mask(t, i32x16(43));
  const __m512i m = _mm512_mask_sub_epi32(t, static_cast<__mmask16>(~rising), i32x16(85), t);
  // Where each of t2 (byte 0), t1 (byte 1) and the ramp (byte 2) goes, by 2 k
  // plus rising: with k = 0, 1, 2, t1 goes to blue, red, green; the ramp and t2
  // to (red, green), (green, blue), (blue, red), the other way round when
  // rising.
  const __m512i order = _mm512_permutexvar_epi32(
      _mm512_mask_add_epi32(_mm512_add_epi32(k, k), rising, _mm512_add_epi32(k, k), i32x16(1)),
      _mm512_setr_epi32(0x80020001, 0x80000201, 0x80010200, 0x80010002, 0x80000102, 0x80020100, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m512 rampNumerator =
      _mm512_fmadd_ps(Floats(_mm512_add_epi32(m, m)), Floats(_mm512_sub_epi32(a, b)),
                      _mm512_mul_ps(Floats(b), f32x16(85.0f)));
  const __m512 ramp = _mm512_div_ps(rampNumerator, f32x16(21675.0f));
  *whole = _mm512_test_epi32_mask(s, s) & (flatWhole | Whole(ramp));
  const __m512i values = _mm512_ternarylogic_epi32(
      high, _mm512_slli_epi32(lowest, 8), _mm512_slli_epi32(_mm512_cvttps_epi32(ramp), 16), 0xFE);
  return _mm512_shuffle_epi8(values, _mm512_add_epi32(order, InLanes(0)));
}

// HslToRgb's inputs in each mode.
template <HslMix kMix>
inline __attribute__((always_inline)) Hsl16 MixHsl16(__m512i source, __m512i fill,
                                                     __m512i lowHues) {
  if (kMix == HslMix::kHue) {
    const Hsl16 a = ToHsl16<false, true>(source, lowHues), b = ToHsl16<true, false>(fill, lowHues);
    return {b.h, a.l, a.s};
  }
  if (kMix == HslMix::kSaturation) {
    const Hsl16 a = ToHsl16<true, true>(source, lowHues), b = ToHsl16<false, false>(fill, lowHues);
    return {a.h, b.l, a.s};
  }
  const Hsl16 a = ToHsl16<false, true>(source, lowHues), b = ToHsl16<true, false>(fill, lowHues);
  return {b.h, b.l, a.s};
}

// The pixels of a row that HslSpan16 sets aside: their places, and their exact
// HSL components packed as h | l << 8 | s << 16.
struct SetAside {
  static constexpr int32_t kCapacity = 128;
  int32_t at[kCapacity];
  uint32_t hsl[kCapacity];
  int32_t count = 0;
};

// Blends the pixels set aside, FromHsl on their exact HSL components, and
// writes bytes 0..2 of each.
void FinishSetAside(SetAside& aside, uint8_t* output, int32_t bpp) {
  // Eight pixels a time, the last one repeated to fill the eight: loops of a
  // fixed length, as how many pixels are set aside varies at random.
  for (int32_t i = 0; i < aside.count; i += 8) {
    const int32_t last = aside.count - 1;
    size_t at[8];
    alignas(32) uint32_t packed[8], blended[8];
    for (int32_t k = 0; k < 8; ++k) {
      const int32_t n = std::min(i + k, last);
      at[k] = static_cast<size_t>(aside.at[n]) * static_cast<size_t>(bpp);
      packed[k] = aside.hsl[n];
    }
    const __m256i hsl = _mm256_load_si256(reinterpret_cast<const __m256i*>(packed));
    const __m256i low = i32(0xFF);
    _mm256_store_si256(reinterpret_cast<__m256i*>(blended),
                       FromHsl({_mm256_and_si256(hsl, low),
                                _mm256_and_si256(_mm256_srli_epi32(hsl, 8), low),
                                _mm256_srli_epi32(hsl, 16)}));
    for (int32_t k = 0; k < 8; ++k) {
      for (int c = 0; c < 3; ++c) output[at[k] + c] = static_cast<uint8_t>(blended[k] >> (8 * c));
    }
  }
  aside.count = 0;
}

// Function is the mode's BlendFunction. Sixteen pixels at a time in integer
// lanes; the whole lanes are noted without a branch (which lanes are whole is
// close to random) and those pixels blended again after a run by
// FinishSetAside; the last pixels by Function.
template <BlendFunction Function, HslMix kMix>
void HslSpan16(const uint8_t* source, const uint8_t* fill, uint8_t* output, int32_t pixels,
               int32_t bytesPerPixel) {
  int32_t i = 0;
  if (bytesPerPixel == 3 || bytesPerPixel == 4) {
    const int32_t bpp = bytesPerPixel;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i lowHues = _mm512_load_si512(LowHues().bits);
    const __m512i lowLights = _mm512_load_si512(LowFlatLights().bits);
    SetAside aside;
    for (; i + 16 <= pixels; i += 16) {
      const size_t at = static_cast<size_t>(i) * static_cast<size_t>(bpp);
      const Hsl16 hsl =
          MixHsl16<kMix>(LoadPixels16(source + at, bpp), LoadPixels16(fill + at, bpp), lowHues);
      __mmask16 whole;
      StorePixels16(output + at, bpp, FromHsl16(hsl, lowLights, &whole));
      // Compressed in a register and stored whole: a compressing store to memory
      // is many times slower on some processors.
      const __m512i packed = _mm512_ternarylogic_epi32(hsl.h, _mm512_slli_epi32(hsl.l, 8),
                                                       _mm512_slli_epi32(hsl.s, 16), 0xFE);
      _mm512_storeu_si512(aside.at + aside.count,
                          _mm512_maskz_compress_epi32(whole, _mm512_add_epi32(lanes, i32x16(i))));
      _mm512_storeu_si512(aside.hsl + aside.count, _mm512_maskz_compress_epi32(whole, packed));
      aside.count += __builtin_popcount(whole);
      if (aside.count > SetAside::kCapacity - 16) FinishSetAside(aside, output, bpp);
    }
    FinishSetAside(aside, output, bpp);
  }
  PixelsFrom<Function>(source, fill, output, pixels, bytesPerPixel, i);
}

inline __m256i LimitToByte8(__m512d x) {
  return _mm512_cvttpd_epi32(
      _mm512_min_pd(_mm512_max_pd(x, _mm512_setzero_pd()), _mm512_set1_pd(255.0)));
}

inline __attribute__((always_inline)) __m256i Luminosity8(__m256i source, __m256i fill) {
  const Lanes8 s = Channels(source), f = Channels(fill);
  const __m512d y = Truncated(
      _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(k(0.587), f.g), _mm512_mul_pd(k(0.299), f.r)),
                    _mm512_mul_pd(k(0.114), f.b)));
  const __m512d v = Truncated(
      _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(k(0.615), s.r), _mm512_mul_pd(k(0.515), s.g)),
                    _mm512_mul_pd(k(0.1), s.b)));
  const __m512d u = Truncated(
      _mm512_sub_pd(_mm512_mul_pd(k(0.436), s.b),
                    _mm512_add_pd(_mm512_mul_pd(k(0.289), s.g), _mm512_mul_pd(k(0.14), s.r))));
  const __m256i red = LimitToByte8(_mm512_add_pd(y, _mm512_mul_pd(k(1.14), v)));
  const __m256i green = LimitToByte8(
      _mm512_sub_pd(_mm512_sub_pd(y, _mm512_mul_pd(k(0.395), u)), _mm512_mul_pd(k(0.581), v)));
  const __m256i blue = LimitToByte8(_mm512_add_pd(y, _mm512_mul_pd(k(2.032), u)));
  return PackRgb(red, green, blue);
}

// The first pixels of a run, eight at a time; returns how many were done.
template <__m256i (*Mode8)(__m256i, __m256i)>
int32_t PixelRun8(const uint8_t* source, const uint8_t* fill, uint8_t* output, int32_t pixels,
                  int32_t bpp) {
  int32_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const size_t at = static_cast<size_t>(i) * static_cast<size_t>(bpp);
    StorePixels8(output + at, bpp,
                 Mode8(LoadPixels8(source + at, bpp), LoadPixels8(fill + at, bpp)));
  }
  return i;
}

// Function is the mode's BlendFunction, Mode8 its form on eight pixels.
template <BlendFunction Function, __m256i (*Mode8)(__m256i, __m256i)>
void PixelSpan8(const uint8_t* source, const uint8_t* fill, uint8_t* output, int32_t pixels,
                int32_t bytesPerPixel) {
  int32_t i = 0;
  if (bytesPerPixel == 3 || bytesPerPixel == 4) {
    i = PixelRun8<Mode8>(source, fill, output, pixels, bytesPerPixel);
  }
  PixelsFrom<Function>(source, fill, output, pixels, bytesPerPixel, i);
}

}  // namespace avx512_pixels
PICTURES_END_TARGET

constexpr BlendSpans kSse2Spans =
    sse2::SpansWith(PixelSpan<BlendHue>, PixelSpan<BlendSaturation>, PixelSpan<BlendColor>,
                    PixelSpan<BlendLuminosity>);

constexpr BlendSpans kAvx512Spans =
    avx512::SpansWith(avx512_pixels::HslSpan16<BlendHue, avx512_pixels::HslMix::kHue>,
                      avx512_pixels::HslSpan16<BlendSaturation, avx512_pixels::HslMix::kSaturation>,
                      avx512_pixels::HslSpan16<BlendColor, avx512_pixels::HslMix::kColor>,
                      avx512_pixels::PixelSpan8<BlendLuminosity, avx512_pixels::Luminosity8>);

}  // namespace

const BlendFunction kBlendFunctions[kBlendTableSize] = {
    BlendMultiply,   BlendScreen,     BlendOverlay,    BlendDarken,      BlendLighten,
    BlendColorDodge, BlendColorBurn,  BlendSoftLight,  BlendHardLight,   BlendDifference,
    BlendExclusion,  BlendHue,        BlendSaturation, BlendColor,       BlendLuminosity,
    BlendPinLight,   BlendSharpLight, BlendVividLight, BlendLinearLight, BlendPowerLight,
    BlendLinearBurn, BlendAddition,   BlendAddition};

// SSSE3 and AVX2 have no forms of their own.
constinit const pictures::KernelTable<BlendSpans> kBlendSpans(kSse2Spans, kSse2Spans, kSse2Spans,
                                                              kAvx512Spans);

}  // namespace lumatone
