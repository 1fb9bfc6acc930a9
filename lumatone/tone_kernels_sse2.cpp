// The tone kernels with SSE2, the baseline every build has (no target region):
// whole kernels where SSE2 serves them, loops without SIMD where the formula
// needs more (per-channel tables, double sums), and the mask mixing the masked
// kernels of the narrower levels run on.
#include <emmintrin.h>

#include "lumatone/tone_kernels_levels.h"
#include "pictures/filter_base.h"

namespace lumatone::tone::sse2 {
namespace {

// The included text reads this macro, so it must be defined first; it is dropped again right
// after. The include stands inside the unnamed namespace, which keeps what it defines there local
// to this file, so other files can include the same text without a clash at link time.
#define LANES_WIDTH 16
#include "lumatone/tone_lanes.inc"
#undef LANES_WIDTH

constexpr uint8_t Clamp255(int32_t x) {
  return static_cast<uint8_t>(std::clamp(x, 0, 255));
}

// The plain form of a per-pixel effect, without SIMD; the pixel size is a
// constant of each loop.
template <int32_t kBpp, typename Pixel>
inline void PlainLoop(const Row& row, Pixel pixel) {
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  const int32_t n = row.width;
  for (int32_t x = 0; x < n; ++x, s += kBpp, d += kBpp) {
    // The three results are complete before the first write, so source and destination may be the
    // same row. Byte 3 of a 4-byte pixel is never written and keeps the destination's value.
    uint8_t e[3];
    pixel(s, e);
    d[0] = e[0];
    d[1] = e[1];
    d[2] = e[2];
  }
}
// Turns the row's pixel size into a compile-time constant. Any size other than 4 is walked as 3.
template <typename Pixel>
inline void PlainRowOf(const Row& row, Pixel pixel) {
  if (row.bytesPerPixel == 4)
    PlainLoop<4>(row, pixel);
  else
    PlainLoop<3>(row, pixel);
}

// Pixels are stored blue, green, red. The cast drops the fraction (127.9 gives 127) and nothing
// clamps the sum, so the weight tables themselves must keep it in range: GreyWeightsRow narrows it
// to a byte and SepiaRow uses it as a table index.
inline int32_t GreyOf(const uint8_t* s, const GreyWeights& w) {
  return static_cast<int32_t>(w.red[s[2]] + w.green[s[1]] + w.blue[s[0]]);
}

// Byte patterns of one 16-byte vector for 4-byte pixels, and of three vectors
// (48 bytes, 16 pixels) for 3-byte pixels.
__m128i Pattern4(uint8_t b, uint8_t g, uint8_t r) {
  // Blue lands in the lowest byte, which is first in memory. Byte 3 is 0, so adding or subtracting
  // the pattern leaves the fourth byte alone.
  return _mm_set1_epi32(static_cast<int32_t>(b | (g << 8) | (r << 16)));
}

// The three vectors are not interchangeable: 16 is no multiple of 3, so out[0] starts with blue,
// out[1] with green (byte 16) and out[2] with red (byte 32). Each fits only its own 16 bytes of a
// 48-byte group.
void Pattern3(uint8_t b, uint8_t g, uint8_t r, __m128i out[3]) {
  alignas(16) uint8_t bytes[48];
  for (int i = 0; i < 48; i += 3) {
    bytes[i] = b;
    bytes[i + 1] = g;
    bytes[i + 2] = r;
  }
  for (int k = 0; k < 3; ++k) out[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes) + k);
}

// The colour bytes of result with the destination's own fourth bytes.
inline __m128i KeepFourth(__m128i result, const uint8_t* destination) {
  // The destination is read here, before the caller stores over it. Under a mask it is the scratch
  // run of MaskedRowOf, which therefore has to be initialised.
  const __m128i fourth = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  return _mm_or_si128(_mm_andnot_si128(fourth, result), _mm_and_si128(fourth, Load(destination)));
}

}  // namespace

void LookupRow(const Row& row, const Tables3& t, bool copyFourth) {
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  const uint8_t* b = t.blue;
  const uint8_t* g = t.green;
  const uint8_t* r = t.red;
  if (row.bytesPerPixel == 4) {
    if (copyFourth) {
      for (int32_t x = 0; x < row.width; ++x, s += 4, d += 4) {
        uint32_t v;
        std::memcpy(&v, s, 4);
        // The pixel is read as one word and its top byte passes through: 0x80302010 looks up blue
        // 0x10, green 0x20 and red 0x30 and keeps 0x80. Red is widened to unsigned before its
        // shift.
        const uint32_t out = b[v & 0xFF] | (g[(v >> 8) & 0xFF] << 8) |
                             (static_cast<uint32_t>(r[(v >> 16) & 0xFF]) << 16) | (v & 0xFF000000u);
        std::memcpy(d, &out, 4);
      }
    } else {
      for (int32_t x = 0; x < row.width; ++x, s += 4, d += 4) {
        const uint8_t e0 = b[s[0]], e1 = g[s[1]], e2 = r[s[2]];
        d[0] = e0;
        d[1] = e1;
        d[2] = e2;
      }
    }
    return;
  }
  const int32_t bytes = row.width * 3;
  for (int32_t i = 0; i < bytes; i += 3) {
    const uint8_t e0 = b[s[i]], e1 = g[s[i + 1]], e2 = r[s[i + 2]];
    d[i] = e0;
    d[i + 1] = e1;
    d[i + 2] = e2;
  }
}

void AddRow(const Row& row, const AddValues& add) {
  const int32_t values[3] = {add.blue, add.green, add.red};
  uint8_t up[3], down[3];  // clamp(s + v) = saturate(saturate(s + up) - down)
  for (int c = 0; c < 3; ++c) {
    // At least one of the two is 0 for each channel: 40 gives up 40, down 0, and -300 gives up 0,
    // down 255. Cutting a value to 255 loses nothing, since such a step already saturates any
    // byte.
    up[c] = static_cast<uint8_t>(std::clamp(values[c], 0, 255));
    down[c] = static_cast<uint8_t>(std::clamp(-values[c], 0, 255));
  }
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  int32_t x = 0;
  if (row.bytesPerPixel == 4) {
    const __m128i vu = Pattern4(up[0], up[1], up[2]);
    const __m128i vd = Pattern4(down[0], down[1], down[2]);
    for (; x + 4 <= row.width; x += 4, s += 16, d += 16)
      Store(d, KeepFourth(_mm_subs_epu8(_mm_adds_epu8(Load(s), vu), vd), d));
  } else {
    __m128i vu[3], vd[3];
    Pattern3(up[0], up[1], up[2], vu);
    Pattern3(down[0], down[1], down[2], vd);
    for (; x + 16 <= row.width; x += 16, s += 48, d += 48)
      for (int k = 0; k < 3; ++k)
        Store(d + 16 * k, _mm_subs_epu8(_mm_adds_epu8(Load(s + 16 * k), vu[k]), vd[k]));
  }
  // The vector loops have moved s, d and x on together, so this finishes the last pixels, at most
  // 3 of four bytes or 15 of three, with the same result.
  const int32_t bpp = row.bytesPerPixel;
  for (; x < row.width; ++x, s += bpp, d += bpp)
    for (int c = 0; c < 3; ++c) d[c] = Clamp255(s[c] + values[c]);
}

void InvertRow(const Row& row) {
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  int32_t x = 0;
  // XOR with 0xFF equals 255 - s for a byte: 18 (0x12) becomes 237 (0xED). All channels are
  // treated alike, so 3-byte pixels need no pattern, while 4-byte pixels need KeepFourth or their
  // fourth byte would be inverted too.
  const __m128i ones = _mm_set1_epi8(-1);
  if (row.bytesPerPixel == 4) {
    for (; x + 4 <= row.width; x += 4, s += 16, d += 16)
      Store(d, KeepFourth(_mm_xor_si128(Load(s), ones), d));
  } else {
    for (; x + 16 <= row.width; x += 16, s += 48, d += 48)
      for (int k = 0; k < 3; ++k) Store(d + 16 * k, _mm_xor_si128(Load(s + 16 * k), ones));
  }
  const int32_t bpp = row.bytesPerPixel;
  for (; x < row.width; ++x, s += bpp, d += bpp)
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(255 - s[c]);
}

void GreyWeightsRow(const Row& row, const GreyWeights& w) {
  PlainRowOf(row, [&w](const uint8_t* s, uint8_t e[3]) {
    e[0] = e[1] = e[2] = static_cast<uint8_t>(GreyOf(s, w));
  });
}

void GreySumsRow(const Row& row, const GreySums& g) {
  PlainRowOf(row, [&g](const uint8_t* s, uint8_t e[3]) {
    // The weighted sum is itself the index, so the quotient table must reach 255 * (red + green +
    // blue); weights of 1, 1, 1 would need indexes up to 765.
    e[0] = e[1] = e[2] = g.quotient[g.red * s[2] + g.green * s[1] + g.blue * s[0]];
  });
}

void SepiaRow(const Row& row, const SepiaTables& t) {
  PlainRowOf(row, [&t](const uint8_t* s, uint8_t e[3]) {
    const int32_t y = GreyOf(s, t.grey);
    e[0] = t.blue[y];
    e[1] = t.green[y];
    e[2] = t.red[y];
  });
}

void SpreadMask(const uint8_t* mask, int32_t mbpp, int32_t bpp, int32_t pixels, uint8_t* spread,
                uint8_t* black) {
  for (int32_t i = 0; i < pixels; ++i, mask += mbpp, spread += bpp, black += bpp) {
    // Black is decided for the whole pixel: a mask of 0, 0, 5 is not black, so its zero channels
    // still go through MixMasked. A fourth mask byte is ignored.
    const uint8_t z = (mask[0] | mask[1] | mask[2]) == 0 ? 0xFF : 0;
    for (int c = 0; c < 3; ++c) {
      spread[c] = mask[c];
      black[c] = z;
    }
    if (bpp == 4) spread[3] = black[3] = 0;
  }
}

void MixRunFrom(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
                uint8_t* d, int32_t pixels, int32_t bpp, bool copyFourth, int32_t done) {
  const int32_t count = pixels * bpp;
  // Here k and done count bytes, not pixels; the loop takes over at the byte where the vectors
  // stopped.
  for (int32_t k = MixRunVectors(s, e, spread, black, d, count, bpp, copyFourth, done); k < count;
       ++k) {
    if (bpp == 4 && (k & 3) == 3) {
      if (copyFourth) d[k] = s[k];
      continue;
    }
    d[k] = black[k] != 0 ? e[k] : pictures::MixMasked(s[k], e[k], spread[k]);
  }
}

void MixRunFourFrom(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                    int32_t pixels, bool copyFourth, int32_t done) {
  // Unlike in MixRunFrom, done and the returned position count pixels.
  for (int32_t i = MixRunFourVectors(s, e, mask, d, pixels, copyFourth, done); i < pixels; ++i) {
    const int32_t k = 4 * i;
    const bool black = (mask[k] | mask[k + 1] | mask[k + 2]) == 0;
    const uint8_t fourth = s[k + 3];
    for (int c = 0; c < 3; ++c)
      d[k + c] = black ? e[k + c] : pictures::MixMasked(s[k + c], e[k + c], mask[k + c]);
    if (copyFourth) d[k + 3] = fourth;
  }
}

}  // namespace lumatone::tone::sse2

namespace lumatone::tone {

// constinit makes the compiler reject any initialiser that would run at startup, so the table is
// filled before dynamic initialisation in any file can use it.
constinit const ToneKernels kSse2Kernels = Sse2KernelsWith<kSse2Mixing>();

}  // namespace lumatone::tone
