// AVX2 and AVX-512 forms of the split, merge and grey row kernels. Each function
// carries the `target` attribute of its instruction set, so the file builds with
// the project's SSE2 baseline (the 32-bit Windows build included); the kernels in
// channel_rows.cpp check CpuLevelOf() before calling one.
#include "lumamix/channel_rows_wide.h"

#if LUMAMIX_WIDE
#include <immintrin.h>
#if !defined(__clang__)
// GCC 12 reports the intrinsics' own undefined start values as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <cstddef>

namespace lumamix::detail {
namespace {

#define AVX2 __attribute__((target("avx2")))
#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

AVX2 inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
AVX2 inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// Eight pixels' bytes 0 ... 2 from bgr0 (fourth bytes zero), byte 3 kept.
AVX2 inline void Store32KeepingFourth(uint8_t* p, __m256i bgr0) {
  const __m256i fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  Store32(p, _mm256_or_si256(_mm256_and_si256(Load32(p), fourth), bgr0));
}

AVX512 inline __m512i Load64(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}
AVX512 inline void Store64(uint8_t* p, __m512i v) {
  _mm512_storeu_si512(p, v);
}
// Sixteen pixels' bytes 0 ... 2 stored, byte 3 left as it is: a masked store
// needs no load of the destination, which made the loop slower.
AVX512 inline void Store64Colours(uint8_t* p, __m512i bgr) {
  _mm512_mask_storeu_epi8(p, 0x7777777777777777ull, bgr);
}

// The 128-bit blocks of four registers transposed: out[k] holds block k of
// in[0], in[1], in[2] and in[3], in that order.
AVX512 inline void TransposeBlocks(const __m512i in[4], __m512i out[4]) {
  const __m512i t0 = _mm512_shuffle_i64x2(in[0], in[1], 0x44);  // 0.0 0.1 1.0 1.1
  const __m512i t1 = _mm512_shuffle_i64x2(in[0], in[1], 0xEE);  // 0.2 0.3 1.2 1.3
  const __m512i t2 = _mm512_shuffle_i64x2(in[2], in[3], 0x44);
  const __m512i t3 = _mm512_shuffle_i64x2(in[2], in[3], 0xEE);
  out[0] = _mm512_shuffle_i64x2(t0, t2, 0x88);
  out[1] = _mm512_shuffle_i64x2(t0, t2, 0xDD);
  out[2] = _mm512_shuffle_i64x2(t1, t3, 0x88);
  out[3] = _mm512_shuffle_i64x2(t1, t3, 0xDD);
}

AVX512 inline void StoreLane(uint8_t* p, __m512i v) {
  Store64(p, v);
}
// A store around the caches; p must be 64-byte aligned.
AVX512 inline void StreamLane(uint8_t* p, __m512i v) {
  _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
}

template <void (*StoreKind)(uint8_t*, __m512i)>
AVX512 int32_t SplitBlocks64(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4]) {
  // Byte k of each of 16 pixels into block k: out[16k + j] = in[4j + k].
  alignas(64) static constexpr uint8_t kGroup[64] = {
      0, 4, 8,  12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60,  //
      1, 5, 9,  13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 53, 57, 61,  //
      2, 6, 10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50, 54, 58, 62,  //
      3, 7, 11, 15, 19, 23, 27, 31, 35, 39, 43, 47, 51, 55, 59, 63};
  const __m512i group = _mm512_load_si512(kGroup);
  int32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    const uint8_t* p = pixels + static_cast<ptrdiff_t>(x) * 4;
    for (int line = 0; line < 4; ++line)
      _mm_prefetch(reinterpret_cast<const char*>(p + 2048 + 64 * line), _MM_HINT_T0);
    __m512i grouped[4], split[4];
    for (int i = 0; i < 4; ++i) grouped[i] = _mm512_permutexvar_epi8(group, Load64(p + 64 * i));
    TransposeBlocks(grouped, split);
    for (int k = 0; k < 4; ++k)
      if (lanes[k] != nullptr) StoreKind(lanes[k] + x, split[k]);
  }
  return x;
}

// A store around the caches; p must be 32-byte aligned.
AVX2 inline void Stream32(uint8_t* p, __m256i v) {
  _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
}

template <void (*StoreKind)(uint8_t*, __m256i)>
AVX2 int32_t SplitBlocks32(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4]) {
  // In each 128-bit lane, the four pixels' bytes grouped by lane: b b b b g g g g ...
  const __m256i group = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4,
                                         8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // Then the 4-byte groups of both halves side by side: 8 blue, 8 green, 8 red, 8 fourth.
  const __m256i pair = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* p = pixels + static_cast<ptrdiff_t>(x) * 4;
    for (int line = 0; line < 2; ++line)
      _mm_prefetch(reinterpret_cast<const char*>(p + 2048 + 64 * line), _MM_HINT_T0);
    __m256i q[4];
    for (int i = 0; i < 4; ++i)
      q[i] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load32(p + 32 * i), group), pair);
    // 64-bit groups: q[i] holds blue, green, red, fourth of pixels 8i ... 8i + 7.
    const __m256i br01 = _mm256_unpacklo_epi64(q[0], q[1]),
                  ga01 = _mm256_unpackhi_epi64(q[0], q[1]);
    const __m256i br23 = _mm256_unpacklo_epi64(q[2], q[3]),
                  ga23 = _mm256_unpackhi_epi64(q[2], q[3]);
    const __m256i split[4] = {
        _mm256_permute2x128_si256(br01, br23, 0x20), _mm256_permute2x128_si256(ga01, ga23, 0x20),
        _mm256_permute2x128_si256(br01, br23, 0x31), _mm256_permute2x128_si256(ga01, ga23, 0x31)};
    for (int k = 0; k < 4; ++k)
      if (lanes[k] != nullptr) StoreKind(lanes[k] + x, split[k]);
  }
  return x;
}

}  // namespace

AVX2 int32_t SplitBlocksAvx2(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4]) {
  return SplitBlocks32<Store32>(pixels, width, lanes);
}

AVX2 int32_t SplitBlocksAvx2Streaming(const uint8_t* pixels, int32_t width,
                                      uint8_t* const lanes[4]) {
  return SplitBlocks32<Stream32>(pixels, width, lanes);
}

AVX512 int32_t SplitBlocksAvx512(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4]) {
  return SplitBlocks64<StoreLane>(pixels, width, lanes);
}

AVX512 int32_t SplitBlocksAvx512Streaming(const uint8_t* pixels, int32_t width,
                                          uint8_t* const lanes[4]) {
  return SplitBlocks64<StreamLane>(pixels, width, lanes);
}

AVX2 int32_t MergeBlocksAvx2(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                             int32_t width, uint8_t* destination) {
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    uint8_t* d = destination + static_cast<ptrdiff_t>(x) * 4;
    // As in the AVX-512 form: the lines of the pixels 512 ahead.
    for (const uint8_t* plane : {red, green, blue})
      _mm_prefetch(reinterpret_cast<const char*>(plane + x + 512), _MM_HINT_T0);
    for (int k = 0; k < 2; ++k) __builtin_prefetch(d + 2048 + 64 * k, 1);
    const __m256i r = Load32(red + x), g = Load32(green + x), b = Load32(blue + x);
    // In-lane interleaving: lane 0 holds pixels 0 ... 15, lane 1 pixels 16 ... 31.
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i rLow = _mm256_unpacklo_epi8(r, zero), rHigh = _mm256_unpackhi_epi8(r, zero);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLow, rLow);    // pixels 0-3 | 16-19
    const __m256i p1 = _mm256_unpackhi_epi16(bgLow, rLow);    // 4-7 | 20-23
    const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, rHigh);  // 8-11 | 24-27
    const __m256i p3 = _mm256_unpackhi_epi16(bgHigh, rHigh);  // 12-15 | 28-31
    Store32KeepingFourth(d, _mm256_permute2x128_si256(p0, p1, 0x20));
    Store32KeepingFourth(d + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
    Store32KeepingFourth(d + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
    Store32KeepingFourth(d + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  return x;
}

AVX512 int32_t MergeBlocksAvx512(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                                 int32_t width, uint8_t* destination) {
  const __m512i zero = _mm512_setzero_si512();
  int32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    uint8_t* d = destination + static_cast<ptrdiff_t>(x) * 4;
    // The lines of the pixels 512 ahead, in the planes and in the destination
    // (whose lines the partial stores must fetch): four streams wait at page
    // edges otherwise.
    for (const uint8_t* plane : {red, green, blue})
      _mm_prefetch(reinterpret_cast<const char*>(plane + x + 512), _MM_HINT_T0);
    for (int k = 0; k < 4; ++k) __builtin_prefetch(d + 2048 + 64 * k, 1);
    const __m512i r = Load64(red + x), g = Load64(green + x), b = Load64(blue + x);
    // In-lane interleaving: block k of p[i] holds pixels 16k + 4i ... 16k + 4i + 3.
    const __m512i bgLow = _mm512_unpacklo_epi8(b, g), bgHigh = _mm512_unpackhi_epi8(b, g);
    const __m512i rLow = _mm512_unpacklo_epi8(r, zero), rHigh = _mm512_unpackhi_epi8(r, zero);
    const __m512i p[4] = {_mm512_unpacklo_epi16(bgLow, rLow), _mm512_unpackhi_epi16(bgLow, rLow),
                          _mm512_unpacklo_epi16(bgHigh, rHigh),
                          _mm512_unpackhi_epi16(bgHigh, rHigh)};
    __m512i pixels[4];
    TransposeBlocks(p, pixels);
    for (int k = 0; k < 4; ++k) Store64Colours(d + 64 * k, pixels[k]);
  }
  return x;
}

AVX512 int32_t GreyBlocksAvx512(const uint8_t* pixels, int32_t width, int32_t lane,
                                uint8_t* destination) {
  // Byte `lane` of each pixel into its bytes 0 ... 2 (a shuffle within each
  // 128-bit block, which holds whole pixels).
  const __m512i spread = _mm512_add_epi8(
      _mm512_set1_epi32(lane * 0x010101),
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12)));
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 4;
    // Both rows' lines 2 KiB ahead: two streams wait at page edges otherwise.
    _mm_prefetch(reinterpret_cast<const char*>(pixels + at + 2048), _MM_HINT_T0);
    __builtin_prefetch(destination + at + 2048, 1);
    Store64Colours(destination + at, _mm512_shuffle_epi8(Load64(pixels + at), spread));
  }
  return x;
}

AVX512 int32_t MergePictureBlocksAvx512(const uint8_t* red, const uint8_t* green,
                                        const uint8_t* blue, int32_t width, uint8_t* destination) {
  const __m512i redByte = _mm512_set1_epi32(0x00FF0000), blueByte = _mm512_set1_epi32(0xFF);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 4;
    for (const uint8_t* picture : {red, green, blue})
      _mm_prefetch(reinterpret_cast<const char*>(picture + at + 2048), _MM_HINT_T0);
    __builtin_prefetch(destination + at + 2048, 1);
    // Byte 2 of each picture's pixel: red's stays at byte 2, green's moves to
    // byte 1 and blue's to byte 0; two bit selects lay red's and blue's over
    // green's.
    const __m512i g = _mm512_srli_epi32(Load64(green + at), 8);
    const __m512i b = _mm512_srli_epi32(Load64(blue + at), 16);
    const __m512i rg = _mm512_ternarylogic_epi32(redByte, Load64(red + at), g, 0xCA);  // m ? r : g
    Store64Colours(destination + at, _mm512_ternarylogic_epi32(blueByte, b, rg, 0xCA));
  }
  return x;
}

}  // namespace lumamix::detail

#endif  // LUMAMIX_WIDE
