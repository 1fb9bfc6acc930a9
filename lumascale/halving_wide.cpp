#include "lumascale/halving_wide.h"

#if LUMASCALE_WIDE
#include <immintrin.h>
#endif

namespace lumascale::detail {

#if LUMASCALE_WIDE

namespace {

// Bytes 0 to 2 of each 4-byte pixel.
constexpr __mmask64 kColourBytes = 0x7777777777777777ull;
// The loops read this far ahead: streaming loops that compute otherwise wait
// for memory at page boundaries.
constexpr int32_t kAhead = 2048;

}  // namespace

__attribute__((target("avx512f,avx512bw"))) int32_t AveragePixelPairsAvx512(const uint8_t* source,
                                                                            uint8_t* dest,
                                                                            int32_t outputs) {
  // Pixels 0, 2, ..., 30 and 1, 3, ..., 31 of two vectors of 16.
  const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  int32_t j = 0;
  for (; j + 16 <= outputs; j += 16) {
    const uint8_t* s = source + static_cast<intptr_t>(j) * 8;
    _mm_prefetch(reinterpret_cast<const char*>(s + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(s + kAhead + 64), _MM_HINT_T0);
    const __m512i lo = _mm512_loadu_si512(s);
    const __m512i hi = _mm512_loadu_si512(s + 64);
    const __m512i average = _mm512_avg_epu8(_mm512_permutex2var_epi32(lo, even, hi),
                                            _mm512_permutex2var_epi32(lo, odd, hi));
    _mm512_mask_storeu_epi8(dest + static_cast<intptr_t>(j) * 4, kColourBytes, average);
  }
  return j;
}

__attribute__((target("avx512f,avx512bw"))) int32_t AverageRowPairAvx512(
    const uint8_t* a, const uint8_t* b, uint8_t* dest, int32_t bytes, bool fourBytePixels,
    intptr_t sourceAhead, intptr_t destAhead) {
  const __mmask64 written = fourBytePixels ? kColourBytes : ~__mmask64{0};
  int32_t k = 0;
  for (; k + 64 <= bytes; k += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(a + k + sourceAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + k + sourceAhead), _MM_HINT_T0);
    __builtin_prefetch(dest + k + destAhead, 1);
    const __m512i average = _mm512_avg_epu8(_mm512_loadu_si512(a + k), _mm512_loadu_si512(b + k));
    _mm512_mask_storeu_epi8(dest + k, written, average);
  }
  return k;
}

#else

int32_t AveragePixelPairsAvx512(const uint8_t*, uint8_t*, int32_t) {
  return 0;
}
int32_t AverageRowPairAvx512(const uint8_t*, const uint8_t*, uint8_t*, int32_t, bool, intptr_t,
                             intptr_t) {
  return 0;
}

#endif

}  // namespace lumascale::detail
