#include "lumamix/channel_rows.h"

#include "lumamix/channel_rows_wide.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumamix {
namespace {

// Pixel loads and stores at any alignment, as little-endian words.
inline uint32_t LoadPixel(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void StorePixel(uint8_t* p, uint32_t v) {
  __builtin_memcpy(p, &v, sizeof v);
}

constexpr uint32_t kFourthByte = 0xFF000000u;

inline uint32_t Grey(uint32_t v) {
  return v | (v << 8) | (v << 16);
}

#if defined(__SSE2__)
inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Streaming loops here starve at page boundaries unless the lines are asked for
// ahead: 2 KiB ahead in pixel rows, the same pixels' bytes (512) in planes.
constexpr ptrdiff_t kPrefetchPixels = 512;
inline void Prefetch(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// The four byte lanes of 16 pixels held in four registers: lanes[k] receives
// byte k of each pixel, in pixel order. Three rounds of byte interleaving
// gather each lane into 8-byte halves, which a 64-bit unpack joins.
inline void Deinterleave(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i lanes[4]) {
  const __m128i t0 = _mm_unpacklo_epi8(v0, v1), t1 = _mm_unpackhi_epi8(v0, v1);
  const __m128i t2 = _mm_unpacklo_epi8(v2, v3), t3 = _mm_unpackhi_epi8(v2, v3);
  const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi8(t2, t3), u3 = _mm_unpackhi_epi8(t2, t3);
  const __m128i w0 = _mm_unpacklo_epi8(u0, u1), w1 = _mm_unpackhi_epi8(u0, u1);
  const __m128i w2 = _mm_unpacklo_epi8(u2, u3), w3 = _mm_unpackhi_epi8(u2, u3);
  lanes[0] = _mm_unpacklo_epi64(w0, w2);
  lanes[1] = _mm_unpackhi_epi64(w0, w2);
  lanes[2] = _mm_unpacklo_epi64(w1, w3);
  lanes[3] = _mm_unpackhi_epi64(w1, w3);
}

// Four pixels' bytes 0 ... 2 replaced by rgb0 (whose fourth bytes are zero),
// byte 3 of the destination kept.
inline void StoreKeepingFourth(uint8_t* destination, __m128i rgb0) {
  const __m128i fourth = _mm_set1_epi32(static_cast<int>(kFourthByte));
  Store(destination, _mm_or_si128(_mm_and_si128(Load(destination), fourth), rgb0));
}
#endif

inline const pictures::RowRange& RangeOf(void* argument) {
  return *static_cast<const pictures::RowRange*>(argument);
}
inline ChannelJob& JobOf(const pictures::RowRange& range) {
  return pictures::JobOf<ChannelJob>(range);
}

// Address of stored row `row` of a picture, and of element (0, row) of an array.
inline uint8_t* RowOf(uint8_t* pixels, int32_t row, int32_t rowBytes) {
  return pixels + static_cast<ptrdiff_t>(row) * rowBytes;
}
inline uint8_t* PlaneRow(uint8_t* array, int32_t row, int32_t width) {
  return array == nullptr ? nullptr : array + static_cast<ptrdiff_t>(row) * width;
}

}  // namespace

namespace {

void SplitScalar(const uint8_t* pixels, int32_t from, int32_t to, uint8_t* const lanes[4]) {
  for (int32_t x = from; x < to; ++x) {
    const uint8_t* p = pixels + static_cast<ptrdiff_t>(x) * kPixelBytes;
    for (int k = 0; k < 4; ++k)
      if (lanes[k] != nullptr) lanes[k][x] = p[k];
  }
}

#if defined(__SSE2__)
// Pixels from ... of the row split 16 at a time with stores of kind Store16;
// returns where it stopped.
template <void (*Store16)(uint8_t*, __m128i)>
int32_t SplitBlocks(const uint8_t* pixels, int32_t from, int32_t width, uint8_t* const lanes[4]) {
  int32_t x = from;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* p = pixels + static_cast<ptrdiff_t>(x) * kPixelBytes;
    Prefetch(p + kPrefetchPixels * kPixelBytes);
    __m128i split[4];
    Deinterleave(Load(p), Load(p + 16), Load(p + 32), Load(p + 48), split);
    for (int k = 0; k < 4; ++k)
      if (lanes[k] != nullptr) Store16(lanes[k] + x, split[k]);
  }
  return x;
}

inline void Stream(uint8_t* p, __m128i v) {
  _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
}

// The pixels before every lane is aligned to `alignment` bytes (a power of two),
// or -1 when the lanes are not aligned alike.
int32_t PixelsBeforeAlignment(uint8_t* const lanes[4], int32_t alignment) {
  int32_t misalignment = -1;
  for (int k = 0; k < 4; ++k) {
    if (lanes[k] == nullptr) continue;
    const auto m =
        static_cast<int32_t>(reinterpret_cast<uintptr_t>(lanes[k]) & uintptr_t(alignment - 1));
    if (misalignment >= 0 && m != misalignment) return -1;
    misalignment = m;
  }
  return misalignment <= 0 ? 0 : alignment - misalignment;
}

// A lane `pixels` further on; an absent lane stays absent.
uint8_t* Offset(uint8_t* lane, int32_t pixels) {
  return lane == nullptr ? nullptr : lane + pixels;
}
#endif

}  // namespace

void SplitRow(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4], bool streaming) {
  int32_t x = 0;
#if LUMAMIX_WIDE
  const pictures::CpuLevel level = pictures::CpuLevelOf();
  if (level >= pictures::CpuLevel::kAvx2) {
    const bool wide = level >= pictures::CpuLevel::kAvx512;
    // Streaming, once the lanes reach a vector boundary together.
    const int32_t head = streaming ? PixelsBeforeAlignment(lanes, wide ? 64 : 32) : -1;
    if (head >= 0 && head < width) {
      SplitScalar(pixels, 0, head, lanes);
      uint8_t* const from[4] = {Offset(lanes[0], head), Offset(lanes[1], head),
                                Offset(lanes[2], head), Offset(lanes[3], head)};
      const uint8_t* rest = pixels + ptrdiff_t{head} * kPixelBytes;
      x = head + (wide ? detail::SplitBlocksAvx512Streaming(rest, width - head, from)
                       : detail::SplitBlocksAvx2Streaming(rest, width - head, from));
    } else {
      x = wide ? detail::SplitBlocksAvx512(pixels, width, lanes)
               : detail::SplitBlocksAvx2(pixels, width, lanes);
    }
    x = SplitBlocks<Store>(pixels, x, width, lanes);
    SplitScalar(pixels, x, width, lanes);
    return;
  }
#endif
#if defined(__SSE2__)
  const int32_t head = streaming ? PixelsBeforeAlignment(lanes, 16) : -1;
  if (head >= 0 && head < width) {
    SplitScalar(pixels, 0, head, lanes);
    x = SplitBlocks<Stream>(pixels, head, width, lanes);
  } else {
    x = SplitBlocks<Store>(pixels, 0, width, lanes);
  }
#else
  (void)streaming;
#endif
  SplitScalar(pixels, x, width, lanes);
}

void FinishStreamedRows() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

void GreyRow(const uint8_t* pixels, int32_t width, int32_t lane, uint8_t* destination) {
  const int shift = 8 * lane;
  int32_t x = 0;
#if LUMAMIX_WIDE
  if (pictures::CpuLevelOf() >= pictures::CpuLevel::kAvx512)
    x = detail::GreyBlocksAvx512(pixels, width, lane, destination);
#endif
#if defined(__SSE2__)
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; x + 4 <= width; x += 4) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * kPixelBytes;
    const __m128i v = _mm_and_si128(_mm_srl_epi32(Load(pixels + at), count), low);
    const __m128i grey = _mm_or_si128(_mm_or_si128(v, _mm_slli_epi32(v, 8)), _mm_slli_epi32(v, 16));
    StoreKeepingFourth(destination + at, grey);
  }
#endif
  for (; x < width; ++x) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * kPixelBytes;
    const uint32_t v = (LoadPixel(pixels + at) >> shift) & 0xFF;
    StorePixel(destination + at, (LoadPixel(destination + at) & kFourthByte) | Grey(v));
  }
}

void MergeRow(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
              uint8_t* destination) {
  int32_t x = 0;
#if LUMAMIX_WIDE
  const pictures::CpuLevel level = pictures::CpuLevelOf();
  if (level >= pictures::CpuLevel::kAvx512)
    x = detail::MergeBlocksAvx512(red, green, blue, width, destination);
  else if (level >= pictures::CpuLevel::kAvx2)
    x = detail::MergeBlocksAvx2(red, green, blue, width, destination);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16) {
    uint8_t* d = destination + static_cast<ptrdiff_t>(x) * kPixelBytes;
    Prefetch(red + x + kPrefetchPixels);
    Prefetch(green + x + kPrefetchPixels);
    Prefetch(blue + x + kPrefetchPixels);
    Prefetch(d + kPrefetchPixels * kPixelBytes);
    const __m128i r = Load(red + x), g = Load(green + x), b = Load(blue + x);
    const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i rLow = _mm_unpacklo_epi8(r, zero), rHigh = _mm_unpackhi_epi8(r, zero);
    StoreKeepingFourth(d, _mm_unpacklo_epi16(bgLow, rLow));
    StoreKeepingFourth(d + 16, _mm_unpackhi_epi16(bgLow, rLow));
    StoreKeepingFourth(d + 32, _mm_unpacklo_epi16(bgHigh, rHigh));
    StoreKeepingFourth(d + 48, _mm_unpackhi_epi16(bgHigh, rHigh));
  }
#endif
  for (; x < width; ++x) {
    uint8_t* d = destination + static_cast<ptrdiff_t>(x) * kPixelBytes;
    const uint32_t bgr = blue[x] | (uint32_t{green[x]} << 8) | (uint32_t{red[x]} << 16);
    StorePixel(d, (LoadPixel(d) & kFourthByte) | bgr);
  }
}

void MergePictureRow(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
                     uint8_t* destination) {
  int32_t x = 0;
#if LUMAMIX_WIDE
  if (pictures::CpuLevelOf() >= pictures::CpuLevel::kAvx512)
    x = detail::MergePictureBlocksAvx512(red, green, blue, width, destination);
#endif
#if defined(__SSE2__)
  const __m128i redMask = _mm_set1_epi32(0x00FF0000), greenMask = _mm_set1_epi32(0x0000FF00),
                blueMask = _mm_set1_epi32(0x000000FF);
  for (; x + 4 <= width; x += 4) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * kPixelBytes;
    const __m128i r = _mm_and_si128(Load(red + at), redMask);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(Load(green + at), 8), greenMask);
    const __m128i b = _mm_and_si128(_mm_srli_epi32(Load(blue + at), 16), blueMask);
    StoreKeepingFourth(destination + at, _mm_or_si128(_mm_or_si128(r, g), b));
  }
#endif
  for (; x < width; ++x) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * kPixelBytes;
    const uint32_t bgr = (LoadPixel(red + at) & 0x00FF0000u) |
                         ((LoadPixel(green + at) >> 8) & 0x0000FF00u) |
                         ((LoadPixel(blue + at) >> 16) & 0x000000FFu);
    StorePixel(destination + at, (LoadPixel(destination + at) & kFourthByte) | bgr);
  }
}

uint32_t PICTURES_THREAD_CALL ExtractChannelsWorker(void* argument) {
  const pictures::RowRange& range = RangeOf(argument);
  ChannelJob& job = JobOf(range);
  const int32_t width = job.head.width;
  const ptrdiff_t used = static_cast<ptrdiff_t>(width) * kPixelBytes;
  const uint8_t* source = RowOf(job.sourcePixels, range.first, job.sourceRowBytes);
  const bool alpha = job.maskPixels != nullptr && job.alphaArray != nullptr;
  const bool streaming = int64_t{width} * job.head.rows >= kStreamingPixels;
  const uint8_t* mask = alpha ? RowOf(job.maskPixels, range.first, job.maskRowBytes) : nullptr;
  for (int32_t row = range.first; row < range.end; ++row) {
    uint8_t* const colours[4] = {PlaneRow(job.blueArray, row, width),
                                 PlaneRow(job.greenArray, row, width),
                                 PlaneRow(job.redArray, row, width), nullptr};
    SplitRow(source, width, colours, streaming);
    source += used + job.sourcePad;
    if (alpha) {
      uint8_t* const lanes[4] = {nullptr, PlaneRow(job.alphaArray, row, width), nullptr, nullptr};
      SplitRow(mask, width, lanes, streaming);
      mask += used + job.maskPad;
    }
    pictures::CountRowDone(job.head);
  }
  if (streaming) FinishStreamedRows();
  return 0;
}

uint32_t PICTURES_THREAD_CALL ExtractPicturesWorker(void* argument) {
  const pictures::RowRange& range = RangeOf(argument);
  ChannelJob& job = JobOf(range);
  const struct {
    uint8_t* pixels;
    int32_t rowBytes;
    int32_t lane;
  } pictures[] = {{job.redPicturePixels, job.redPictureRowBytes, 2},
                  {job.greenPicturePixels, job.greenPictureRowBytes, 1},
                  {job.bluePicturePixels, job.bluePictureRowBytes, 0}};
  const uint8_t* source = RowOf(job.sourcePixels, range.first, job.sourceRowBytes);
  const ptrdiff_t step = static_cast<ptrdiff_t>(job.head.width) * kPixelBytes + job.sourcePad;
  for (int32_t row = range.first; row < range.end; ++row, source += step) {
    for (const auto& picture : pictures)
      if (picture.pixels != nullptr)
        GreyRow(source, job.head.width, picture.lane, RowOf(picture.pixels, row, picture.rowBytes));
    pictures::CountRowDone(job.head);
  }
  return 0;
}

uint32_t PICTURES_THREAD_CALL CombineChannelsWorker(void* argument) {
  const pictures::RowRange& range = RangeOf(argument);
  ChannelJob& job = JobOf(range);
  const int32_t width = job.head.width;
  const ptrdiff_t used = static_cast<ptrdiff_t>(width) * kPixelBytes;
  uint8_t* destination = RowOf(job.destPixels, range.first, job.destRowBytes);
  uint8_t* mask =
      job.maskPixels == nullptr ? nullptr : RowOf(job.maskPixels, range.first, job.maskRowBytes);
  for (int32_t row = range.first; row < range.end; ++row) {
    MergeRow(PlaneRow(job.redArray, row, width), PlaneRow(job.greenArray, row, width),
             PlaneRow(job.blueArray, row, width), width, destination);
    destination += used + job.destPad;
    if (mask != nullptr) {
      const uint8_t* alpha = PlaneRow(job.alphaArray, row, width);
      MergeRow(alpha, alpha, alpha, width, mask);
      mask += used + job.maskPad;
    }
    pictures::CountRowDone(job.head);
  }
  return 0;
}

uint32_t PICTURES_THREAD_CALL CombinePicturesWorker(void* argument) {
  const pictures::RowRange& range = RangeOf(argument);
  ChannelJob& job = JobOf(range);
  uint8_t* destination = RowOf(job.destPixels, range.first, job.destRowBytes);
  const ptrdiff_t step = static_cast<ptrdiff_t>(job.head.width) * kPixelBytes + job.destPad;
  for (int32_t row = range.first; row < range.end; ++row, destination += step) {
    MergePictureRow(RowOf(job.redPicturePixels, row, job.redPictureRowBytes),
                    RowOf(job.greenPicturePixels, row, job.greenPictureRowBytes),
                    RowOf(job.bluePicturePixels, row, job.bluePictureRowBytes), job.head.width,
                    destination);
    pictures::CountRowDone(job.head);
  }
  return 0;
}

}  // namespace lumamix
