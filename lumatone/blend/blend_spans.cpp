// The per-channel modes as loops over the bytes of a run of pixels, written so
// that the compiler can vectorise them: no calls, no early returns, divisions by
// 255 and 127 as multiply-and-shift, and divisions by a variable in single
// precision. Each form equals the plain formula for every (source, fill) byte
// pair; the tests check all 65,536 of them. The whole-pixel modes run their
// BlendFunction pixel by pixel.
#include "lumatone/blend/blend_spans.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pictures/cpu_levels.h"

#if PICTURES_X86 && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LUMATONE_BLEND_AVX512 1
#if !defined(__clang__)
// GCC 12 reports the intrinsics' own undefined start values as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#else
#define LUMATONE_BLEND_AVX512 0
#endif

namespace lumatone {

using pictures::CpuLevel;
using pictures::CpuLevelOf;

// The vector forms of the per-channel modes, once per instruction set.
#if defined(__SSE2__)
namespace sse2_lanes {
#define LANES_WIDTH 16
#include "lumatone/blend/blend_lanes.inc"
#undef LANES_WIDTH
}  // namespace sse2_lanes
#endif

#if LUMATONE_BLEND_AVX512
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif
namespace avx512_lanes {
#define LANES_WIDTH 64
#include "lumatone/blend/blend_lanes.inc"
#undef LANES_WIDTH
}  // namespace avx512_lanes
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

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
#if defined(__SSE2__)
// DivAtMost255 on eight 16-bit lanes: the same single-precision division.
inline __m128i DivAtMost255x8(__m128i n, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 limit = _mm_set1_ps(255.0f);
  const __m128i low =
      _mm_cvttps_epi32(_mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(n, zero)),
                                             _mm_cvtepi32_ps(_mm_unpacklo_epi16(d, zero))),
                                  limit));
  const __m128i high =
      _mm_cvttps_epi32(_mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(n, zero)),
                                             _mm_cvtepi32_ps(_mm_unpackhi_epi16(d, zero))),
                                  limit));
  return _mm_packs_epi32(low, high);
}
// x where x is not 0, else `instead`.
inline __m128i NonZero(__m128i x, __m128i instead) {
  return _mm_or_si128(x, _mm_and_si128(_mm_cmpeq_epi16(x, _mm_setzero_si128()), instead));
}
inline __m128i Select(__m128i condition, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(condition, yes), _mm_andnot_si128(condition, no));
}
#endif

// The division modes also have an Apply8 over eight 16-bit lanes, for SSE2: the
// compiler's own vector form of their selects and conversions is several times
// slower.
struct ColorDodge {
#if defined(__SSE2__)
  static __m128i Apply8(__m128i a, __m128i b) {
    const __m128i full = _mm_set1_epi16(255);
    const __m128i q =
        DivAtMost255x8(_mm_slli_epi16(a, 8), NonZero(_mm_sub_epi16(full, b), _mm_set1_epi16(1)));
    return _mm_or_si128(q, _mm_and_si128(_mm_cmpeq_epi16(b, full), full));
  }
#endif
  static uint32_t Apply(uint32_t a, uint32_t b) {
    const int32_t q = DivAtMost255(static_cast<int32_t>(a * 256), std::max(255 - int32_t(b), 1));
    return b == 255 ? 255 : static_cast<uint32_t>(q);
  }
};
struct ColorBurn {
#if defined(__SSE2__)
  static __m128i Apply8(__m128i a, __m128i b) {
    const __m128i full = _mm_set1_epi16(255);
    const __m128i q =
        DivAtMost255x8(_mm_slli_epi16(_mm_sub_epi16(full, a), 8), NonZero(b, _mm_set1_epi16(1)));
    return _mm_andnot_si128(_mm_cmpeq_epi16(b, _mm_setzero_si128()), _mm_sub_epi16(full, q));
  }
#endif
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
#if defined(__SSE2__)
  static __m128i Apply8(__m128i a, __m128i b) {
    const __m128i full = _mm_set1_epi16(255);
    const __m128i low = _mm_cmplt_epi16(a, _mm_set1_epi16(128));
    const __m128i numerator = _mm_slli_epi16(Select(low, _mm_sub_epi16(full, b), b), 8);
    // 2a below 128 (1 for a = 0), 2 * (255 - a) above (2 for a = 255).
    const __m128i denominator = NonZero(_mm_slli_epi16(Select(low, a, _mm_sub_epi16(full, a)), 1),
                                        Select(low, _mm_set1_epi16(1), _mm_set1_epi16(2)));
    const __m128i q = DivAtMost255x8(numerator, denominator);
    const __m128i out = Select(low, _mm_sub_epi16(full, q), q);
    return Select(_mm_cmpeq_epi16(a, _mm_setzero_si128()), _mm_set1_epi16(127), out);
  }
#endif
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

// Every byte of the run, the bytes after 0..2 of each pixel included: one flat
// loop vectorises where a loop over three of four bytes would not.
template <class Mode>
void ChannelSpan(const uint8_t* __restrict source, const uint8_t* __restrict fill,
                 uint8_t* __restrict output, int32_t pixels, int32_t bytesPerPixel) {
  const size_t count = static_cast<size_t>(pixels) * static_cast<size_t>(bytesPerPixel);
  for (size_t k = 0; k < count; ++k) {
    output[k] = static_cast<uint8_t>(Mode::Apply(source[k], fill[k]));
  }
}

// ChannelSpan for the modes with an Apply8: sixteen bytes at a time.
template <class Mode>
void DivisionSpan(const uint8_t* __restrict source, const uint8_t* __restrict fill,
                  uint8_t* __restrict output, int32_t pixels, int32_t bytesPerPixel) {
  const size_t count = static_cast<size_t>(pixels) * static_cast<size_t>(bytesPerPixel);
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= count; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fill + k));
    const __m128i low = Mode::Apply8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i high = Mode::Apply8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + k), _mm_packus_epi16(low, high));
  }
#endif
  for (; k < count; ++k) output[k] = static_cast<uint8_t>(Mode::Apply(source[k], fill[k]));
}

// A per-channel mode's row form from its vector forms: the widest the
// processor has over whole vectors, then the scalar form for the last bytes.
#if LUMATONE_BLEND_AVX512
#define LUMATONE_WIDE_RUN(Form, Kind)                                             \
  if (CpuLevelOf() >= CpuLevel::kAvx512) {                                        \
    k = avx512_lanes::Kind##Run<avx512_lanes::Form>(source, fill, output, count); \
  } else
#else
#define LUMATONE_WIDE_RUN(Form, Kind)
#endif
#if defined(__SSE2__)
#define LUMATONE_SSE2_RUN(Form, Kind) \
  k = sse2_lanes::Kind##Run<sse2_lanes::Form>(source, fill, output, count);
#else
#define LUMATONE_SSE2_RUN(Form, Kind)
#endif
#define LUMATONE_LANE_SPAN(Name, Scalar, Form, Kind)                                            \
  void Name(const uint8_t* __restrict source, const uint8_t* __restrict fill,                   \
            uint8_t* __restrict output, int32_t pixels, int32_t bytesPerPixel) {                \
    const size_t count = static_cast<size_t>(pixels) * static_cast<size_t>(bytesPerPixel);      \
    size_t k = 0;                                                                               \
    LUMATONE_WIDE_RUN(Form, Kind) {                                                             \
      LUMATONE_SSE2_RUN(Form, Kind)                                                             \
    }                                                                                           \
    for (; k < count; ++k) output[k] = static_cast<uint8_t>(Scalar::Apply(source[k], fill[k])); \
  }

LUMATONE_LANE_SPAN(MultiplySpan, Multiply, MultiplyLanes, Lanes)
LUMATONE_LANE_SPAN(ScreenSpan, Screen, ScreenLanes, Lanes)
LUMATONE_LANE_SPAN(OverlaySpan, OverlayOrHardLight<false>, OverlayLanes, Lanes)
LUMATONE_LANE_SPAN(HardLightSpan, OverlayOrHardLight<true>, HardLightLanes, Lanes)
LUMATONE_LANE_SPAN(SoftLightSpan, SoftLight, SoftLightLanes, Lanes)
LUMATONE_LANE_SPAN(ExclusionSpan, Exclusion, ExclusionLanes, Lanes)
LUMATONE_LANE_SPAN(PinLightSpan, PinLight, PinLightLanes, Lanes)
LUMATONE_LANE_SPAN(SharpLightSpan, SharpLight, SharpLightLanes, Lanes)
LUMATONE_LANE_SPAN(LinearLightSpan, LinearLight, LinearLightLanes, Lanes)
LUMATONE_LANE_SPAN(PowerLightSpan, PowerLight, PowerLightLanes, Lanes)
LUMATONE_LANE_SPAN(ColorDodgeSpan, ColorDodge, ColorDodgeLanes, Lanes)
LUMATONE_LANE_SPAN(ColorBurnSpan, ColorBurn, ColorBurnLanes, Lanes)
LUMATONE_LANE_SPAN(VividLightSpan, VividLight, VividLightLanes, Lanes)
LUMATONE_LANE_SPAN(DarkenSpan, Darken, DarkenBytes, Bytes)
LUMATONE_LANE_SPAN(LightenSpan, Lighten, LightenBytes, Bytes)
LUMATONE_LANE_SPAN(DifferenceSpan, Difference, DifferenceBytes, Bytes)
LUMATONE_LANE_SPAN(LinearBurnSpan, LinearBurn, LinearBurnBytes, Bytes)
LUMATONE_LANE_SPAN(AdditionSpan, Addition, AdditionBytes, Bytes)

#if LUMATONE_BLEND_AVX512
// The whole-pixel modes eight pixels at a time: the same operations as the
// scalar functions, in the same order, in double lanes where they round and in
// integer lanes where every value is a whole number; each branch computed and
// chosen by lane (a branch that a lane does not take may divide by zero; its
// result is dropped).
#define LUMATONE_PIXEL_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

struct Lanes8 {
  __m512d r, g, b;
};
LUMATONE_PIXEL_TARGET inline __m512d Pick(__mmask8 condition, __m512d yes, __m512d no) {
  return _mm512_mask_blend_pd(condition, no, yes);
}
LUMATONE_PIXEL_TARGET inline __m512d k(double x) {
  return _mm512_set1_pd(x);
}

// Toward zero, as a conversion to a 32-bit integer and back gives for these
// values (all well inside its range).
LUMATONE_PIXEL_TARGET inline __m512d Truncated(__m512d x) {
  return _mm512_roundscale_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Eight pixels of `bpp` bytes as 32-bit lanes, blue in the low byte, and back.
LUMATONE_PIXEL_TARGET inline __m256i LoadPixels8(const uint8_t* p, int32_t bpp) {
  if (bpp == 4) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i widen =
      _mm256_setr_epi8(0, 1, 2, 31, 3, 4, 5, 31, 6, 7, 8, 31, 9, 10, 11, 31, 12, 13, 14, 31, 15, 16,
                       17, 31, 18, 19, 20, 31, 21, 22, 23, 31);
  return _mm256_permutexvar_epi8(widen, _mm256_maskz_loadu_epi8(0xFFFFFF, p));
}
LUMATONE_PIXEL_TARGET inline void StorePixels8(uint8_t* p, int32_t bpp, __m256i v) {
  if (bpp == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    return;
  }
  const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20,
                                          21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0);
  _mm256_mask_storeu_epi8(p, 0xFFFFFF, _mm256_permutexvar_epi8(narrow, v));
}
LUMATONE_PIXEL_TARGET inline __m512d Wide(__m256i whole) {
  return _mm512_cvtepi32_pd(whole);
}
LUMATONE_PIXEL_TARGET inline __m256i i32(int32_t x) {
  return _mm256_set1_epi32(x);
}

// Red, green and blue of eight pixels, as 32-bit integer lanes and as doubles.
struct Bytes8 {
  __m256i r, g, b;
};
LUMATONE_PIXEL_TARGET inline Bytes8 ChannelBytes(__m256i v) {
  const __m256i low = i32(0xFF);
  return {_mm256_and_si256(_mm256_srli_epi32(v, 16), low),
          _mm256_and_si256(_mm256_srli_epi32(v, 8), low), _mm256_and_si256(v, low)};
}
LUMATONE_PIXEL_TARGET inline Lanes8 Channels(__m256i v) {
  const Bytes8 c = ChannelBytes(v);
  return {Wide(c.r), Wide(c.g), Wide(c.b)};
}
// The low bytes of three integer lanes as blue, green and red bytes.
LUMATONE_PIXEL_TARGET inline __m256i PackRgb(__m256i r, __m256i g, __m256i b) {
  const __m256i low = i32(0xFF);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(b, low), _mm256_slli_epi32(_mm256_and_si256(g, low), 8)),
      _mm256_slli_epi32(_mm256_and_si256(r, low), 16));
}

// A pixel's HSL components, whole numbers in 32-bit lanes.
struct Hsl8 {
  __m256i h, l, s;
};

LUMATONE_PIXEL_TARGET inline __m256i Select(__mmask8 condition, __m256i yes, __m256i no) {
  return _mm256_mask_blend_epi32(condition, no, yes);
}

// RgbToHsl; kHue and kSaturation leave out the parts a mode does not use. The
// steps whose double values are whole numbers (maximum, minimum, their sum and
// difference, the halved sum truncated, the comparisons) are done on the integers,
// which gives the same values; the rest in double lanes as the scalar form does.
template <bool kHue, bool kSaturation>
LUMATONE_PIXEL_TARGET inline Hsl8 ToHsl(__m256i pixels) {
  const __m256i zero = _mm256_setzero_si256();
  const auto [r, g, b] = ChannelBytes(pixels);
  const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
  const __m256i mn = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
  const __m256i sum = _mm256_add_epi32(mx, mn), d = _mm256_sub_epi32(mx, mn);
  const __mmask8 grey = _mm256_cmpeq_epi32_mask(d, zero);
  Hsl8 out{zero, _mm256_srli_epi32(sum, 1), zero};
  if (kSaturation) {
    // L < 128 exactly when the sum is below 256. d 255 and its divisor are whole
    // numbers, at most 65,025 and 510, so both are exact in single precision.
    // Truncating their quotient gives the integer quotient in single precision as
    // in double: where it is not whole, it lies at least 1 / 510 below the next
    // whole number, more than half a unit in the last place of either. One
    // single-precision division costs far less.
    const __mmask8 dark = _mm256_cmplt_epi32_mask(sum, i32(256));
    const __m256i divisor = Select(dark, sum, _mm256_sub_epi32(i32(511), sum));
    const __m256 quotient = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_mullo_epi32(d, i32(255))),
                                          _mm256_cvtepi32_ps(divisor));
    out.s = _mm256_maskz_cvttps_epi32(static_cast<__mmask8>(~grey), quotient);
  }
  if (kHue) {
    const __mmask8 redTop = _mm256_cmpeq_epi32_mask(r, mx);
    const __mmask8 greenTop = _mm256_cmpeq_epi32_mask(g, mx);
    const __m256i numerator =
        Select(redTop, _mm256_sub_epi32(g, b),
               Select(greenTop, _mm256_sub_epi32(b, r), _mm256_sub_epi32(r, g)));
    // The red sector adds 0.0, which leaves the quotient's bits as they are.
    const __m256i sector = Select(redTop, zero, Select(greenTop, i32(2), i32(4)));
    const __m512d quotient = _mm512_div_pd(Wide(numerator), Wide(d));
    __m512d h = _mm512_mul_pd(_mm512_add_pd(quotient, Wide(sector)), _mm512_set1_pd(42.5));
    // The sector is at most 5, so h never passes 255; only the red sector's
    // negative side is taken round.
    const __mmask8 below = _mm512_cmp_pd_mask(h, _mm512_setzero_pd(), _CMP_LT_OQ);
    h = _mm512_mask_add_pd(h, below, h, _mm512_set1_pd(255.0));
    out.h = _mm512_maskz_cvttpd_epi32(static_cast<__mmask8>(~grey), h);
  }
  return out;
}

// HslToRgb, packed as bytes. A channel at hue position h takes the rising ramp
// below 42.5, t2 below 127.5, the falling ramp below 170 and t1 above. The three
// positions of a whole-number hue lie 85 apart on a turn of 255, so at most one of
// them is on a ramp: the ramp is computed once, from that channel's numerator (h
// rising, 170 - h falling), with the scalar form's operations, and given to that
// channel alone. Positions, comparisons and the numerators that are products or
// sums of whole numbers are integers here, exact as in double.
LUMATONE_PIXEL_TARGET inline __m256i FromHsl(const Hsl8& hsl) {
  const __m512d full = _mm512_set1_pd(255.0);
  const __m512d light = Wide(hsl.l);
  const __mmask8 dark = _mm256_cmplt_epi32_mask(hsl.l, i32(128));
  // The branch's numerator and divisor are chosen first: one division per lane,
  // the one the scalar branch makes.
  const __m512d darkNumerator = Wide(_mm256_mullo_epi32(_mm256_add_epi32(hsl.s, i32(255)), hsl.l));
  const __m512d lightNumerator =
      _mm512_sub_pd(Wide(_mm256_add_epi32(hsl.s, hsl.l)),
                    _mm512_div_pd(Wide(_mm256_mullo_epi32(hsl.s, hsl.l)), full));
  const __m512d t2 = _mm512_div_pd(Pick(dark, darkNumerator, lightNumerator),
                                   Pick(dark, k(65025.0), full));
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
    numerator = Select(ramp[c], Select(rising, at[c], _mm256_sub_epi32(i32(170), at[c])), numerator);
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

template <HslMix kMix>
LUMATONE_PIXEL_TARGET inline __attribute__((always_inline)) __m256i HslMode8(__m256i source,
                                                                             __m256i fill) {
  if (kMix == HslMix::kHue) {
    const Hsl8 a = ToHsl<false, true>(source), b = ToHsl<true, false>(fill);
    return FromHsl({b.h, a.l, a.s});
  }
  if (kMix == HslMix::kSaturation) {
    const Hsl8 a = ToHsl<true, true>(source), b = ToHsl<false, false>(fill);
    return FromHsl({a.h, b.l, a.s});
  }
  const Hsl8 a = ToHsl<false, true>(source), b = ToHsl<true, false>(fill);
  return FromHsl({b.h, b.l, a.s});
}

LUMATONE_PIXEL_TARGET inline __m256i LimitToByte8(__m512d x) {
  return _mm512_cvttpd_epi32(
      _mm512_min_pd(_mm512_max_pd(x, _mm512_setzero_pd()), _mm512_set1_pd(255.0)));
}

LUMATONE_PIXEL_TARGET inline __attribute__((always_inline)) __m256i Luminosity8(__m256i source,
                                                                                __m256i fill) {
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
LUMATONE_PIXEL_TARGET int32_t PixelRun8(const uint8_t* source, const uint8_t* fill, uint8_t* output,
                                        int32_t pixels, int32_t bpp) {
  int32_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const size_t at = static_cast<size_t>(i) * static_cast<size_t>(bpp);
    StorePixels8(output + at, bpp,
                 Mode8(LoadPixels8(source + at, bpp), LoadPixels8(fill + at, bpp)));
  }
  return i;
}
#endif

// Function is the mode's BlendFunction, kMode its number.
template <BlendFunction Function, int32_t kMode>
void PixelSpan(const uint8_t* source, const uint8_t* fill, uint8_t* output, int32_t pixels,
               int32_t bytesPerPixel) {
  int32_t i = 0;
#if LUMATONE_BLEND_AVX512
  if (CpuLevelOf() >= CpuLevel::kAvx512 && (bytesPerPixel == 3 || bytesPerPixel == 4)) {
    constexpr auto mode8 = kMode == kModeHue          ? HslMode8<HslMix::kHue>
                           : kMode == kModeSaturation ? HslMode8<HslMix::kSaturation>
                           : kMode == kModeColor      ? HslMode8<HslMix::kColor>
                                                      : Luminosity8;
    i = PixelRun8<mode8>(source, fill, output, pixels, bytesPerPixel);
  }
#endif
  for (; i < pixels; ++i) {
    const size_t at = static_cast<size_t>(i) * static_cast<size_t>(bytesPerPixel);
    Function(source + at, fill + at, output + at);
    // The bytes after 0..2 are given a value too, as the per-channel forms do.
    for (int32_t c = 3; c < bytesPerPixel; ++c) output[at + c] = 0;
  }
}

}  // namespace

// Mode: its BlendFunction, its row form.
const BlendModeEntry kBlendModes[kBlendTableSize] = {
    /* 1 MULTIPLY */ {BlendMultiply, MultiplySpan},
    /* 2 SCREEN */ {BlendScreen, ScreenSpan},
    /* 3 OVERLAY */ {BlendOverlay, OverlaySpan},
    /* 4 DARKEN */ {BlendDarken, DarkenSpan},
    /* 5 LIGHTEN */ {BlendLighten, LightenSpan},
    /* 6 COLOR_DODGE */ {BlendColorDodge, ColorDodgeSpan},
    /* 7 COLOR_BURN */ {BlendColorBurn, ColorBurnSpan},
    /* 8 SOFT_LIGHT */ {BlendSoftLight, SoftLightSpan},
    /* 9 HARD_LIGHT */ {BlendHardLight, HardLightSpan},
    /* 10 DIFFERENCE */ {BlendDifference, DifferenceSpan},
    /* 11 EXCLUSION */ {BlendExclusion, ExclusionSpan},
    /* 12 HUE */ {BlendHue, PixelSpan<BlendHue, kModeHue>},
    /* 13 SATURATION */ {BlendSaturation, PixelSpan<BlendSaturation, kModeSaturation>},
    /* 14 COLOR */ {BlendColor, PixelSpan<BlendColor, kModeColor>},
    /* 15 LUMINOSITY */ {BlendLuminosity, PixelSpan<BlendLuminosity, kModeLuminosity>},
    /* 16 PIN_LIGHT */ {BlendPinLight, PinLightSpan},
    /* 17 SHARP_LIGHT */ {BlendSharpLight, SharpLightSpan},
    /* 18 VIVID_LIGHT */ {BlendVividLight, VividLightSpan},
    /* 19 LINEAR_LIGHT */ {BlendLinearLight, LinearLightSpan},
    /* 20 POWER_LIGHT */ {BlendPowerLight, PowerLightSpan},
    /* 21 LINEAR_BURN */ {BlendLinearBurn, LinearBurnSpan},
    /* 22 LINEAR_DODGE */ {BlendAddition, AdditionSpan},
    /* 23 ADD */ {BlendAddition, AdditionSpan},
};

}  // namespace lumatone
