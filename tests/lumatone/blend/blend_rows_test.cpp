// The row kernels: each mode's fast form against its blend function, the six
// variants against the mixing rules, and the covered rectangle against a
// pixel-by-pixel reading of the placement rule.
#include "lumatone/blend/blend_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>

#include "blend_harness.h"
#include "lumatone/blend/blend_table.h"

namespace lumatone {
namespace {

using testing::BlendSettings;
using testing::kUnwritten;
using testing::Picture;
using testing::RunBlend;

bool IsWholePixel(int32_t mode) {
  return mode >= kModeHue && mode <= kModeLuminosity;
}

// The blend function of a mode (multiply for modes outside 1..23).
BlendFunction FunctionOfMode(int32_t mode) {
  static const BlendFunction kByMode[] = {
      BlendMultiply,   BlendScreen,     BlendOverlay,    BlendDarken,      BlendLighten,
      BlendColorDodge, BlendColorBurn,  BlendSoftLight,  BlendHardLight,   BlendDifference,
      BlendExclusion,  BlendHue,        BlendSaturation, BlendColor,       BlendLuminosity,
      BlendPinLight,   BlendSharpLight, BlendVividLight, BlendLinearLight, BlendPowerLight,
      BlendLinearBurn, BlendAddition,   BlendAddition};
  return mode >= 1 && mode <= 23 ? kByMode[mode - 1] : BlendMultiply;
}

// Compares bytes 0..2 of every destination pixel with `expected` and checks that
// the bytes after them are unwritten; returns a description of the first
// difference, or an empty string.
template <class Expected>
std::string FirstDifference(const Picture& destination, Expected expected) {
  for (int32_t row = 0; row < destination.height; ++row) {
    for (int32_t column = 0; column < destination.width; ++column) {
      const std::array<uint8_t, 3> want = expected(row, column);
      const uint8_t* got = destination.Pixel(row, column);
      for (int c = 0; c < destination.bytesPerPixel; ++c) {
        const int wanted = c < 3 ? want[c] : kUnwritten;
        if (got[c] != wanted) {
          std::ostringstream out;
          out << "row " << row << ", column " << column << ", byte " << c << ": " << int(got[c])
              << " instead of " << wanted;
          return out.str();
        }
      }
    }
    const uint8_t* padding = destination.Pixel(row, destination.width);
    const uint8_t* rowEnd = destination.bytes.data() + size_t(row + 1) * destination.rowBytes;
    for (; padding < rowEnd; ++padding) {
      if (*padding != kUnwritten) return "padding written in row " + std::to_string(row);
    }
  }
  return "";
}

std::array<uint8_t, 3> Apply(BlendFunction function, const uint8_t* source, const uint8_t* fill) {
  uint8_t out[3];
  function(source, fill, out);
  return {out[0], out[1], out[2]};
}

// Blends source and fill in `mode` without a mask, at full opacity, and compares
// the result with the mode's function pixel by pixel (FirstDifference).
std::string DifferenceFromFunction(const Picture& source, const Picture& fill, int32_t mode,
                                   pictures::CpuLevel level = pictures::ProcessCpuLevel()) {
  const Picture destination = RunBlend(source, fill, nullptr, {.mode = mode}, level);
  const BlendFunction function = FunctionOfMode(mode);
  return FirstDifference(destination, [&](int32_t row, int32_t k) {
    return Apply(function, source.Pixel(row, k), fill.Pixel(row, k));
  });
}

TEST(BlendRows, PerChannelModesMatchTheirFunctionsOnEveryBytePair) {
  // Pixel k carries every (source, fill) pair once in each channel, each
  // channel in a different order.
  constexpr int32_t kPairs = 65536;
  for (int32_t bpp : {3, 4}) {
    Picture source(kPairs, 1, bpp), fill(kPairs, 1, bpp);
    for (int32_t k = 0; k < kPairs; ++k) {
      const uint8_t high = uint8_t(k >> 8), low = uint8_t(k);
      uint8_t* s = source.Pixel(0, k);
      uint8_t* f = fill.Pixel(0, k);
      s[0] = high, f[0] = low;
      s[1] = low, f[1] = high;
      s[2] = high ^ 0x5A, f[2] = uint8_t(low + 77);
      if (bpp == 4) s[3] = uint8_t(k * 7), f[3] = uint8_t(k * 13);
    }
    pictures::testing::OnEveryLevel([&](pictures::CpuLevel level) {
      for (int32_t mode = 1; mode <= kLastBlendMode; ++mode) {
        if (IsWholePixel(mode)) continue;
        EXPECT_EQ(DifferenceFromFunction(source, fill, mode, level), "")
            << "mode " << mode << ", " << bpp << " bytes per pixel";
      }
    });
  }
}

TEST(BlendRows, WholePixelModesMatchTheirFunctionsOnSampleAndCorners) {
  // Row 0 starts with the corners of the colour cube against each other; rows 1
  // and 2 hold every pair of colours whose channels come from a set of edge
  // values (greys, ties for the largest channel, the lightness split at 128);
  // the rest is random.
  constexpr int32_t kWidth = 1 << 16, kHeight = 4;
  constexpr uint8_t kEdges[] = {0, 1, 127, 128, 129, 254, 255};
  constexpr int32_t kCombos = 7 * 7 * 7;
  for (int32_t bpp : {3, 4}) {
    std::mt19937 random(12);
    Picture source(kWidth, kHeight, bpp), fill(kWidth, kHeight, bpp);
    source.Randomise(random);
    fill.Randomise(random);
    for (int32_t k = 0; k < 64; ++k) {
      for (int c = 0; c < 3; ++c) {
        source.Pixel(0, k)[c] = (k >> c) & 1 ? 255 : 0;
        fill.Pixel(0, k)[c] = (k >> (c + 3)) & 1 ? 255 : 0;
      }
    }
    for (int32_t i = 0; i < kCombos * kCombos; ++i) {
      const int32_t row = 1 + i / kWidth, k = i % kWidth;
      for (int c = 0, s = i % kCombos, f = i / kCombos; c < 3; ++c, s /= 7, f /= 7) {
        source.Pixel(row, k)[c] = kEdges[s % 7];
        fill.Pixel(row, k)[c] = kEdges[f % 7];
      }
    }
    pictures::testing::OnEveryLevel([&](pictures::CpuLevel level) {
      for (int32_t mode = kModeHue; mode <= kModeLuminosity; ++mode) {
        EXPECT_EQ(DifferenceFromFunction(source, fill, mode, level), "")
            << "mode " << mode << ", " << bpp << " bytes per pixel";
      }
    });
  }
}

TEST(BlendRows, HslModesMatchTheirFunctionsForEveryColour) {
  // Every colour once as the source against a random fill, and once as the fill
  // against a random source, one row of 4096 at a time: all of RgbToHsl on either
  // pixel, and HslToRgb at every lightness and saturation of a source and every
  // hue and lightness of a fill. The levels below the widest run the functions
  // themselves, so the widest alone is checked.
  constexpr int32_t kWidth = 4096;
  std::mt19937 random(5);
  Picture source(kWidth, 1, 4), fill(kWidth, 1, 4);
  for (Picture* swept : {&source, &fill}) {
    Picture& other = swept == &source ? fill : source;
    for (int32_t row = 0; row < kWidth && !HasFailure(); ++row) {
      other.Randomise(random);
      for (int32_t k = 0; k < kWidth; ++k) {
        const uint32_t colour = uint32_t(row) * kWidth + uint32_t(k);
        for (int c = 0; c < 3; ++c) swept->Pixel(0, k)[c] = uint8_t(colour >> (8 * c));
      }
      for (int32_t mode : {kModeHue, kModeSaturation, kModeColor}) {
        EXPECT_EQ(DifferenceFromFunction(source, fill, mode, pictures::DetectedCpuLevel()), "")
            << "mode " << mode << ", " << (swept == &source ? "source" : "fill") << " row " << row;
      }
    }
  }
}

// Every mode in every variant, over layouts that differ between the pictures and
// rows longer than the kernels' chunks, against the mixing rules.
TEST(BlendRows, VariantsFollowTheMixingRules) {
  struct Layout {
    int32_t source, fill, mask;
  };
  const Layout layouts[] = {{4, 4, 4}, {3, 3, 3}, {4, 3, 3}, {3, 4, 4}, {4, 4, 3}, {3, 3, 4}};
  const double opacities[] = {1.0, 0.999, 0.5, 0.3, 0.0};
  pictures::testing::OnEveryLevel([&](pictures::CpuLevel level) {
    std::mt19937 random(7);
    for (const Layout& layout : layouts) {
      Picture source(600, 2, layout.source, 2), fill(600, 2, layout.fill, 1),
          mask(600, 2, layout.mask, 3);
      source.Randomise(random);
      fill.Randomise(random);
      mask.Randomise(random);
      for (int32_t mode = 0; mode <= 24; ++mode) {
        for (double opacity : opacities) {
          for (bool masked : {false, true}) {
            const int32_t sw = int32_t((1.0 - opacity) * 256.0), fw = int32_t(opacity * 256.0);
            const Picture destination = RunBlend(source, fill, masked ? &mask : nullptr,
                                                 {.mode = mode, .opacity = opacity}, level);
            auto expected = [&](int32_t row, int32_t k) {
              const uint8_t* s = source.Pixel(row, k);
              const uint8_t* f = fill.Pixel(row, k);
              const int m = mask.Pixel(row, k)[2];
              const std::array<uint8_t, 3> b = mode == 0 ? std::array<uint8_t, 3>{f[0], f[1], f[2]}
                                                         : Apply(FunctionOfMode(mode), s, f);
              std::array<uint8_t, 3> out;
              for (int c = 0; c < 3; ++c) {
                int v;
                if (mode == 0) {
                  const int n = (f[c] * fw + s[c] * sw) >> 8;
                  v = masked ? ((255 - m) * n + m * s[c]) >> 8 : n;
                } else if (opacity == 1.0) {
                  v = masked ? (s[c] * m + (255 - m) * b[c]) >> 8 : b[c];
                } else {
                  const int o = (s[c] * sw + b[c] * fw) >> 8;
                  v = masked ? ((255 - m) * o + m * s[c]) >> 8 : o;
                }
                out[c] = uint8_t(v);
              }
              return out;
            };
            EXPECT_EQ(FirstDifference(destination, expected), "")
                << "mode " << mode << ", opacity " << opacity << (masked ? ", masked" : "")
                << ", bytes per pixel " << layout.source << "/" << layout.fill << "/"
                << layout.mask;
          }
        }
      }
    }
  });
}

TEST(BlendRows, MaskRedByteAlone) {
  // Red 255 keeps the source one step darker whatever the other mask bytes; red 0
  // takes the blend one step darker even where they are 255.
  std::mt19937 random(3);
  Picture source(20, 2, 4), fill(20, 2, 4), mask(20, 2, 4);
  source.Randomise(random);
  fill.Randomise(random);
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t k = 0; k < 20; ++k) {
      uint8_t* m = mask.Pixel(row, k);
      m[0] = m[1] = row == 0 ? 0 : 255;
      m[2] = row == 0 ? 255 : 0;
    }
  }
  for (int32_t mode : {kModeNormal, kModeScreen, kModeHue}) {
    const Picture destination = RunBlend(source, fill, &mask, {.mode = mode});
    EXPECT_EQ(FirstDifference(destination,
                              [&](int32_t row, int32_t k) {
                                const uint8_t* s = source.Pixel(row, k);
                                const std::array<uint8_t, 3> b =
                                    mode == kModeNormal
                                        ? std::array<uint8_t, 3>{fill.Pixel(row, k)[0],
                                                                 fill.Pixel(row, k)[1],
                                                                 fill.Pixel(row, k)[2]}
                                        : Apply(FunctionOfMode(mode), s, fill.Pixel(row, k));
                                std::array<uint8_t, 3> out;
                                for (int c = 0; c < 3; ++c) {
                                  out[c] = uint8_t(((row == 0 ? s[c] : b[c]) * 255) >> 8);
                                }
                                return out;
                              }),
              "")
        << "mode " << mode;
  }
}

// Normal mode at opacity 1.0 copies the fill into the covered rectangle exactly
// and at 0.0 leaves the source exactly; outside the rectangle the source is kept.
TEST(BlendRows, CoveredRectangle) {
  struct Case {
    const char* name;
    int32_t fillWidth, fillHeight;
    BlendSettings settings;
  };
  const Case cases[] = {
      {"at the origin", 5, 4, {}},
      {"negative location", 5, 4, {.x = -1, .y = -2}},
      {"past the right and bottom", 5, 4, {.x = 6, .y = 5}},
      {"x = -10, fill as wide as the source", 20, 4, {.x = -10, .y = 1}},
      {"size (0, 0)", 5, 4, {.x = 1, .y = 1, .w = 0, .h = 0}},
      {"smaller size", 5, 4, {.x = 2, .y = 1, .w = 2, .h = 3}},
      {"size larger than the fill", 5, 4, {.x = 1, .y = 1, .w = 100, .h = 100}},
      {"negative size", 5, 4, {.x = 1, .y = 1, .w = -5, .h = -1}},
      {"beyond the source", 5, 4, {.x = 20, .y = 0}},
      {"before the source", 5, 4, {.x = -5, .y = -4}},
      {"extreme location", 5, 4, {.x = INT32_MIN, .y = INT32_MAX}},
      {"bottom-up", 20, 7, {.x = 2, .y = 3, .fillBottomUp = true}},
      {"bottom-up, size cut", 20, 7, {.x = 0, .y = -1, .h = 4, .fillBottomUp = true}},
      {"bottom-up, extreme location", 5, 4, {.x = 0, .y = INT32_MIN, .fillBottomUp = true}},
  };
  struct Layout {
    int32_t source, sourcePadding, fill, fillPadding;
  };
  const Layout layouts[] = {{3, 3, 4, 0}, {4, 0, 3, 1}, {4, 4, 4, 0}};
  std::mt19937 random(5);
  for (const Case& c : cases) {
    for (const Layout& layout : layouts) {
      Picture source(20, 7, layout.source, layout.sourcePadding);
      Picture fill(c.fillWidth, c.fillHeight, layout.fill, layout.fillPadding);
      source.Randomise(random);
      fill.Randomise(random);
      const BlendSettings& s = c.settings;
      const int64_t w = s.w < 0 || s.w > fill.width ? fill.width : s.w;
      const int64_t h = s.h < 0 || s.h > fill.height ? fill.height : s.h;
      const int64_t top = s.fillBottomUp ? -int64_t{s.y} : s.y;
      for (double opacity : {1.0, 0.0}) {
        BlendSettings settings = s;
        settings.opacity = opacity;
        const Picture destination = RunBlend(source, fill, nullptr, settings);
        EXPECT_EQ(
            FirstDifference(destination,
                            [&](int32_t row, int32_t k) {
                              const int64_t fillRow = row - top, fillColumn = k - int64_t{s.x};
                              const bool covered = opacity == 1.0 && fillRow >= 0 && fillRow < h &&
                                                   fillColumn >= 0 && fillColumn < w;
                              const uint8_t* p =
                                  covered ? fill.Pixel(int32_t(fillRow), int32_t(fillColumn))
                                          : source.Pixel(row, k);
                              return std::array<uint8_t, 3>{p[0], p[1], p[2]};
                            }),
            "")
            << c.name << ", opacity " << opacity << ", bytes per pixel " << layout.source << "/"
            << layout.fill;
      }
    }
  }
}

TEST(BlendRows, BottomUpLocationCountsFromTheTop) {
  // Both pictures 6 rows high and stored bottom-up: picture row r is storage row
  // 5 - r. With y = 2 the fill's top row lands on the source's third row.
  Picture source(3, 6, 4, 0, 0), fill(3, 6, 4, 0, 0);
  for (int32_t storageRow = 0; storageRow < 6; ++storageRow) {
    for (int32_t k = 0; k < 3; ++k) {
      fill.Pixel(storageRow, k)[0] = uint8_t(10 + (5 - storageRow));  // 10 + picture row
    }
  }
  const Picture destination =
      RunBlend(source, fill, nullptr, {.x = 0, .y = 2, .fillBottomUp = true});
  for (int32_t pictureRow = 0; pictureRow < 6; ++pictureRow) {
    const int expected = pictureRow < 2 ? 0 : 10 + pictureRow - 2;
    EXPECT_EQ(destination.Pixel(5 - pictureRow, 1)[0], expected) << "picture row " << pictureRow;
  }
}

TEST(BlendRows, WorkerChoice) {
  ClearBlendTable();
  // A blend set up while the table is still empty fills it first.
  const BlendWorkers lighten = ChooseBlendWorkers(kModeLighten, 1.0);
  EXPECT_TRUE(BlendTableIsFilled());
  EXPECT_EQ(lighten.function, BlendLighten);
  // Without a level given, the kernels of the process's level.
  const pictures::CpuLevel level = pictures::ProcessCpuLevel();
  EXPECT_EQ(lighten.plain, kBlendRowKernels.At(level).direct);
  EXPECT_EQ(lighten.masked, kBlendRowKernels.At(level).masked);
  EXPECT_EQ(lighten.span, kBlendSpans.At(level).of[kModeLighten - 1]);
  EXPECT_NE(lighten.span, nullptr);

  const BlendWorkers normal = ChooseBlendWorkers(kModeNormal, 0.5);
  EXPECT_EQ(normal.function, nullptr);
  EXPECT_EQ(normal.span, nullptr);
  for (int32_t mode : {99, -1}) {
    EXPECT_EQ(ChooseBlendWorkers(mode, 1.0).function, BlendMultiply) << mode;
  }
}

}  // namespace
}  // namespace lumatone
