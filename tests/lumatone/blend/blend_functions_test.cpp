// The blend functions, the colour conversions and the blend table, against
// answers worked out from the formulas by hand.
#include "lumatone/blend/blend_functions.h"

#include <gtest/gtest.h>

#include <array>

#include "lumatone/blend/blend_table.h"

namespace lumatone {
namespace {

// Applies a function to one pixel pair whose three channels are (a, b), and
// checks that the three channels agree and that the fourth byte is left alone.
uint8_t BlendChannel(BlendFunction function, uint8_t a, uint8_t b) {
  // The three fourth bytes all differ, so a function that copied one from the source or the fill,
  // or cleared it, would change the 0x33 checked below.
  const uint8_t source[4] = {a, a, a, 0x11};
  const uint8_t fill[4] = {b, b, b, 0x22};
  uint8_t output[4] = {0, 0, 0, 0x33};
  function(source, fill, output);
  EXPECT_EQ(output[0], output[1]);
  EXPECT_EQ(output[0], output[2]);
  EXPECT_EQ(output[3], 0x33);
  return output[0];
}

// Every function runs on the same eight pairs through BlendChannel. The first two pairs are one
// pair swapped, so a function that treats source and fill alike gives the same byte twice
// (multiply 78, 78), while overlay gives 157 and 188 and hard light the reverse, which exposes
// swapped arguments.
TEST(BlendFunctions, PerChannelKnownAnswers) {
  // (source, fill) pairs, then the expected byte of each function for each pair.
  constexpr std::array<std::array<uint8_t, 2>, 8> kPairs = {
      {{100, 200}, {200, 100}, {255, 255}, {0, 0}, {128, 64}, {255, 1}, {1, 254}, {37, 180}}};
  struct Case {
    const char* name;
    BlendFunction function;
    // expected[i] belongs to kPairs[i]. A row with fewer than eight values still compiles and is
    // filled up with zeros, so a new pair needs a new value in each row.
    std::array<uint8_t, 8> expected;
  };
  // Products are divided by 256 with a shift, not by 255: multiply gives 100 * 200 >> 8 = 78, and
  // 255 * 255 >> 8 = 254, so white times white is not quite white.
  const Case cases[] = {
      {"multiply", BlendMultiply, {78, 78, 254, 0, 32, 0, 0, 26}},
      {"screen", BlendScreen, {222, 222, 255, 0, 160, 255, 255, 191}},
      {"overlay", BlendOverlay, {157, 188, 255, 0, 64, 255, 2, 52}},
      {"darken", BlendDarken, {100, 100, 255, 0, 64, 1, 1, 37}},
      {"lighten", BlendLighten, {200, 200, 255, 0, 128, 255, 254, 180}},
      {"color dodge", BlendColorDodge, {255, 255, 255, 0, 171, 255, 255, 126}},
      {"color burn", BlendColorBurn, {57, 115, 255, 0, 0, 255, 0, 0}},
      {"soft light", BlendSoftLight, {134, 190, 255, 0, 96, 254, 1, 50}},
      {"hard light", BlendHardLight, {188, 157, 255, 0, 64, 2, 253, 127}},
      {"difference", BlendDifference, {100, 100, 0, 0, 64, 254, 253, 143}},
      {"exclusion", BlendExclusion, {144, 144, 0, 0, 128, 254, 254, 165}},
      {"pin light", BlendPinLight, {145, 200, 255, 0, 128, 2, 253, 105}},
      {"sharp light", BlendSharpLight, {100, 95, 254, 0, 48, 253, 1, 34}},
      {"vivid light", BlendVividLight, {185, 232, 255, 127, 64, 128, 127, 0}},
      {"linear light", BlendLinearLight, {245, 145, 255, 0, 1, 2, 254, 142}},
      {"power light", BlendPowerLight, {255, 134, 255, 0, 64, 253, 253, 160}},
      {"linear burn", BlendLinearBurn, {45, 45, 255, 0, 0, 1, 0, 0}},
      {"addition", BlendAddition, {255, 255, 255, 0, 192, 255, 255, 217}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < kPairs.size(); ++i) {
      EXPECT_EQ(BlendChannel(c.function, kPairs[i][0], kPairs[i][1]), c.expected[i])
          << c.name << " of source " << int(kPairs[i][0]) << ", fill " << int(kPairs[i][1]);
    }
  }
}

TEST(BlendFunctions, ModeIdentitiesAndEdges) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int a = 0; a < 256; ++a) {
    const auto byte = static_cast<uint8_t>(a);
    EXPECT_EQ(BlendChannel(BlendDifference, byte, byte), 0) << a;
    EXPECT_EQ(BlendChannel(BlendScreen, byte, 0), a) << a;
    // Screen with fill 0 keeps the source exactly, but multiply with fill 255 lowers every byte
    // except 0 by one: 255 * 200 >> 8 is 199.
    EXPECT_EQ(BlendChannel(BlendMultiply, byte, 255), (255 * a) >> 8) << a;
    EXPECT_EQ(BlendChannel(BlendVividLight, 0, byte), 127) << a;
  }
  // At source 255 the result jumps from 0 to 128 to 255 as the fill goes from 0 to 1 to 2, so each
  // of these fills is pinned separately.
  EXPECT_EQ(BlendChannel(BlendVividLight, 255, 1), 128);
  EXPECT_EQ(BlendChannel(BlendVividLight, 255, 2), 255);
  EXPECT_EQ(BlendChannel(BlendVividLight, 255, 0), 0);
  EXPECT_EQ(BlendChannel(BlendColorDodge, 0, 255), 255);
  // Fill 0 gives 0 even at source 255, although fill 1 already gives 255 in the table of the test
  // above.
  EXPECT_EQ(BlendChannel(BlendColorBurn, 255, 0), 0);
}

TEST(BlendFunctions, PerChannelModesKeepChannelsApart) {
  // Blue, green and red of one pixel carry different pairs.
  const uint8_t source[3] = {100, 255, 1};
  const uint8_t fill[3] = {200, 1, 254};
  // The arrays end after three bytes, as in a picture without a fourth byte, so the function may
  // neither read nor write beyond index 2. The expected bytes are those of the soft light row
  // above for the same pairs.
  uint8_t output[3] = {};
  BlendSoftLight(source, fill, output);
  EXPECT_EQ(output[0], 134);
  EXPECT_EQ(output[1], 254);
  EXPECT_EQ(output[2], 1);
}

TEST(ColourConversions, KnownAnswers) {
  struct Case {
    Rgb rgb;
    Hsl hsl;
  };
  // Hsl values are listed as hue, lightness, saturation. A full turn of hue spans 255, which puts
  // green at 85 and blue at 170. Lightness is half the sum of the largest and smallest channel,
  // rounded down: 200 and 50 give 125.
  const Case toHsl[] = {
      {{255, 0, 0}, {0, 127, 255}},
      {{0, 255, 0}, {85, 127, 255}},
      {{0, 0, 255}, {170, 127, 255}},
      {{255, 255, 255}, {0, 255, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{200, 100, 50}, {14, 125, 153}},
      {{255, 200, 100}, {27, 177, 253}},
      {{255, 0, 100}, {238, 127, 255}},
      {{10, 20, 30}, {148, 20, 127}},
      {{128, 128, 127}, {42, 127, 1}},
  };
  for (const Case& c : toHsl) {
    const Hsl hsl = RgbToHsl(c.rgb.r, c.rgb.g, c.rgb.b);
    EXPECT_EQ(hsl.h, c.hsl.h) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    EXPECT_EQ(hsl.l, c.hsl.l) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    EXPECT_EQ(hsl.s, c.hsl.s) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
  }
  // The way back has its own table because a round trip loses precision: red 255 becomes (0, 127,
  // 255) and returns as 254. Lightness 0 or 255 gives black or white even with a high saturation,
  // and saturation 0 gives a grey equal to the lightness.
  const Case toRgb[] = {
      {{254, 0, 0}, {0, 127, 255}},     {{0, 254, 0}, {85, 127, 255}},
      {{0, 0, 254}, {170, 127, 255}},   {{200, 99, 49}, {14, 125, 153}},
      {{254, 197, 99}, {27, 177, 253}}, {{254, 0, 101}, {238, 127, 255}},
      {{45, 25, 54}, {200, 40, 90}},    {{193, 206, 198}, {100, 200, 30}},
      {{255, 255, 255}, {0, 255, 255}}, {{0, 0, 0}, {60, 0, 200}},
      {{77, 77, 77}, {200, 77, 0}},
  };
  for (const Case& c : toRgb) {
    const Rgb rgb = HslToRgb(c.hsl.h, c.hsl.l, c.hsl.s);
    EXPECT_EQ(rgb.r, c.rgb.r) << c.hsl.h << "," << c.hsl.l << "," << c.hsl.s;
    EXPECT_EQ(rgb.g, c.rgb.g) << c.hsl.h << "," << c.hsl.l << "," << c.hsl.s;
    EXPECT_EQ(rgb.b, c.rgb.b) << c.hsl.h << "," << c.hsl.l << "," << c.hsl.s;
  }
}

TEST(BlendFunctions, WholePixelKnownAnswers) {
  // Pixels as bytes (blue, green, red).
  struct Case {
    std::array<uint8_t, 3> source, fill, hue, saturation, color, luminosity;
  };
  // The third row separates the modes well, with a grey source and a pure red fill. Hue keeps the
  // source's lightness, 128, while saturation and color give a grey at the fill's lightness, (255
  // + 0) / 2 = 127. Luminosity of white with black is (2, 0, 0) rather than exact black, and the
  // row kernels are held to the same bytes.
  const Case cases[] = {
      {{50, 100, 200}, {200, 30, 90}, {200, 49, 99}, {46, 91, 184}, {184, 46, 91}, {0, 42, 142}},
      {{0, 0, 255}, {255, 0, 0}, {254, 0, 0}, {0, 0, 254}, {254, 0, 0}, {0, 0, 206}},
      {{128, 128, 128},
       {0, 0, 255},
       {128, 128, 128},
       {127, 127, 127},
       {127, 127, 127},
       {76, 76, 76}},
      {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {2, 0, 0}},
      {{10, 200, 30}, {250, 240, 5}, {199, 193, 10}, {12, 241, 39}, {241, 233, 12}, {54, 241, 73}},
  };
  // The member pointer ties each function to its column of expected pixels, so a further mode
  // needs both a member in Case and an entry here.
  const struct {
    const char* name;
    BlendFunction function;
    std::array<uint8_t, 3> Case::*expected;
  } modes[] = {{"hue", BlendHue, &Case::hue},
               {"saturation", BlendSaturation, &Case::saturation},
               {"color", BlendColor, &Case::color},
               {"luminosity", BlendLuminosity, &Case::luminosity}};
  for (const Case& c : cases) {
    for (const auto& mode : modes) {
      uint8_t source[4] = {c.source[0], c.source[1], c.source[2], 0x11};
      uint8_t fill[4] = {c.fill[0], c.fill[1], c.fill[2], 0x22};
      uint8_t output[4] = {0, 0, 0, 0x33};
      mode.function(source, fill, output);
      const std::array<uint8_t, 3> got = {output[0], output[1], output[2]};
      EXPECT_EQ(got, c.*mode.expected) << mode.name << " of source " << int(c.source[0]) << ","
                                       << int(c.source[1]) << "," << int(c.source[2]);
      EXPECT_EQ(output[3], 0x33);
    }
  }
}

TEST(BlendTable, FilledByTheFirstNonZeroModeInThePartsOrder) {
  // The table is shared by the whole process, so it is emptied first; otherwise a blend run by an
  // earlier test could have filled it already.
  ClearBlendTable();
  EXPECT_FALSE(BlendTableIsFilled());
  EXPECT_EQ(BlendTableEntry(5), nullptr);
  NoteBlendModeSet(0);
  EXPECT_FALSE(BlendTableIsFilled());
  // A mode need not be a valid one to fill the table; it only has to differ from 0.
  NoteBlendModeSet(-7);
  ASSERT_TRUE(BlendTableIsFilled());

  const BlendFunction expected[] = {
      BlendMultiply,   BlendScreen,     BlendOverlay,    BlendDarken,      BlendLighten,
      BlendColorDodge, BlendColorBurn,  BlendSoftLight,  BlendHardLight,   BlendDifference,
      BlendExclusion,  BlendHue,        BlendSaturation, BlendColor,       BlendLuminosity,
      BlendPinLight,   BlendSharpLight, BlendVividLight, BlendLinearLight, BlendPowerLight,
      BlendLinearBurn, BlendAddition,   BlendAddition};
  for (int32_t mode = 1; mode <= 23; ++mode) {
    EXPECT_EQ(BlendTableEntry(mode), expected[mode - 1]) << mode;
  }
  // Modes outside 1..23 fall back to multiply. INT32_MIN is included because subtracting 1 from it
  // before the range check would overflow.
  for (int32_t mode : {24, 99, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(BlendTableEntry(mode), BlendMultiply) << mode;
  }
  // Mode 0 has no function even in a filled table, so a null entry for it does not mean that the
  // table is empty.
  EXPECT_EQ(BlendTableEntry(0), nullptr);

  // A second non-zero mode, and mode 0, leave the table as it is.
  NoteBlendModeSet(3);
  NoteBlendModeSet(0);
  EXPECT_EQ(BlendTableEntry(3), BlendOverlay);
}

}  // namespace
}  // namespace lumatone
