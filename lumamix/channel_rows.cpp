/*
 * Turns 32-bit pixels into byte planes or grey pictures and puts them back together, one band of
 * rows per call. The four row functions forward to the kernel table that kRowKernels.Chosen()
 * returns; the workers fetch that table once per band and call its kernels directly. A worker
 * recovers its RowRange and then the ChannelJob from the untyped argument, and derives its
 * addresses from the band's absolute row numbers, so bands need nothing from each other.
 */
#include "lumamix/channel_rows.h"

#include <emmintrin.h>

#include "lumamix/row_kernels.h"

namespace lumamix {
namespace {

using detail::kRowKernels;
using detail::RowKernels;

inline const pictures::RowRange& RangeOf(void* argument) {
  return *static_cast<const pictures::RowRange*>(argument);
}
inline ChannelJob& JobOf(const pictures::RowRange& range) {
  return pictures::JobOf<ChannelJob>(range);
}

// Address of stored row `row` of a picture, and of element (0, row) of an array.
inline uint8_t* RowOf(uint8_t* pixels, int32_t row, int32_t rowBytes) {
  // Widening before the multiplication keeps a 64-bit build from overflowing int32_t on offsets
  // past 2 GiB.
  return pixels + static_cast<ptrdiff_t>(row) * rowBytes;
}
inline uint8_t* PlaneRow(uint8_t* array, int32_t row, int32_t width) {
  // Null must stay null: with an offset added, an absent channel would pass for a real lane and be
  // written to.
  return array == nullptr ? nullptr : array + static_cast<ptrdiff_t>(row) * width;
}

}  // namespace

void SplitRow(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4], bool streaming) {
  kRowKernels.Chosen().split(pixels, width, lanes, streaming);
}

void FinishStreamedRows() {
  _mm_sfence();
}

void GreyRow(const uint8_t* pixels, int32_t width, int32_t lane, uint8_t* destination) {
  kRowKernels.Chosen().grey(pixels, width, lane, destination);
}

void MergeRow(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
              uint8_t* destination) {
  kRowKernels.Chosen().merge(red, green, blue, width, destination);
}

void MergePictureRow(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
                     uint8_t* destination) {
  kRowKernels.Chosen().mergePicture(red, green, blue, width, destination);
}

uint32_t PICTURES_THREAD_CALL ExtractChannelsWorker(void* argument) {
  const pictures::RowRange& range = RangeOf(argument);
  ChannelJob& job = JobOf(range);
  const RowKernels& k = kRowKernels.Chosen();
  const int32_t width = job.head.width;
  const ptrdiff_t used = static_cast<ptrdiff_t>(width) * kPixelBytes;
  const bool alpha = job.maskPixels != nullptr && job.alphaArray != nullptr;
  // Decided from the whole picture, not the band, so every band of a job stores the same way. 2048
  // x 2048 is exactly the threshold and streams; the 64-bit product cannot overflow.
  const bool streaming = int64_t{width} * job.head.rows >= kStreamingPixels;
  // Rows may be joined only if no padding lies between them. The planes never have any, so only
  // the source counts, and the mask when it is read.
  const bool endToEnd = job.sourcePad == 0 && (!alpha || job.maskPad == 0);
  pictures::ForEachBatch(range, used, endToEnd, [&](int32_t first, int32_t rows) {
    // A batch is split as one long row: 3 rows of 1000 pixels become a run of 3000.
    const int32_t run = width * rows;
    uint8_t* const colours[4] = {PlaneRow(job.blueArray, first, width),
                                 PlaneRow(job.greenArray, first, width),
                                 PlaneRow(job.redArray, first, width), nullptr};
    k.split(RowOf(job.sourcePixels, first, job.sourceRowBytes), run, colours, streaming);
    if (alpha) {
      // Only slot 1 is set, so alpha comes from the mask pixel's byte 1 and its other bytes are
      // dropped.
      uint8_t* const lanes[4] = {nullptr, PlaneRow(job.alphaArray, first, width), nullptr,
                                 nullptr};
      k.split(RowOf(job.maskPixels, first, job.maskRowBytes), run, lanes, streaming);
    }
  });
  // The fence covers only the calling thread's stores, so it has to run here, before the worker
  // returns.
  if (streaming) FinishStreamedRows();
  return 0;
}

uint32_t PICTURES_THREAD_CALL ExtractPicturesWorker(void* argument) {
  const pictures::RowRange& range = RangeOf(argument);
  ChannelJob& job = JobOf(range);
  const RowKernels& k = kRowKernels.Chosen();
  const struct {
    uint8_t* pixels;
    int32_t rowBytes;
    int32_t lane;
  } pictures[] = {{job.redPicturePixels, job.redPictureRowBytes, 2},
                  {job.greenPicturePixels, job.greenPictureRowBytes, 1},
                  {job.bluePicturePixels, job.bluePictureRowBytes, 0}};
  const uint8_t* source = RowOf(job.sourcePixels, range.first, job.sourceRowBytes);
  // Equals the source's row distance, as sourcePad is that distance less the pixel bytes: 5 pixels
  // with a pad of 4 give 24.
  const ptrdiff_t step = static_cast<ptrdiff_t>(job.head.width) * kPixelBytes + job.sourcePad;
  pictures::ItemCount count(job.head, step);
  for (int32_t row = range.first; row < range.end; ++row, source += step) {
    for (const auto& picture : pictures)
      if (picture.pixels != nullptr)
        k.grey(source, job.head.width, picture.lane, RowOf(picture.pixels, row, picture.rowBytes));
    count.Done();
  }
  return 0;
}

uint32_t PICTURES_THREAD_CALL CombineChannelsWorker(void* argument) {
  const pictures::RowRange& range = RangeOf(argument);
  ChannelJob& job = JobOf(range);
  const RowKernels& k = kRowKernels.Chosen();
  const int32_t width = job.head.width;
  const ptrdiff_t used = static_cast<ptrdiff_t>(width) * kPixelBytes;
  uint8_t* destination = RowOf(job.destPixels, range.first, job.destRowBytes);
  uint8_t* mask =
      job.maskPixels == nullptr ? nullptr : RowOf(job.maskPixels, range.first, job.maskRowBytes);
  pictures::ItemCount count(job.head, used);
  for (int32_t row = range.first; row < range.end; ++row) {
    k.merge(PlaneRow(job.redArray, row, width), PlaneRow(job.greenArray, row, width),
            PlaneRow(job.blueArray, row, width), width, destination);
    destination += used + job.destPad;
    // maskPixels alone decides here, so a job that sets it must supply alphaArray too.
    if (mask != nullptr) {
      const uint8_t* alpha = PlaneRow(job.alphaArray, row, width);
      // One plane passed as all three colours gives grey: alpha 200 becomes bytes 200, 200, 200.
      k.merge(alpha, alpha, alpha, width, mask);
      mask += used + job.maskPad;
    }
    count.Done();
  }
  return 0;
}

uint32_t PICTURES_THREAD_CALL CombinePicturesWorker(void* argument) {
  const pictures::RowRange& range = RangeOf(argument);
  ChannelJob& job = JobOf(range);
  const RowKernels& k = kRowKernels.Chosen();
  uint8_t* destination = RowOf(job.destPixels, range.first, job.destRowBytes);
  const ptrdiff_t step = static_cast<ptrdiff_t>(job.head.width) * kPixelBytes + job.destPad;
  pictures::ItemCount count(job.head, step);
  for (int32_t row = range.first; row < range.end; ++row, destination += step) {
    // Each input is addressed by its own row distance, since the three may be padded differently.
    // Byte 2 values of 10, 20 and 30 in the red, green and blue pictures give result bytes 30, 20,
    // 10.
    k.mergePicture(RowOf(job.redPicturePixels, row, job.redPictureRowBytes),
                   RowOf(job.greenPicturePixels, row, job.greenPictureRowBytes),
                   RowOf(job.bluePicturePixels, row, job.bluePictureRowBytes), job.head.width,
                   destination);
    count.Done();
  }
  return 0;
}

}  // namespace lumamix
