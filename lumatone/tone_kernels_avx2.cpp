// The tone kernels with AVX2: greyscale and sepia of 4-byte pixels eight at a
// time, the rest of the row (and every other kernel) as SSSE3's.
#include <immintrin.h>

#include "lumatone/tone_kernels_levels.h"

PICTURES_BEGIN_TARGET(AVX2)
namespace lumatone::tone::avx2 {
namespace {

#define LANES_WIDTH 32
#include "lumatone/tone_lanes.inc"
#undef LANES_WIDTH

// Runs op over the first pixels of a row of 4-byte pixels, eight at a time,
// keeping the destination's fourth bytes, then the plain kernel over the rest.
template <class Op, class Parameters>
inline void RunFourBytePixels(const Row& row, const Parameters& parameters,
                              void (*rest)(const Row&, const Parameters&)) {
  int32_t i = 0;
  if (row.bytesPerPixel == 4) {
    const Op op(parameters);
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const uint8_t* s = row.source;
    uint8_t* d = row.destination;
    const int32_t n = row.width;
    for (; i + 8 <= n; i += 8, s += 32, d += 32) {
      _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchAhead), _MM_HINT_T0);
      const __m256i out = op(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
      const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(old, out, colour));
    }
  }
  rest(After(row, i), parameters);
}

}  // namespace

void GreySumsRow(const Row& row, const GreySums& sums) {
  RunFourBytePixels<SumsLanes>(row, sums, sse2::GreySumsRow);
}

void GreyWeightsRow(const Row& row, const GreyWeights& weights) {
  RunFourBytePixels<WeighLanes>(row, weights, sse2::GreyWeightsRow);
}

void SepiaRow(const Row& row, const SepiaTables& tables) {
  if (tables.additive)
    RunFourBytePixels<SepiaLanes>(row, tables, sse2::SepiaRow);
  else
    sse2::SepiaRow(row, tables);
}

}  // namespace lumatone::tone::avx2
PICTURES_END_TARGET

namespace lumatone::tone {

// SSSE3's kernels, with greyscale and sepia of this level.
constinit const ToneKernels kAvx2Kernels = [] {
  ToneKernels k = Sse2KernelsWith<kSsse3Mixing>();
  k.greyWeights = avx2::GreyWeightsRow;
  k.greyWeightsMasked = MaskedOf<kSsse3Mixing, avx2::GreyWeightsRow>;
  k.greySums = avx2::GreySumsRow;
  k.greySumsMasked = MaskedOf<kSsse3Mixing, avx2::GreySumsRow>;
  k.sepia = avx2::SepiaRow;
  k.sepiaMasked = MaskedOf<kSsse3Mixing, avx2::SepiaRow>;
  return k;
}();

}  // namespace lumatone::tone
