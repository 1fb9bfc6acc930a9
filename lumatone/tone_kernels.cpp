#include "lumatone/tone_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "pictures/cpu_levels.h"
#include "lumatone/tone_kernels_wide.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumatone::tone {
namespace {

constexpr uint8_t Clamp255(int32_t x) {
  return static_cast<uint8_t>(std::clamp(x, 0, 255));
}

constexpr int32_t kRunPixels = 256;
constexpr int32_t kAheadPixels = 2 * kRunPixels;  // how far ahead lines are fetched

inline void Prefetch(const uint8_t* p) {
  __builtin_prefetch(p);
}

#if defined(__SSE2__)
inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Select(__m128i condition, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(condition, yes), _mm_andnot_si128(condition, no));
}

// Mask mixing of sixteen bytes: (m s + (255 - m) e) >> 8 in 16-bit lanes (every
// sum is at most 255 * 255), and e itself where black is set.
inline __m128i MixSixteen(__m128i s, __m128i e, __m128i m, __m128i black) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const auto half = [&](__m128i s16, __m128i e16, __m128i m16) {
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(m16, s16), _mm_mullo_epi16(_mm_sub_epi16(full, m16), e16)),
        8);
  };
  const __m128i low =
      half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(e, zero), _mm_unpacklo_epi8(m, zero));
  const __m128i high =
      half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(e, zero), _mm_unpackhi_epi8(m, zero));
  return Select(black, e, _mm_packus_epi16(low, high));
}
#endif

}  // namespace

namespace detail {

void MixRun(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
            uint8_t* d, int32_t pixels, int32_t bpp, bool copyFourth, int32_t done) {
  const int32_t count = pixels * bpp;
  int32_t k = done;
#if defined(__SSE2__)
  const __m128i colour = bpp == 4 ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi32(-1);
  for (; k + 16 <= count; k += 16) {
    const __m128i sv = Load(s + k);
    const __m128i out = MixSixteen(sv, Load(e + k), Load(spread + k), Load(black + k));
    Store(d + k, Select(colour, out, copyFourth ? sv : Load(d + k)));
  }
#endif
  for (; k < count; ++k) {
    if (bpp == 4 && (k & 3) == 3) {
      if (copyFourth) d[k] = s[k];
      continue;
    }
    d[k] = black[k] != 0 ? e[k] : MixMasked(s[k], e[k], spread[k]);
  }
}

void MixRunFour(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d, int32_t pixels,
                bool copyFourth, int32_t done) {
  int32_t i = done;
#if defined(__SSE2__)
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= pixels; i += 4) {
    const int32_t k = 4 * i;
    const __m128i sv = Load(s + k);
    const __m128i m = Load(mask + k);
    const __m128i black = _mm_cmpeq_epi32(_mm_and_si128(m, colour), _mm_setzero_si128());
    const __m128i out = MixSixteen(sv, Load(e + k), m, black);
    Store(d + k, Select(colour, out, copyFourth ? sv : Load(d + k)));
  }
#endif
  for (; i < pixels; ++i) {
    const int32_t k = 4 * i;
    const bool black = (mask[k] | mask[k + 1] | mask[k + 2]) == 0;
    const uint8_t fourth = s[k + 3];
    for (int c = 0; c < 3; ++c)
      d[k + c] = black ? e[k + c] : MixMasked(s[k + c], e[k + c], mask[k + c]);
    if (copyFourth) d[k + 3] = fourth;
  }
}

}  // namespace detail

namespace {

// The masked form of any effect: plain(part) runs the effect's plain kernel on
// a part of the row, writing into a scratch run; the run is then mixed with the
// source through the mask into the destination. In place the scratch run is
// computed from a part before that part is written.
template <typename Plain>
void MaskedRowOf(const Row& row, Plain plain, bool copyFourth = false) {
  const int32_t bpp = row.bytesPerPixel;
  const int32_t mbpp = row.maskBytesPerPixel;
  const bool spreadNeeded = !(bpp == 4 && mbpp == 4);
  const CpuLevel level = CpuLevelOf();
  alignas(64) uint8_t effect[kRunPixels * 4 + 16];
  alignas(64) uint8_t spread[kRunPixels * 4 + 16];
  alignas(64) uint8_t black[kRunPixels * 4 + 16];
  // Bytes the plain kernels may read back but whose value is never used.
  std::memset(effect, 0, sizeof effect);
  for (int32_t x = 0; x < row.width; x += kRunPixels) {
    const int32_t n = std::min(kRunPixels, row.width - x);
    const uint8_t* s = row.source + static_cast<ptrdiff_t>(x) * bpp;
    uint8_t* d = row.destination + static_cast<ptrdiff_t>(x) * bpp;
    const uint8_t* m = row.mask + static_cast<ptrdiff_t>(x) * mbpp;
    // A later run's source and mask lines are fetched while this one is
    // computed: streams that compute stall at page edges without it.
    if (x + kAheadPixels < row.width) {
      const int32_t next = std::min(kRunPixels, row.width - x - kAheadPixels);
      for (int32_t k = 0; k < next * bpp; k += 64) Prefetch(s + kAheadPixels * bpp + k);
      for (int32_t k = 0; k < next * mbpp; k += 64) Prefetch(m + kAheadPixels * mbpp + k);
    }
    plain(Row{s, effect, nullptr, n, bpp, 0});
    if (!spreadNeeded) {
      if (level >= CpuLevel::kAvx512)
        detail::MixRunFourAvx512(s, effect, m, d, n, copyFourth);
      else
        detail::MixRunFour(s, effect, m, d, n, copyFourth, 0);
      continue;
    }
    // The wide form takes whole blocks; the spread forms the rest.
    const int32_t done = level >= CpuLevel::kAvx512
                             ? detail::MixRunBlocksAvx512(s, effect, m, d, n, bpp, mbpp, copyFourth)
                             : 0;
    if (done == n) continue;
    const uint8_t* const sRest = s + static_cast<ptrdiff_t>(done) * bpp;
    const uint8_t* const eRest = effect + static_cast<ptrdiff_t>(done) * bpp;
    const uint8_t* const mRest = m + static_cast<ptrdiff_t>(done) * mbpp;
    uint8_t* const dRest = d + static_cast<ptrdiff_t>(done) * bpp;
    if (level >= CpuLevel::kSsse3)
      detail::SpreadMaskSsse3(mRest, mbpp, bpp, n - done, spread, black);
    else
      detail::SpreadMask(mRest, mbpp, bpp, n - done, spread, black);
    if (level >= CpuLevel::kAvx512)
      detail::MixRunAvx512(sRest, eRest, spread, black, dRest, n - done, bpp, copyFourth);
    else
      detail::MixRun(sRest, eRest, spread, black, dRest, n - done, bpp, copyFourth, 0);
  }
}

// The plain form of a per-pixel effect (the paths without SIMD).
template <typename Pixel>
inline void PlainRowOf(const Row& row, Pixel pixel, bool copyFourth = false) {
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  const int32_t bpp = row.bytesPerPixel;
  if (bpp == 4) {
    for (int32_t x = 0; x < row.width; ++x, s += 4, d += 4) {
      uint8_t e[3];
      pixel(s, e);
      const uint8_t alpha = s[3];
      d[0] = e[0];
      d[1] = e[1];
      d[2] = e[2];
      if (copyFourth) d[3] = alpha;
    }
    return;
  }
  for (int32_t x = 0; x < row.width; ++x, s += bpp, d += bpp) {
    uint8_t e[3];
    pixel(s, e);
    d[0] = e[0];
    d[1] = e[1];
    d[2] = e[2];
  }
}

// The row without its first `pixels` pixels.
inline Row After(const Row& row, int32_t pixels) {
  const auto skip = static_cast<ptrdiff_t>(pixels);
  return {row.source + skip * row.bytesPerPixel,
          row.destination + skip * row.bytesPerPixel,
          row.mask == nullptr ? nullptr : row.mask + skip * row.maskBytesPerPixel,
          row.width - pixels,
          row.bytesPerPixel,
          row.maskBytesPerPixel};
}

inline int32_t GreyOf(const uint8_t* s, const GreyWeights& w) {
  return static_cast<int32_t>(w.red[s[2]] + w.green[s[1]] + w.blue[s[0]]);
}

#if defined(__SSE2__)
// Byte patterns of one 16-byte vector for 4-byte pixels, and of three vectors
// (48 bytes, 16 pixels) for 3-byte pixels.
__m128i Pattern4(uint8_t b, uint8_t g, uint8_t r, uint8_t fourth) {
  const uint32_t word = b | (g << 8) | (r << 16) | (static_cast<uint32_t>(fourth) << 24);
  return _mm_set1_epi32(static_cast<int32_t>(word));
}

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
  const __m128i fourth = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  return _mm_or_si128(_mm_andnot_si128(fourth, result), _mm_and_si128(fourth, Load(destination)));
}
#endif

}  // namespace

// --- lookup tables --------------------------------------------------------------

void LookupRow(const Row& row, const Tables3& t, bool copyFourth) {
  if (t.blue == t.green && t.green == t.red && CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::LookupOneTableAvx512(row, t.blue, copyFourth);
    return;
  }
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

void LookupMaskedRow(const Row& row, const Tables3& t, bool copyFourth) {
  if (t.blue == t.green && t.green == t.red && CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::LookupOneTableMaskedAvx512(row, t.blue, copyFourth);
    return;
  }
  MaskedRowOf(
      row, [&](const Row& part) { LookupRow(part, t, copyFourth); }, copyFourth);
}

// --- brightness and colour filter -------------------------------------------------

void AddRow(const Row& row, const AddValues& add) {
  if (row.bytesPerPixel == 4 && CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::AddAvx512(row, add, false);
    return;
  }
  const int32_t values[3] = {add.blue, add.green, add.red};
  uint8_t up[3], down[3];  // clamp(s + v) = saturate(saturate(s + up) - down)
  for (int c = 0; c < 3; ++c) {
    up[c] = static_cast<uint8_t>(std::clamp(values[c], 0, 255));
    down[c] = static_cast<uint8_t>(std::clamp(-values[c], 0, 255));
  }
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  int32_t x = 0;
#if defined(__SSE2__)
  if (row.bytesPerPixel == 4) {
    const __m128i vu = Pattern4(up[0], up[1], up[2], 0);
    const __m128i vd = Pattern4(down[0], down[1], down[2], 0);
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
#endif
  const int32_t bpp = row.bytesPerPixel;
  for (; x < row.width; ++x, s += bpp, d += bpp)
    for (int c = 0; c < 3; ++c) d[c] = Clamp255(s[c] + values[c]);
}

void AddMaskedRow(const Row& row, const AddValues& add) {
  if (CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::AddAvx512(row, add, true);
    return;
  }
  MaskedRowOf(row, [&](const Row& part) { AddRow(part, add); });
}

// --- invert ------------------------------------------------------------------------

void InvertRow(const Row& row) {
  // The SSE2 form reads the destination back to keep its fourth bytes; the
  // AVX-512 one stores the colour bytes alone and fetches ahead.
  if (row.bytesPerPixel == 4 && CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::InvertAvx512(row, false);
    return;
  }
  const uint8_t* s = row.source;
  uint8_t* d = row.destination;
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi8(-1);
  if (row.bytesPerPixel == 4) {
    for (; x + 4 <= row.width; x += 4, s += 16, d += 16)
      Store(d, KeepFourth(_mm_xor_si128(Load(s), ones), d));
  } else {
    for (; x + 16 <= row.width; x += 16, s += 48, d += 48)
      for (int k = 0; k < 3; ++k) Store(d + 16 * k, _mm_xor_si128(Load(s + 16 * k), ones));
  }
#endif
  const int32_t bpp = row.bytesPerPixel;
  for (; x < row.width; ++x, s += bpp, d += bpp)
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(255 - s[c]);
}

void InvertMaskedRow(const Row& row) {
  if (CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::InvertAvx512(row, true);
    return;
  }
  MaskedRowOf(row, [](const Row& part) { InvertRow(part); });
}

// --- greyscale ---------------------------------------------------------------------

void BuildGreyWeights(GreyWeights& tables, double red, double green, double blue) {
  for (int v = 0; v < 256; ++v) {
    tables.red[v] = red * v;
    tables.green[v] = green * v;
    tables.blue[v] = blue * v;
  }
  for (int v = 0; v < 256; ++v) {
    const uint8_t s[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v),
                          static_cast<uint8_t>(v)};
    tables.grey[v] = static_cast<uint8_t>(GreyOf(s, tables));
  }
  const double weights[3] = {blue, green, red};
  tables.divisor = 0;
  for (int32_t divisor : {1000, 10000}) {
    bool decimal = true;
    for (int c = 0; c < 3; ++c) {
      const double scaled = weights[c] * divisor;
      tables.whole[c] = static_cast<int32_t>(scaled + 0.5);
      if (!(scaled >= 0 && tables.whole[c] <= 32767 && std::abs(scaled - tables.whole[c]) < 1e-9))
        decimal = false;
    }
    if (decimal) {
      tables.divisor = divisor;
      return;
    }
  }
}

void GreyWeightsRow(const Row& row, const GreyWeights& w) {
  const CpuLevel level = CpuLevelOf();
  if (level >= CpuLevel::kAvx512) {
    detail::GreyWeightsAvx512(row, w, false);
    return;
  }
  const int32_t done =
      level >= CpuLevel::kAvx2 && row.bytesPerPixel == 4 ? detail::GreyWeightsAvx2(row, w) : 0;
  PlainRowOf(After(row, done), [&w](const uint8_t* s, uint8_t e[3]) {
    e[0] = e[1] = e[2] = static_cast<uint8_t>(GreyOf(s, w));
  });
}

void GreyWeightsMaskedRow(const Row& row, const GreyWeights& w) {
  if (CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::GreyWeightsAvx512(row, w, true);
    return;
  }
  MaskedRowOf(row, [&](const Row& part) { GreyWeightsRow(part, w); });
}

namespace {
void BuildSums(GreySums& sums, int32_t red, int32_t green, int32_t blue, int32_t divisor) {
  sums.red = red;
  sums.green = green;
  sums.blue = blue;
  const int32_t largest = 255 * (red + green + blue);
  for (int32_t sum = 0; sum < static_cast<int32_t>(sizeof sums.quotient); ++sum)
    sums.quotient[sum] = static_cast<uint8_t>(sum <= largest ? sum / divisor : 0);
}
}  // namespace

void BuildGreyAverage(GreySums& sums) {
  BuildSums(sums, 1, 1, 1, 3);
}
void BuildGreyWeightedAverage(GreySums& sums) {
  BuildSums(sums, 3, 4, 2, 9);
}

void GreySumsRow(const Row& row, const GreySums& g) {
  const CpuLevel level = CpuLevelOf();
  if (level >= CpuLevel::kAvx512) {
    detail::GreySumsAvx512(row, g, false);
    return;
  }
  const int32_t done =
      level >= CpuLevel::kAvx2 && row.bytesPerPixel == 4 ? detail::GreySumsAvx2(row, g) : 0;
  PlainRowOf(After(row, done), [&g](const uint8_t* s, uint8_t e[3]) {
    e[0] = e[1] = e[2] = g.quotient[g.red * s[2] + g.green * s[1] + g.blue * s[0]];
  });
}

void GreySumsMaskedRow(const Row& row, const GreySums& g) {
  if (CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::GreySumsAvx512(row, g, true);
    return;
  }
  MaskedRowOf(row, [&](const Row& part) { GreySumsRow(part, g); });
}

// --- sepia -------------------------------------------------------------------------

void BuildSepiaTables(SepiaTables& tables, int32_t value) {
  BuildGreyWeights(tables.grey, 0.299, 0.587, 0.114);
  // Each tone in 64-bit floating point, rounded to 32 bits, limited and truncated.
  const auto tone = [](double x) {
    const float f = static_cast<float>(x);
    return static_cast<uint8_t>(std::clamp(f, 0.0f, 255.0f));
  };
  for (int y = 0; y < 256; ++y) {
    tables.red[y] = tone(y + 0.956 * value);
    tables.green[y] = tone(y - 0.272 * value);
    tables.blue[y] = tone(y - 1.105 * value);
  }
  // The offset read at the middle grey, then checked on every grey value.
  const uint8_t* tone3[3] = {tables.blue, tables.green, tables.red};
  tables.additive = true;
  for (int c = 0; c < 3; ++c) {
    const int32_t offset = tone3[c][128] - 128;
    tables.up[c] = static_cast<uint8_t>(std::max(offset, 0));
    tables.down[c] = static_cast<uint8_t>(std::max(-offset, 0));
    for (int y = 0; y < 256; ++y)
      if (tone3[c][y] != Clamp255(y + offset)) tables.additive = false;
  }
}

void SepiaRow(const Row& row, const SepiaTables& t) {
  const CpuLevel level = CpuLevelOf();
  if (t.additive && level >= CpuLevel::kAvx512) {
    detail::SepiaAvx512(row, t, false);
    return;
  }
  const int32_t done = t.additive && level >= CpuLevel::kAvx2 && row.bytesPerPixel == 4
                           ? detail::SepiaAvx2(row, t)
                           : 0;
  PlainRowOf(After(row, done), [&t](const uint8_t* s, uint8_t e[3]) {
    const int32_t y = GreyOf(s, t.grey);
    e[0] = t.blue[y];
    e[1] = t.green[y];
    e[2] = t.red[y];
  });
}

void SepiaMaskedRow(const Row& row, const SepiaTables& t) {
  if (t.additive && CpuLevelOf() >= CpuLevel::kAvx512) {
    detail::SepiaAvx512(row, t, true);
    return;
  }
  MaskedRowOf(row, [&](const Row& part) { SepiaRow(part, t); });
}

// --- contrast ----------------------------------------------------------------------

void BuildContrastTable(uint8_t table[256], double factor) {
  for (int s = 0; s < 256; ++s)
    table[s] = static_cast<uint8_t>(std::clamp((s - 128) * factor + 128, 0.0, 255.0));
}

namespace detail {

void SpreadMask(const uint8_t* mask, int32_t mbpp, int32_t bpp, int32_t pixels, uint8_t* spread,
                uint8_t* black) {
  for (int32_t i = 0; i < pixels; ++i, mask += mbpp, spread += bpp, black += bpp) {
    const uint8_t z = (mask[0] | mask[1] | mask[2]) == 0 ? 0xFF : 0;
    for (int c = 0; c < 3; ++c) {
      spread[c] = mask[c];
      black[c] = z;
    }
    if (bpp == 4) spread[3] = black[3] = 0;
  }
}

}  // namespace detail
}  // namespace lumatone::tone
