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

// The fourth byte of each 4-byte pixel, in 32-bit lanes.
constexpr int32_t kFourthByte = static_cast<int32_t>(0xFF000000u);

// Stores bytes 0 to 2 of each pixel of v (when fourBytePixels; otherwise every
// byte) over the 32 bytes at p.
__attribute__((target("avx2"))) inline void StoreColours(uint8_t* p, __m256i v,
                                                         bool fourBytePixels) {
  auto* out = reinterpret_cast<__m256i*>(p);
  if (fourBytePixels)
    v = _mm256_blendv_epi8(v, _mm256_loadu_si256(out), _mm256_set1_epi32(kFourthByte));
  _mm256_storeu_si256(out, v);
}

// Four outputs of 3-byte pixel pairs come from 24 source bytes, read as bytes
// 0-15 (low) and 8-23 (high): byte t of the output averages bytes
// 6 (t / 3) + t % 3 and that plus 3. These are the byte shuffles that gather
// the first and the second of each pair from either half; -1 takes nothing,
// which the other half fills. Bytes 12-15 of a result are 0.
alignas(16) constexpr int8_t kPairs3[4][16] = {
    {0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1},        // first, low
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, -1, -1, -1, -1},  // first, high
    {3, 4, 5, 9, 10, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1},      // second, low
    {-1, -1, -1, -1, -1, -1, -1, 8, 9, 13, 14, 15, -1, -1, -1, -1},    // second, high
};

__attribute__((target("ssse3"))) inline __m128i Pairs3Shuffle(int i) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs3[i]));
}

// The twelve result bytes of a 16-byte block into d.
__attribute__((target("ssse3"))) inline void StoreTwelve(uint8_t* d, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
  const auto rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  __builtin_memcpy(d + 8, &rest, 4);
}

// 16 bytes at p in the low 128-bit lane and 16 bytes at p + 24 in the high one.
__attribute__((target("avx2"))) inline __m256i LoadLanes24Apart(const uint8_t* p) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24),
                             reinterpret_cast<const __m128i*>(p));
}

}  // namespace

__attribute__((target("ssse3"))) int32_t AveragePixelPairs3Ssse3(const uint8_t* source,
                                                                 uint8_t* dest, int32_t outputs) {
  const __m128i firstLow = Pairs3Shuffle(0), firstHigh = Pairs3Shuffle(1);
  const __m128i secondLow = Pairs3Shuffle(2), secondHigh = Pairs3Shuffle(3);
  int32_t j = 0;
  for (; j + 4 <= outputs; j += 4) {
    const uint8_t* s = source + static_cast<intptr_t>(j) * 6;
    _mm_prefetch(reinterpret_cast<const char*>(s + kAhead), _MM_HINT_T0);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    const __m128i first =
        _mm_or_si128(_mm_shuffle_epi8(low, firstLow), _mm_shuffle_epi8(high, firstHigh));
    const __m128i second =
        _mm_or_si128(_mm_shuffle_epi8(low, secondLow), _mm_shuffle_epi8(high, secondHigh));
    StoreTwelve(dest + static_cast<intptr_t>(j) * 3, _mm_avg_epu8(first, second));
  }
  return j;
}

// The same eight outputs at a time: the 128-bit lanes hold outputs 0-3 and 4-7.
__attribute__((target("avx2"))) int32_t AveragePixelPairs3Avx2(const uint8_t* source, uint8_t* dest,
                                                               int32_t outputs) {
  const __m256i firstLow = _mm256_broadcastsi128_si256(Pairs3Shuffle(0));
  const __m256i firstHigh = _mm256_broadcastsi128_si256(Pairs3Shuffle(1));
  const __m256i secondLow = _mm256_broadcastsi128_si256(Pairs3Shuffle(2));
  const __m256i secondHigh = _mm256_broadcastsi128_si256(Pairs3Shuffle(3));
  int32_t j = 0;
  for (; j + 8 <= outputs; j += 8) {
    const uint8_t* s = source + static_cast<intptr_t>(j) * 6;
    _mm_prefetch(reinterpret_cast<const char*>(s + kAhead), _MM_HINT_T0);
    const __m256i low = LoadLanes24Apart(s), high = LoadLanes24Apart(s + 8);
    const __m256i first =
        _mm256_or_si256(_mm256_shuffle_epi8(low, firstLow), _mm256_shuffle_epi8(high, firstHigh));
    const __m256i second =
        _mm256_or_si256(_mm256_shuffle_epi8(low, secondLow), _mm256_shuffle_epi8(high, secondHigh));
    const __m256i average = _mm256_avg_epu8(first, second);
    uint8_t* d = dest + static_cast<intptr_t>(j) * 3;
    StoreTwelve(d, _mm256_castsi256_si128(average));
    StoreTwelve(d + 12, _mm256_extracti128_si256(average, 1));
  }
  return j;
}

__attribute__((target("avx2"))) int32_t AveragePixelPairsAvx2(const uint8_t* source, uint8_t* dest,
                                                              int32_t outputs) {
  int32_t j = 0;
  for (; j + 8 <= outputs; j += 8) {
    const uint8_t* s = source + static_cast<intptr_t>(j) * 8;
    _mm_prefetch(reinterpret_cast<const char*>(s + kAhead), _MM_HINT_T0);
    const __m256 lo = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    const __m256 hi =
        _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)));
    // Within each 128-bit lane: pixels 0, 2 of lo, then of hi (and 1, 3).
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    // Outputs 0, 1, 4, 5 | 2, 3, 6, 7 back in order.
    const __m256i average =
        _mm256_permute4x64_epi64(_mm256_avg_epu8(even, odd), _MM_SHUFFLE(3, 1, 2, 0));
    StoreColours(dest + static_cast<intptr_t>(j) * 4, average, true);
  }
  return j;
}

__attribute__((target("avx2"))) int32_t AverageRowPairAvx2(const uint8_t* a, const uint8_t* b,
                                                           uint8_t* dest, int32_t bytes,
                                                           bool fourBytePixels,
                                                           intptr_t sourceAhead,
                                                           intptr_t destAhead) {
  int32_t k = 0;
  for (; k + 64 <= bytes; k += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(a + k + sourceAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + k + sourceAhead), _MM_HINT_T0);
    __builtin_prefetch(dest + k + destAhead, 1);
    for (int32_t h = k; h < k + 64; h += 32) {
      const __m256i average =
          _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + h)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + h)));
      StoreColours(dest + h, average, fourBytePixels);
    }
  }
  return k;
}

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

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int32_t AveragePixelPairs3Avx512(
    const uint8_t* source, uint8_t* dest, int32_t outputs) {
  // Output byte t (pixel t / 3, channel t % 3) averages source bytes
  // 6 (t / 3) + t % 3 and the same plus 3, of a 96-byte window.
  alignas(64) static constexpr auto kIndices = [] {
    struct {
      uint8_t first[64], second[64];
    } at{};
    for (int t = 0; t < 48; ++t) {
      at.first[t] = static_cast<uint8_t>(6 * (t / 3) + t % 3);
      at.second[t] = static_cast<uint8_t>(at.first[t] + 3);
    }
    return at;
  }();
  const __m512i first = _mm512_load_si512(kIndices.first);
  const __m512i second = _mm512_load_si512(kIndices.second);
  constexpr __mmask64 kOutputBytes = (__mmask64{1} << 48) - 1;
  int32_t j = 0;
  for (; j + 16 <= outputs; j += 16) {
    const uint8_t* s = source + static_cast<intptr_t>(j) * 6;
    _mm_prefetch(reinterpret_cast<const char*>(s + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(s + kAhead + 64), _MM_HINT_T0);
    const __m512i lo = _mm512_loadu_si512(s);
    const __m512i hi = _mm512_maskz_loadu_epi8(0xFFFFFFFFull, s + 64);
    const __m512i average = _mm512_avg_epu8(_mm512_permutex2var_epi8(lo, first, hi),
                                            _mm512_permutex2var_epi8(lo, second, hi));
    _mm512_mask_storeu_epi8(dest + static_cast<intptr_t>(j) * 3, kOutputBytes, average);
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

int32_t AveragePixelPairsAvx2(const uint8_t*, uint8_t*, int32_t) {
  return 0;
}
int32_t AverageRowPairAvx2(const uint8_t*, const uint8_t*, uint8_t*, int32_t, bool, intptr_t,
                           intptr_t) {
  return 0;
}
int32_t AveragePixelPairsAvx512(const uint8_t*, uint8_t*, int32_t) {
  return 0;
}
int32_t AveragePixelPairs3Ssse3(const uint8_t*, uint8_t*, int32_t) {
  return 0;
}
int32_t AveragePixelPairs3Avx2(const uint8_t*, uint8_t*, int32_t) {
  return 0;
}
int32_t AveragePixelPairs3Avx512(const uint8_t*, uint8_t*, int32_t) {
  return 0;
}
int32_t AverageRowPairAvx512(const uint8_t*, const uint8_t*, uint8_t*, int32_t, bool, intptr_t,
                             intptr_t) {
  return 0;
}

#endif

}  // namespace lumascale::detail
