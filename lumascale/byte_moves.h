// SSE2 byte moves shared by the scale workers and the halving kernels: moving
// runs of bytes within a vector where no byte shuffle is at hand, and keeping
// the fourth byte of 4-byte pixels.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace lumascale::detail {

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Or(__m128i a, __m128i b) {
  return _mm_or_si128(a, b);
}

// Bytes 0 to 2 of each 4-byte pixel from value, byte 3 from old.
inline __m128i KeepFourthBytes(__m128i value, __m128i old) {
  const __m128i fourth = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  return _mm_or_si128(_mm_and_si128(old, fourth), _mm_andnot_si128(fourth, value));
}

// Bytes kFrom ... kFrom + kCount - 1 set.
template <int kFrom, int kCount>
inline __m128i ByteRun() {
  alignas(16) static constexpr auto kMask = [] {
    struct {
      uint8_t bytes[16];
    } m{};
    for (int i = kFrom; i < kFrom + kCount; ++i) m.bytes[i] = 0xFF;
    return m;
  }();
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kMask.bytes));
}

// Bytes kFrom ... kFrom + kCount - 1 of v moved kBy bytes up (down when kBy is
// negative), all other bytes 0.
template <int kBy, int kFrom, int kCount>
inline __m128i Moved(__m128i v) {
  const __m128i shifted =
      kBy > 0 ? _mm_slli_si128(v, kBy > 0 ? kBy : 0) : _mm_srli_si128(v, kBy < 0 ? -kBy : 0);
  return _mm_and_si128(shifted, ByteRun<kFrom + kBy, kCount>());
}

}  // namespace lumascale::detail
