// The masked tone kernels whose per-channel difference a shared check could not
// see: each channel against its own formula, then the mask mixing rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lumatone/tone_kernels.h"
#include "lumatone/tone_kernels_levels.h"
#include "pictures/cpu_levels.h"
#include "tests/pictures/every_level.h"

namespace lumatone::tone {
namespace {

using pictures::CpuLevel;

using Pixel = std::array<int, 3>;  // blue, green, red

int Ntsc(const uint8_t* s) {
  return static_cast<int>(0.299 * s[2] + 0.587 * s[1] + 0.114 * s[0]);
}
int ItuR(const uint8_t* s) {
  return static_cast<int>(0.2125 * s[2] + 0.7154 * s[1] + 0.0721 * s[0]);
}
// A sepia channel: computed in double, rounded to float, limited and truncated.
int Tone(double x) {
  return static_cast<int>(std::clamp(static_cast<float>(x), 0.0f, 255.0f));
}

// One row of random pixels under a mask whose pixels are black (every third),
// red 1 only (pixel 4), or random, for every pixel size of source and mask, on
// every instruction set level. run(kernels, row) fills the destination with
// that level's kernels; effect(s) is the unmasked formula.
using Run = std::function<void(const ToneKernels& kernels, const Row& row)>;
void CheckMaskedOn(const ToneKernels& kernels, const char* what, const Run& run,
                   const std::function<Pixel(const uint8_t* s)>& effect) {
  std::mt19937 random(23);
  const int width = 301;
  for (int bpp : {3, 4})
    for (int maskBpp : {3, 4}) {
      SCOPED_TRACE(testing::Message()
                   << what << ": " << bpp << "-byte pixels, " << maskBpp << "-byte mask");
      std::vector<uint8_t> source(width * bpp), mask(width * maskBpp);
      std::vector<uint8_t> destination(width * bpp, 0xA5);
      for (uint8_t& b : source) b = static_cast<uint8_t>(random());
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < maskBpp; ++c)
          mask[x * maskBpp + c] = x % 3 == 0 ? 0 : static_cast<uint8_t>(random());
      mask[4 * maskBpp] = 0, mask[4 * maskBpp + 1] = 0, mask[4 * maskBpp + 2] = 1;
      run(kernels, {source.data(), destination.data(), mask.data(), width, bpp, maskBpp});
      for (int x = 0; x < width; ++x) {
        const uint8_t* s = &source[x * bpp];
        const uint8_t* m = &mask[x * maskBpp];
        const Pixel e = effect(s);
        for (int c = 0; c < 3; ++c) {
          const int want =
              (m[0] | m[1] | m[2]) == 0 ? e[c] : (m[c] * s[c] + (255 - m[c]) * e[c]) >> 8;
          ASSERT_EQ(destination[x * bpp + c], want) << "pixel " << x << " channel " << c;
        }
        if (bpp == 4) {
          ASSERT_EQ(destination[x * 4 + 3], 0xA5) << "pixel " << x;
        }
      }
    }
}

// CheckMaskedOn with each level's kernels.
void CheckMasked(const char* what, const Run& run,
                 const std::function<Pixel(const uint8_t* s)>& effect) {
  pictures::testing::OnEveryLevel(
      [&](CpuLevel level) { CheckMaskedOn(ToneTable().At(level), what, run, effect); });
}

TEST(MaskedToneKernels, LookupUsesEachChannelsOwnTable) {
  uint8_t blue[256], green[256], red[256];
  for (int i = 0; i < 256; ++i) {
    blue[i] = static_cast<uint8_t>(i / 3);
    green[i] = static_cast<uint8_t>(255 - i);
    red[i] = static_cast<uint8_t>((i * 5 + 17) & 255);
  }
  CheckMasked(
      "lookup",
      [&](const ToneKernels& k, const Row& row) {
        k.lookupMasked(row, {blue, green, red}, false);
      },
      [&](const uint8_t* s) {
        return Pixel{blue[s[0]], green[s[1]], red[s[2]]};
      });
}

TEST(MaskedToneKernels, WeightedGreyMatchesItsFormulas) {
  GreyWeights ntsc, itu;
  BuildGreyWeights(ntsc, 0.299, 0.587, 0.114);
  BuildGreyWeights(itu, 0.2125, 0.7154, 0.0721);
  CheckMasked(
      "NTSC", [&](const ToneKernels& k, const Row& row) { k.greyWeightsMasked(row, ntsc); },
      [](const uint8_t* s) {
        return Pixel{Ntsc(s), Ntsc(s), Ntsc(s)};
      });
  CheckMasked(
      "ITU-R", [&](const ToneKernels& k, const Row& row) { k.greyWeightsMasked(row, itu); },
      [](const uint8_t* s) {
        return Pixel{ItuR(s), ItuR(s), ItuR(s)};
      });
  GreySums weighted;
  BuildGreyWeightedAverage(weighted);
  CheckMasked(
      "weighted average",
      [&](const ToneKernels& k, const Row& row) { k.greySumsMasked(row, weighted); },
      [](const uint8_t* s) {
        const int y = (3 * s[2] + 4 * s[1] + 2 * s[0]) / 9;
        return Pixel{y, y, y};
      });
}

TEST(MaskedToneKernels, SepiaMatchesItsFormula) {
  for (const int32_t value : {10, 33, 55}) {
    SepiaTables tables;
    BuildSepiaTables(tables, value);
    CheckMasked(
        ("sepia " + std::to_string(value)).c_str(),
        [&](const ToneKernels& k, const Row& row) { k.sepiaMasked(row, tables); },
        [&](const uint8_t* s) {
          const int y = Ntsc(s);
          return Pixel{Tone(y - 1.105 * value), Tone(y - 0.272 * value), Tone(y + 0.956 * value)};
        });
  }
}

}  // namespace
}  // namespace lumatone::tone
