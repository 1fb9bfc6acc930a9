// The row workers on their own, against the formulas of reference.h: every
// byte of the destination (pixels, the untouched fourth bytes and the row
// padding) must equal the reference's, for 3- and 4-byte pixels, padded rows,
// any split of the items into bands, and the scratch-free bilinear path.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lumascale/halving_kernels.h"
#include "lumascale/scale_job.h"
#include "reference.h"
#include "tests/pictures/every_level.h"

namespace lumascale {
namespace {

using reference::Image;

constexpr uint8_t kFill = 0xA5;  // what a destination holds before the run

struct Size {
  int32_t sw, sh, dw, dh;
};

// Growing, shrinking, mixed, identity, steps that are not exact in binary,
// spans that need the tail rule (7 to 3, 10 to 9), whole power-of-two steps
// (2, 4, 8, 16), doublings both ways, halvings wide enough for whole vector
// blocks with a rest (71 and 50 outputs) or without one (32), and one-pixel
// edges.
const Size kSizes[] = {
    {10, 3, 4, 3},    {2, 2, 4, 4},    {7, 7, 3, 3},    {5, 9, 5, 9},   {10, 10, 9, 9},
    {13, 17, 5, 7},   {1, 1, 3, 2},    {3, 1, 1, 1},    {6, 5, 17, 3},  {31, 20, 32, 19},
    {64, 48, 27, 33}, {11, 40, 11, 3}, {40, 11, 3, 11}, {1, 30, 1, 7},  {16, 12, 8, 6},
    {64, 48, 16, 3},  {40, 40, 20, 5}, {3, 8, 3, 4},    {1, 1, 2, 2},   {5, 9, 10, 18},
    {9, 4, 18, 8},    {142, 6, 71, 3}, {100, 8, 50, 4}, {64, 4, 32, 2}, {23, 5, 46, 10},
};

// Starts the job's fields for src -> dst; width and rows follow the worker.
ScaleJob JobFor(const Image& src, Image& dst) {
  ScaleJob job{};
  job.sourcePixels = src.bytes.data();
  job.destPixels = dst.bytes.data();
  job.sourceWidth = src.width;
  job.sourceHeight = src.height;
  job.sourceRowBytes = src.rowBytes;
  job.destRowBytes = dst.rowBytes;
  job.bytesPerPixel = src.bytesPerPixel;
  job.xStep = static_cast<double>(src.width) / dst.width;
  job.yStep = static_cast<double>(src.height) / dst.height;
  job.destWidth = dst.width;
  job.destHeight = dst.height;
  return job;
}

void WithMask(ScaleJob& job, const Image& mask, Image& destMask) {
  job.maskPixels = mask.bytes.data();
  job.maskRowBytes = mask.rowBytes;
  job.destMaskPixels = destMask.bytes.data();
  job.destMaskRowBytes = destMask.rowBytes;
}

// Runs the worker over all items in bands of random sizes (small ones, or up to
// all that are left), as several threads would; every item must be counted once.
void RunInBands(ScaleJob& job, RowWorker worker, int32_t items, std::mt19937& rng) {
  job.head.rows = items;
  for (int32_t first = 0; first < items;) {
    const auto most = static_cast<uint32_t>(rng() % 2 == 0 ? 7 : items - first);
    const int32_t end = std::min<int32_t>(items, first + 1 + static_cast<int32_t>(rng() % most));
    RowRange range{first, end, &job.head};
    EXPECT_EQ(worker(&range), 0u);
    first = end;
  }
  EXPECT_EQ(job.head.rowsDone, items);
}

enum class Kind { Bilinear, Horizontal, Vertical };

struct WorkerRun {
  Kind kind;
  RowWorker plain, masked;
};

const WorkerRun kRuns[] = {
    {Kind::Bilinear, BilinearWorker, BilinearMaskWorker},
    {Kind::Horizontal, HorizontalAverageWorker, HorizontalAverageMaskWorker},
    {Kind::Vertical, VerticalAverageWorker, VerticalAverageMaskWorker},
};

// The reference's result for one kind, into expected (same layout as the
// destination, already holding its initial bytes). Returns the tail count.
int Expect(Kind kind, const Image& src, Image& expected) {
  switch (kind) {
    case Kind::Bilinear:
      reference::Bilinear(src, expected, static_cast<double>(src.width) / expected.width,
                          static_cast<double>(src.height) / expected.height);
      return 0;
    case Kind::Horizontal:
      return reference::HorizontalAverage(src, expected,
                                          static_cast<double>(src.width) / expected.width);
    case Kind::Vertical:
      return reference::VerticalAverage(src, expected,
                                        static_cast<double>(src.height) / expected.height);
  }
  return 0;
}

// A case a worker takes: the averages only reduce (or keep) their direction.
bool Applies(Kind kind, const Size& s, Size& used) {
  used = s;
  if (kind == Kind::Horizontal) used.dh = s.sh;
  if (kind == Kind::Vertical) used.dw = s.sw;
  return kind == Kind::Bilinear || (kind == Kind::Horizontal && s.dw <= s.sw) ||
         (kind == Kind::Vertical && s.dh <= s.sh);
}

void Start(ScaleJob& job, Kind kind, const Size& s) {
  job.head.width = kind == Kind::Bilinear ? s.dw : s.sw;
}

int32_t Items(Kind kind, const Size& s) {
  return kind == Kind::Bilinear ? s.dh : kind == Kind::Horizontal ? s.sh : s.sw;
}

class ScaleWorkers : public ::testing::Test {
 protected:
  void TearDown() override { SetScratchFailureForTesting(false); }
  std::mt19937 rng{20240615};
};

TEST_F(ScaleWorkers, MatchTheFormulasBitForBit) {
  int tails = 0;
  pictures::testing::OnEveryLevel([&](pictures::CpuLevel level) {
    for (bool scratchFails : {false, true}) {
      SetScratchFailureForTesting(scratchFails);
      for (const WorkerRun& run : kRuns)
        for (const Size& size : kSizes)
          for (int32_t bpp : {3, 4})
            for (int32_t padding : {0, 5}) {
              Size s;
              if (!Applies(run.kind, size, s)) continue;
              SCOPED_TRACE(std::to_string(static_cast<int>(run.kind)) + ": " +
                           std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " +
                           std::to_string(s.dw) + "x" + std::to_string(s.dh) + ", " +
                           std::to_string(bpp) + " bytes, padding " + std::to_string(padding) +
                           (scratchFails ? ", no scratch" : ""));
              const Image src = reference::RandomImage(s.sw, s.sh, bpp, padding, rng);
              Image dst(s.dw, s.dh, bpp, padding + 2, kFill);
              Image expected = dst;
              tails += Expect(run.kind, src, expected);
              ScaleJob job = JobFor(src, dst);
              job.halving = &detail::kHalving.At(level);
              Start(job, run.kind, s);
              RunInBands(job, run.plain, Items(run.kind, s), rng);
              ASSERT_EQ(dst.bytes, expected.bytes);
            }
    }
  });
  EXPECT_GT(tails, 0) << "no case closed its last span with the tail rule";
}

TEST_F(ScaleWorkers, MaskWorkersScaleTheMaskInStepWithTheColours) {
  for (bool scratchFails : {false, true}) {
    SetScratchFailureForTesting(scratchFails);
    for (const WorkerRun& run : kRuns)
      for (const Size& size : kSizes)
        for (int32_t bpp : {3, 4}) {
          Size s;
          if (!Applies(run.kind, size, s)) continue;
          SCOPED_TRACE(std::to_string(static_cast<int>(run.kind)) + ": " + std::to_string(s.sw) +
                       "x" + std::to_string(s.sh) + " -> " + std::to_string(s.dw) + "x" +
                       std::to_string(s.dh) + ", " + std::to_string(bpp) + " bytes");
          const Image src = reference::RandomImage(s.sw, s.sh, bpp, 1, rng);
          const Image mask = reference::RandomImage(s.sw, s.sh, 4, 8, rng);
          Image dst(s.dw, s.dh, bpp, 3, kFill);
          Image destMask(s.dw, s.dh, 4, 4, kFill);
          Image expected = dst, expectedMask = destMask;
          Expect(run.kind, src, expected);
          Expect(run.kind, mask, expectedMask);
          ScaleJob job = JobFor(src, dst);
          WithMask(job, mask, destMask);
          Start(job, run.kind, s);
          RunInBands(job, run.masked, Items(run.kind, s), rng);
          ASSERT_EQ(dst.bytes, expected.bytes);
          ASSERT_EQ(destMask.bytes, expectedMask.bytes);
        }
  }
}

// Large enough for the four-row groups and the column strips (256 columns) to
// cut through the picture, with bands that do not fall on their edges.
TEST_F(ScaleWorkers, WideAndTallPicturesCrossGroupAndStripEdges) {
  const Size sizes[] = {{700, 45, 301, 45}, {601, 90, 601, 37}, {333, 61, 800, 150},
                        {702, 45, 351, 45}, {601, 90, 601, 45}, {600, 64, 150, 16},
                        {1700, 8, 1700, 4}, {333, 61, 666, 122}};
  for (const WorkerRun& run : kRuns)
    for (const Size& size : sizes) {
      Size s;
      if (!Applies(run.kind, size, s)) continue;
      SCOPED_TRACE(std::to_string(static_cast<int>(run.kind)) + ": " + std::to_string(s.sw) + "x" +
                   std::to_string(s.sh));
      const Image src = reference::RandomImage(s.sw, s.sh, 4, 0, rng);
      Image dst(s.dw, s.dh, 4, 0, kFill);
      Image expected = dst;
      Expect(run.kind, src, expected);
      ScaleJob job = JobFor(src, dst);
      Start(job, run.kind, s);
      const int32_t items = Items(run.kind, s);
      job.head.rows = items;
      const int32_t cut = items / 3 + 1;
      for (RowRange range : {RowRange{0, cut, &job.head}, RowRange{cut, items, &job.head}})
        run.plain(&range);
      EXPECT_EQ(job.head.rowsDone, items);
      ASSERT_EQ(dst.bytes, expected.bytes);
    }
}

// Each level's halving kernels against the byte average, for every count up to
// a few of the widest blocks and at every alignment of a 64-byte line: what
// they report done is written, nothing else is, and byte 3 of a 4-byte pixel
// is kept.
TEST(HalvingKernels, AverageEveryBlockTheyReportDone) {
  std::mt19937 rng(7);
  const auto random = [&](size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
  };
  pictures::testing::OnEveryLevel([&](pictures::CpuLevel level) {
    const detail::HalvingKernels& k = detail::kHalving.At(level);
    for (size_t offset : {0, 1, 7, 33})
      for (int32_t n = 0; n <= 70; ++n) {
        SCOPED_TRACE("offset " + std::to_string(offset) + ", count " + std::to_string(n));
        for (int bpp : {3, 4}) {
          const std::vector<uint8_t> source = random(offset + 2 * n * bpp);
          const std::vector<uint8_t> before = random(offset + n * bpp + 4);
          std::vector<uint8_t> dest = before;
          const uint8_t* s = source.data() + offset;
          uint8_t* d = dest.data() + offset;
          const int32_t done = bpp == 4 ? k.pixelPairs4(s, d, n) : k.pixelPairs3(s, d, n);
          ASSERT_LE(done, n);
          ASSERT_LT(n - done, 8) << bpp << " bytes";
          for (int32_t i = 0; i < n * bpp; ++i) {
            const int32_t j = i / bpp, c = i % bpp;
            const int want = j >= done || c == 3
                                 ? before[offset + i]
                                 : (s[2 * j * bpp + c] + s[(2 * j + 1) * bpp + c] + 1) / 2;
            ASSERT_EQ(d[i], want) << bpp << " bytes, byte " << i;
          }
          ASSERT_TRUE(std::equal(dest.end() - 4, dest.end(), before.end() - 4));
        }
        for (bool four : {false, true}) {
          const int32_t bytes = 4 * n + 3;
          const std::vector<uint8_t> a = random(offset + bytes), b = random(offset + bytes);
          const std::vector<uint8_t> before = random(offset + bytes + 4);
          std::vector<uint8_t> dest = before;
          const int32_t done = k.rowPair(a.data() + offset, b.data() + offset, dest.data() + offset,
                                         bytes, four, 0, 0);
          ASSERT_EQ(done, bytes - bytes % 16);
          for (int32_t i = 0; i < bytes; ++i) {
            const size_t at = offset + i;
            const int want =
                i >= done || (four && i % 4 == 3) ? before[at] : (a[at] + b[at] + 1) / 2;
            ASSERT_EQ(dest[at], want) << "row pair, byte " << i << (four ? ", 4-byte pixels" : "");
          }
          ASSERT_TRUE(std::equal(dest.end() - 4, dest.end(), before.end() - 4));
        }
      }
  });
}

TEST(ScaleRounding, HalfRoundsUp) {
  const struct {
    double v;
    int32_t r;
  } cases[] = {
      {0.0, 0},     {0.49999999999999994, 0}, {0.5, 1}, {1.5, 2}, {2.4999, 2}, {254.5, 255},
      {255.0, 255}, {99.99999999999999, 100}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfUp(c.v), c.r) << c.v;
}

}  // namespace
}  // namespace lumascale
