// The tone kernels with SSSE3: the plain kernels are SSE2's; the masked ones
// spread the mask with byte shuffles.
#include <immintrin.h>

#include "lumatone/tone_kernels_levels.h"

PICTURES_BEGIN_TARGET(SSSE3)
namespace lumatone::tone::ssse3 {
namespace {

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

void SpreadMask(const uint8_t* mask, int32_t mbpp, int32_t bpp, int32_t pixels, uint8_t* spread,
                uint8_t* black) {
  // Four 3-byte pixels into 4-byte lanes, and the first byte of each lane back
  // to three bytes (-1 gives 0).
  const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i laneToThree = _mm_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zero = _mm_setzero_si128();
  // Four pixels' lanes into the two runs, in the source's layout.
  const auto put = [&](int32_t i, __m128i lanes) {
    const __m128i z = _mm_cmpeq_epi32(lanes, zero);
    if (bpp == 4) {
      Store(spread + 4 * i, lanes);
      Store(black + 4 * i, _mm_and_si128(z, colour));
    } else {
      Store(spread + 3 * i, _mm_shuffle_epi8(lanes, narrow));
      Store(black + 3 * i, _mm_shuffle_epi8(z, laneToThree));
    }
  };
  int32_t i = 0;
  if (mbpp == 3) {
    // A 16-byte load covers four pixels and reads at most 4 bytes past them,
    // so it stays inside the run while two more pixels follow.
    for (; i + 6 <= pixels; i += 4) put(i, _mm_shuffle_epi8(Load(mask + 3 * i), widen));
  } else {
    for (; i + 4 <= pixels; i += 4) put(i, _mm_and_si128(Load(mask + 4 * i), colour));
  }
  sse2::SpreadMask(mask + static_cast<ptrdiff_t>(i) * mbpp, mbpp, bpp, pixels - i,
                   spread + static_cast<ptrdiff_t>(i) * bpp,
                   black + static_cast<ptrdiff_t>(i) * bpp);
}

}  // namespace lumatone::tone::ssse3
PICTURES_END_TARGET

namespace lumatone::tone {

constinit const ToneKernels kSsse3Kernels = Sse2KernelsWith<kSsse3Mixing>();

}  // namespace lumatone::tone
