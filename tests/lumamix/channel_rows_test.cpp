// The row kernels and workers against plain per-pixel formulas: every width
// up to a few SIMD blocks, unaligned buffers, padded rows with a different row
// distance for every picture, partial bands, and rowsDone.
#include "lumamix/channel_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lumamix/row_kernels.h"
#include "pictures/cpu_levels.h"
#include "tests/pictures/every_level.h"

namespace lumamix {
namespace {

using detail::kRowKernels;
using pictures::CpuLevel;
using pictures::testing::OnEveryLevel;

// The same seed gives the same bytes on every run and platform, so a failure can be repeated. Each
// 32-bit random number supplies its low 8 bits.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Widths around the 4-, 16-, 32- and 64-pixel blocks; offsets 1 and 3 misalign
// every row.
constexpr int32_t kMaxWidth = 140;
constexpr size_t kOffsets[] = {0, 1, 3};

TEST(ChannelRows, SplitRowCopiesEachRequestedByte) {
  OnEveryLevel([&](CpuLevel level) {
    // The lane loops further down declare an int k of their own, which hides this reference; the
    // split call stands outside them and uses the kernels.
    const detail::RowKernels& k = kRowKernels.At(level);
    uint32_t seed = 1;
    for (bool streaming : {false, true}) {
      // stagger 0: the lanes aligned alike, each at the same distance from a
      // 64-byte boundary (streamed when asked); 1: unlike.
      for (size_t stagger : {0, 1}) {
        for (size_t offset : kOffsets) {
          for (int32_t width = 0; width <= kMaxWidth; ++width) {
            // The vector ends with the last pixel of the row, without slack, so a kernel that
            // reads further leaves the allocation. The running seed gives each case different
            // bytes.
            const std::vector<uint8_t> source = RandomBytes(offset + width * 4, seed++);
            const uint8_t* pixels = source.data() + offset;
            // Every subset of the four lanes; lanes not asked for stay untouched.
            for (int subset = 0; subset < 16; ++subset) {
              std::vector<uint8_t> planes[4];
              // A null lane tells the kernel that this channel is not wanted.
              uint8_t* lanes[4] = {};
              size_t at[4];
              for (int k = 0; k < 4; ++k) {
                // The plane has room for up to 63 bytes of alignment, the offset, the stagger, the
                // row and one guard byte behind it, all preset to 0xA5 so that a stray write
                // shows.
                planes[k].assign(64 + offset + k * stagger + width + 1, 0xA5);
                const auto base = reinterpret_cast<uintptr_t>(planes[k].data());
                // Finds the first 64-byte boundary in the plane and goes offset plus stagger
                // beyond it. If the plane starts 16 past a boundary, with offset 1, stagger 1 and
                // lane 2, the result is 48 + 1 + 2 = 51, which is 3 past the next boundary. The
                // outer remainder turns 64 into 0 for a plane that is already aligned.
                at[k] = (64 - base % 64) % 64 + offset + k * stagger;
                if (subset & (1 << k)) lanes[k] = planes[k].data() + at[k];
              }
              k.split(pixels, width, lanes, streaming);
              // Streamed rows are finished before the planes are looked at; ordinary stores need
              // no such step.
              if (streaming) FinishStreamedRows();
              for (int k = 0; k < 4; ++k) {
                for (int32_t x = 0; x < width; ++x) {
                  // Lane k is byte k of each four-byte pixel. Subset 5, binary 0101, asks for
                  // lanes 0 and 2, so planes 1 and 3 must still hold 0xA5 throughout.
                  const uint8_t want = (subset & (1 << k)) ? pixels[x * 4 + k] : 0xA5;
                  ASSERT_EQ(planes[k][at[k] + x], want)
                      << "width " << width << " offset " << offset << " stagger " << stagger
                      << " streaming " << streaming << " lane " << k << " x " << x;
                }
                // The guard byte is checked for lanes that were not asked for as well.
                ASSERT_EQ(planes[k][at[k] + width], 0xA5) << "written past the row";
              }
            }
          }
        }
      }
    }
  });
}

TEST(ChannelRows, RowKernelsMatchTheirFormulasAndKeepTheFourthByte) {
  OnEveryLevel([&](CpuLevel level) {
    const detail::RowKernels& k = kRowKernels.At(level);
    uint32_t seed = 100;
    for (size_t offset : kOffsets) {
      for (int32_t width = 0; width <= kMaxWidth; ++width) {
        SCOPED_TRACE(::testing::Message() << "width " << width << " offset " << offset);
        // Each buffer has a whole pixel behind the row. In the outputs it must come back
        // unchanged, which catches kernels that round the width up to a full block.
        const size_t bytes = offset + width * 4 + 4;  // one pixel beyond the row
        const std::vector<uint8_t> red = RandomBytes(bytes, seed++),
                                   green = RandomBytes(bytes, seed++),
                                   blue = RandomBytes(bytes, seed++),
                                   before = RandomBytes(bytes, seed++);
        // The same buffers serve as planes for merge, which reads one byte per pixel, and as
        // pictures for grey and mergePicture, which read four.
        const uint8_t *r = red.data() + offset, *g = green.data() + offset,
                      *b = blue.data() + offset;

        for (int32_t lane = 0; lane < 4; ++lane) {
          // Starting from a copy of before, not from zeros, makes it visible when a kernel
          // overwrites the fourth byte.
          std::vector<uint8_t> out = before;
          // The chosen lane goes into the first three bytes of each output pixel, which makes it
          // grey.
          k.grey(r, width, lane, out.data() + offset);
          for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
              ASSERT_EQ(out[offset + x * 4 + c],
                        c < 3 ? r[x * 4 + lane] : before[offset + x * 4 + 3])
                  << "GreyRow lane " << lane << " x " << x;
          ASSERT_TRUE(std::equal(out.end() - 4, out.end(), before.end() - 4));
        }

        std::vector<uint8_t> merged = before;
        k.merge(r, g, b, width, merged.data() + offset);
        std::vector<uint8_t> fromPictures = before;
        k.mergePicture(r, g, b, width, fromPictures.data() + offset);
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t* m = &merged[offset + x * 4];
          const uint8_t* p = &fromPictures[offset + x * 4];
          const uint8_t fourth = before[offset + x * 4 + 3];
          // Output pixels are stored blue, green, red, so the arguments r, g and b land in bytes
          // 2, 1 and 0.
          ASSERT_EQ(m[0], b[x]) << "MergeRow x " << x;
          ASSERT_EQ(m[1], g[x]);
          ASSERT_EQ(m[2], r[x]);
          ASSERT_EQ(m[3], fourth);
          // From pictures, each input gives its byte 2, whichever channel it stands for. At x 5
          // all three are read at byte 22.
          ASSERT_EQ(p[0], b[x * 4 + 2]) << "MergePictureRow x " << x;
          ASSERT_EQ(p[1], g[x * 4 + 2]);
          ASSERT_EQ(p[2], r[x * 4 + 2]);
          ASSERT_EQ(p[3], fourth);
        }
        ASSERT_TRUE(std::equal(merged.end() - 4, merged.end(), before.end() - 4));
        ASSERT_TRUE(std::equal(fromPictures.end() - 4, fromPictures.end(), before.end() - 4));
      }
    }
  });
}

// A picture of rows rows with its own padding, filled with random bytes.
struct Picture {
  Picture(int32_t width, int32_t rows, int32_t pad, uint32_t seed)
      : rowBytes(width * 4 + pad), bytes(RandomBytes(static_cast<size_t>(rowBytes) * rows, seed)) {}
  // Rows are rowBytes apart, not width * 4; with width 21 and pad 12, row 2 starts at byte 192. No
  // bounds are checked.
  uint8_t* Pixel(int32_t x, int32_t row) { return bytes.data() + row * rowBytes + x * 4; }
  const uint8_t* Pixel(int32_t x, int32_t row) const {
    return bytes.data() + row * rowBytes + x * 4;
  }
  // This must stay declared before bytes: members are initialised in declaration order, and the
  // size of bytes is computed from rowBytes.
  int32_t rowBytes;
  std::vector<uint8_t> bytes;
};

// 21 is 16 + 4 + 1, so a row needs more than one block size and leaves a single pixel over.
constexpr int32_t kWidth = 21, kRows = 9;

// Runs worker over rows [first, end) of job, as RunRows gives a band to one thread.
void RunBand(pictures::RowWorker worker, ChannelJob& job, int32_t first, int32_t end) {
  // The range holds only a pointer to the job's head, and the worker reaches the job through it.
  // The count of finished rows is kept there too, so it carries over from one band to the next.
  pictures::RowRange range{first, end, &job.head};
  EXPECT_EQ(worker(&range), 0u);
}

ChannelJob JobOf(int32_t width, int32_t rows) {
  // Everything not set here is zero or null, so a test fills in just the fields its worker uses,
  // and a picture without padding needs no pad.
  ChannelJob job{};
  job.head.width = width;
  job.head.rows = rows;
  job.bytesPerPixel = 4;
  return job;
}

// Rows outside the band must come out as they went in.
constexpr int32_t kFirst = 2, kEnd = 7;
bool InBand(int32_t row) {
  // The end is exclusive: rows 2 to 6 are in the band, five in all, with untouched rows on both
  // sides.
  return row >= kFirst && row < kEnd;
}

TEST(ChannelRows, ExtractionWorkersFollowEachPicturesRowDistance) {
  // The row distances are 96 bytes for the source, 104 for the mask, 88 for red, 84 for green and
  // 104 for blue. A worker that advanced one picture by another's distance would drift from the
  // second row on.
  Picture source(kWidth, kRows, 12, 1), mask(kWidth + 3, kRows, 8, 2);
  Picture red(kWidth, kRows, 4, 3), green(kWidth, kRows, 0, 4), blue(kWidth, kRows, 20, 5);
  const Picture redBefore = red, greenBefore = green, blueBefore = blue;
  const size_t plane = kWidth * kRows;
  std::vector<uint8_t> arrays[4];
  for (auto& a : arrays) a.assign(plane, 0x5A);

  ChannelJob job = JobOf(kWidth, kRows);
  job.sourcePixels = source.bytes.data();
  job.sourceRowBytes = source.rowBytes;
  job.sourcePad = source.rowBytes - kWidth * 4;
  job.maskPixels = mask.bytes.data();
  job.maskRowBytes = mask.rowBytes;
  // The pad counts from the job's width, not from the mask's own: 104 - 84 = 20 bytes, made up of
  // three unused pixels and 8 bytes of padding.
  job.maskPad = mask.rowBytes - kWidth * 4;  // the mask may be wider than the source
  job.redArray = arrays[0].data();
  job.greenArray = arrays[1].data();
  job.blueArray = arrays[2].data();
  job.alphaArray = arrays[3].data();
  job.redPicturePixels = red.bytes.data();
  job.redPictureRowBytes = red.rowBytes;
  job.greenPicturePixels = green.bytes.data();
  job.greenPictureRowBytes = green.rowBytes;
  job.bluePicturePixels = blue.bytes.data();
  job.bluePictureRowBytes = blue.rowBytes;

  RunBand(ExtractChannelsWorker, job, kFirst, kEnd);
  EXPECT_EQ(job.head.rowsDone, kEnd - kFirst);
  RunBand(ExtractPicturesWorker, job, kFirst, kEnd);
  // The second worker adds its five rows to the first one's, because the same job is used and
  // rowsDone is not reset in between.
  EXPECT_EQ(job.head.rowsDone, 2 * (kEnd - kFirst));

  for (int32_t row = 0; row < kRows; ++row) {
    for (int32_t x = 0; x < kWidth; ++x) {
      SCOPED_TRACE(::testing::Message() << "row " << row << " x " << x);
      // The arrays have no padding, so row 3, x 4 is element 3 * 21 + 4 = 67, whatever the
      // distances of the pictures are.
      const size_t i = row * kWidth + x;
      const uint8_t* s = source.Pixel(x, row);
      const bool in = InBand(row);
      // Red, green and blue come from source bytes 2, 1 and 0, and alpha from byte 1 of the mask
      // pixel. Outside the band the preset 0x5A must remain.
      ASSERT_EQ(arrays[0][i], in ? s[2] : 0x5A);
      ASSERT_EQ(arrays[1][i], in ? s[1] : 0x5A);
      ASSERT_EQ(arrays[2][i], in ? s[0] : 0x5A);
      ASSERT_EQ(arrays[3][i], in ? mask.Pixel(x, row)[1] : 0x5A);
      const struct {
        Picture& out;
        const Picture& before;
        int lane;
      } pictures[] = {{red, redBefore, 2}, {green, greenBefore, 1}, {blue, blueBefore, 0}};
      for (const auto& p : pictures) {
        const uint8_t* got = p.out.Pixel(x, row);
        const uint8_t* old = p.before.Pixel(x, row);
        // An extracted picture shows its channel as grey, the same value in three bytes; the
        // fourth keeps what it held before.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], in ? s[p.lane] : old[c]) << "lane " << p.lane;
        ASSERT_EQ(got[3], old[3]);
      }
    }
  }
  // Padding is never written.
  for (const auto& [out, before] : {std::pair{&red, &redBefore}, {&blue, &blueBefore}})
    for (int32_t row = 0; row < kRows; ++row)
      for (int32_t i = kWidth * 4; i < out->rowBytes; ++i)
        ASSERT_EQ(out->bytes[row * out->rowBytes + i], before->bytes[row * before->rowBytes + i]);

  // Without a mask the alpha array is left alone.
  std::vector<uint8_t> alphaBefore = arrays[3];
  // With the colour arrays gone too, the alpha array is the only output left in this job, and the
  // worker must cope with having nothing to write. This run covers all rows, so none is excused by
  // the band.
  job.maskPixels = nullptr;
  job.redArray = job.greenArray = job.blueArray = nullptr;
  RunBand(ExtractChannelsWorker, job, 0, kRows);
  EXPECT_EQ(arrays[3], alphaBefore);
}

// Runs ExtractChannelsWorker over a whole unpadded source of width x rows and a
// mask with maskPad bytes after each row, and checks every array element.
void ExpectExtractedWhole(int32_t width, int32_t rows, int32_t maskPad) {
  const Picture source(width, rows, 0, 21), mask(width, rows, maskPad, 22);
  const size_t plane = static_cast<size_t>(width) * rows;
  std::vector<uint8_t> arrays[4];
  for (auto& a : arrays) a.assign(plane, 0);
  ChannelJob job = JobOf(width, rows);
  // The job's pointers are not const, hence the casts.
  job.sourcePixels = const_cast<uint8_t*>(source.bytes.data());
  // The source's pad stays at the zero JobOf gave it, which is right because these rows have no
  // padding.
  job.sourceRowBytes = source.rowBytes;
  job.maskPixels = const_cast<uint8_t*>(mask.bytes.data());
  job.maskRowBytes = mask.rowBytes;
  job.maskPad = maskPad;
  job.redArray = arrays[0].data();
  job.greenArray = arrays[1].data();
  job.blueArray = arrays[2].data();
  job.alphaArray = arrays[3].data();
  RunBand(ExtractChannelsWorker, job, 0, rows);
  EXPECT_EQ(job.head.rowsDone, rows);
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(row) * width + x;
      const uint8_t* s = source.Pixel(x, row);
      // Comparing four ints at once reports the whole pixel as numbers when one channel is wrong.
      ASSERT_EQ((std::array<int, 4>{arrays[0][i], arrays[1][i], arrays[2][i], arrays[3][i]}),
                (std::array<int, 4>{s[2], s[1], s[0], mask.Pixel(x, row)[1]}))
          << "row " << row << " x " << x;
    }
  }
}

// Rows without padding are split many at a time; a padded mask beside them
// still goes row by row.
TEST(ChannelRows, ASourceWithoutPaddingBesideAPaddedMask) {
  // The source is the same size as in the whole-picture case; only the 8 bytes after each mask row
  // stop the mask from being treated as one long run.
  ExpectExtractedWhole(kWidth, kRows, 8);
}

TEST(ChannelRows, LargePicturesAreSplitTheSameWay) {
  // Enough pixels for streamed stores; a width that is no multiple of 16, so
  // plane rows start at every alignment.
  constexpr int32_t width = 2050, rows = 2047;
  // The picture has 4,196,350 pixels. If the threshold is ever raised above that, this stops the
  // build instead of letting the test quietly miss the streamed path.
  static_assert(int64_t{width} * rows >= kStreamingPixels);
  ExpectExtractedWhole(width, rows, 0);
}

TEST(ChannelRows, CombinationWorkersFollowEachPicturesRowDistance) {
  const size_t plane = kWidth * kRows;
  const std::vector<uint8_t> red = RandomBytes(plane, 7), green = RandomBytes(plane, 8),
                             blue = RandomBytes(plane, 9), alpha = RandomBytes(plane, 10);
  // Here the mask is an output, like the result. Both start with random bytes, and copies are kept
  // to show what must not change.
  Picture result(kWidth, kRows, 8, 11), mask(kWidth, kRows, 4, 12);
  const Picture resultBefore = result, maskBefore = mask;

  ChannelJob job = JobOf(kWidth, kRows);
  job.destPixels = result.bytes.data();
  job.destRowBytes = result.rowBytes;
  job.destPad = result.rowBytes - kWidth * 4;
  job.maskPixels = mask.bytes.data();
  job.maskRowBytes = mask.rowBytes;
  job.maskPad = mask.rowBytes - kWidth * 4;
  // The array fields are outputs for the extracting workers and inputs here, so the shared job
  // type can't make them const.
  job.redArray = const_cast<uint8_t*>(red.data());
  job.greenArray = const_cast<uint8_t*>(green.data());
  job.blueArray = const_cast<uint8_t*>(blue.data());
  job.alphaArray = const_cast<uint8_t*>(alpha.data());
  RunBand(CombineChannelsWorker, job, kFirst, kEnd);
  EXPECT_EQ(job.head.rowsDone, kEnd - kFirst);

  for (int32_t row = 0; row < kRows; ++row) {
    // The loop runs over all bytes of a row, padding included. The result's rows have 84 bytes of
    // pixels and 8 of padding, so from byte 84 on x is 21 or more and the old content is expected.
    for (int32_t i = 0; i < result.rowBytes; ++i) {
      const int32_t x = i / 4, c = i % 4;
      const size_t at = row * result.rowBytes + i;
      const size_t element = row * kWidth + x;
      const bool written = InBand(row) && x < kWidth && c < 3;
      // The test of written comes first on purpose: in the padding, element points beyond the row,
      // and in the last row beyond the arrays, so it must not be used there.
      const uint8_t want = !written ? resultBefore.bytes[at]
                           : c == 0 ? blue[element]
                           : c == 1 ? green[element]
                                    : red[element];
      ASSERT_EQ(result.bytes[at], want) << "result row " << row << " byte " << i;
    }
    for (int32_t i = 0; i < mask.rowBytes; ++i) {
      const int32_t x = i / 4, c = i % 4;
      const size_t at = row * mask.rowBytes + i;
      const bool written = InBand(row) && x < kWidth && c < 3;
      // Alpha is written as grey into three bytes of the mask pixel, and the fourth is kept.
      ASSERT_EQ(mask.bytes[at], written ? alpha[row * kWidth + x] : maskBefore.bytes[at])
          << "mask row " << row << " byte " << i;
    }
  }

  // From pictures: three inputs, each with a row distance of its own.
  Picture r(kWidth, kRows, 0, 13), g(kWidth + 2, kRows, 4, 14), b(kWidth, kRows, 36, 15);
  Picture out(kWidth, kRows, 12, 16);
  const Picture outBefore = out;
  // A new job instead of the old one, so the arrays and the mask are null and the pictures are the
  // only inputs. Their rows are 84, 96 and 120 bytes apart, and the output's are 96.
  ChannelJob pictures = JobOf(kWidth, kRows);
  pictures.destPixels = out.bytes.data();
  pictures.destRowBytes = out.rowBytes;
  pictures.destPad = out.rowBytes - kWidth * 4;
  pictures.redPicturePixels = r.bytes.data();
  pictures.redPictureRowBytes = r.rowBytes;
  pictures.greenPicturePixels = g.bytes.data();
  pictures.greenPictureRowBytes = g.rowBytes;
  pictures.bluePicturePixels = b.bytes.data();
  pictures.bluePictureRowBytes = b.rowBytes;
  RunBand(CombinePicturesWorker, pictures, kFirst, kEnd);
  EXPECT_EQ(pictures.head.rowsDone, kEnd - kFirst);
  for (int32_t row = 0; row < kRows; ++row) {
    for (int32_t i = 0; i < out.rowBytes; ++i) {
      const int32_t x = i / 4, c = i % 4;
      const size_t at = row * out.rowBytes + i;
      const bool written = InBand(row) && x < kWidth && c < 3;
      // Each colour is taken from byte 2 of its own picture, as the mergePicture kernel does, and
      // placed in the output's blue, green, red order.
      const uint8_t want = !written ? outBefore.bytes[at]
                           : c == 0 ? b.Pixel(x, row)[2]
                           : c == 1 ? g.Pixel(x, row)[2]
                                    : r.Pixel(x, row)[2];
      ASSERT_EQ(out.bytes[at], want) << "row " << row << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace lumamix
