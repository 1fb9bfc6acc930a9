// Every fast path of the tone kernels (SIMD, byte tables, tables of doubles)
// gives the bits of the plain formula over its whole input space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "lumatone/tone_kernels.h"

namespace lumatone::tone {
namespace {

int Clamp(int x) {
  return std::min(std::max(x, 0), 255);
}

// The formulas as written.
int Ntsc(int r, int g, int b) {
  return static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b);
}
int ItuR(int r, int g, int b) {
  return static_cast<int>(0.2125 * r + 0.7154 * g + 0.0721 * b);
}
int Tone(double x) {
  return static_cast<int>(std::clamp(static_cast<float>(x), 0.0f, 255.0f));
}

Row PlainRow(const uint8_t* s, uint8_t* d, int32_t width, int32_t bpp) {
  return {s, d, nullptr, width, bpp, 0};
}

// Runs a grey kernel over all 2^24 colours, 65536 at a time (one red value
// per pass), and checks every pixel against expect(r, g, b).
template <typename Kernel, typename Expect>
void EveryColour(Kernel kernel, Expect expect) {
  std::vector<uint8_t> source(65536 * 3), destination(65536 * 3);
  for (int r = 0; r < 256; ++r) {
    for (int i = 0; i < 65536; ++i) {
      source[i * 3] = static_cast<uint8_t>(i & 255);  // blue
      source[i * 3 + 1] = static_cast<uint8_t>(i >> 8);
      source[i * 3 + 2] = static_cast<uint8_t>(r);
    }
    kernel(PlainRow(source.data(), destination.data(), 65536, 3));
    for (int i = 0; i < 65536; ++i) {
      const int g = i >> 8, b = i & 255;
      const auto want = expect(r, g, b);
      const uint8_t* d = &destination[i * 3];
      if (d[0] != want[0] || d[1] != want[1] || d[2] != want[2]) {
        FAIL() << "colour r " << r << " g " << g << " b " << b << ": got " << int(d[2]) << ","
               << int(d[1]) << "," << int(d[0]) << " want " << want[2] << "," << want[1] << ","
               << want[0];
      }
    }
  }
}

std::array<int, 3> Grey(int y) {
  return {y, y, y};
}

TEST(ToneKernels, GreyWeightTablesMatchTheFormulaForEveryColour) {
  GreyWeights ntsc, itu;
  BuildGreyWeights(ntsc, 0.299, 0.587, 0.114);
  BuildGreyWeights(itu, 0.2125, 0.7154, 0.0721);
  EveryColour([&](const Row& row) { GreyWeightsRow(row, ntsc); },
              [](int r, int g, int b) { return Grey(Ntsc(r, g, b)); });
  EveryColour([&](const Row& row) { GreyWeightsRow(row, itu); },
              [](int r, int g, int b) { return Grey(ItuR(r, g, b)); });
  EXPECT_EQ(Ntsc(255, 255, 255), 255);
  EXPECT_EQ(ItuR(255, 255, 255), 255);
}

TEST(ToneKernels, GreySumTablesMatchTheIntegerDivisionsForEveryColour) {
  GreySums average, weighted;
  BuildGreyAverage(average);
  BuildGreyWeightedAverage(weighted);
  EveryColour([&](const Row& row) { GreySumsRow(row, average); },
              [](int r, int g, int b) { return Grey((b + g + r) / 3); });
  EveryColour([&](const Row& row) { GreySumsRow(row, weighted); },
              [](int r, int g, int b) { return Grey((3 * r + 4 * g + 2 * b) / 9); });
}

TEST(ToneKernels, SepiaTablesMatchTheFormula) {
  // The tones of every grey value for every accepted value ...
  for (int value = 10; value <= 55; ++value) {
    SepiaTables t;
    BuildSepiaTables(t, value);
    for (int y = 0; y < 256; ++y) {
      ASSERT_EQ(t.red[y], Tone(y + 0.956 * value)) << value << " " << y;
      ASSERT_EQ(t.green[y], Tone(y - 0.272 * value)) << value << " " << y;
      ASSERT_EQ(t.blue[y], Tone(y - 1.105 * value)) << value << " " << y;
    }
  }
  // ... and the whole kernel for every colour at the ends of the range.
  for (int value : {10, 55}) {
    SepiaTables t;
    BuildSepiaTables(t, value);
    EveryColour([&](const Row& row) { SepiaRow(row, t); },
                [value](int r, int g, int b) {
                  const int y = Ntsc(r, g, b);
                  return std::array<int, 3>{Tone(y - 1.105 * value), Tone(y - 0.272 * value),
                                            Tone(y + 0.956 * value)};
                });
  }
}

TEST(ToneKernels, ContrastTableMatchesTheFormulaForEveryValueAndByte) {
  for (int value = -100; value <= 100; ++value) {
    const double scale = (value + 100.0) / 100.0;
    const double factor = scale * scale;
    uint8_t table[256];
    BuildContrastTable(table, factor);
    for (int s = 0; s < 256; ++s) {
      const double x = std::clamp((s - 128) * factor + 128, 0.0, 255.0);
      ASSERT_EQ(table[s], static_cast<int>(x)) << value << " " << s;
    }
  }
}

// A row of every byte value in every channel, at both depths and at widths
// that leave every SIMD tail; the fourth byte and the padding stay as they were.
struct RowCase {
  std::vector<uint8_t> source, destination;
  int32_t width, bpp;
  static constexpr int kPadding = 5;
  RowCase(int32_t w, int32_t b, uint32_t seed) : width(w), bpp(b) {
    source.resize(w * b + kPadding);
    destination.assign(w * b + kPadding, 0xA5);
    std::mt19937 random(seed);
    for (int i = 0; i < w * b; ++i)
      source[i] = static_cast<uint8_t>(w >= 256 ? (i / b) & 255 : random());
  }
  Row Plain() { return PlainRow(source.data(), destination.data(), width, bpp); }
};

template <typename Expect>
void CheckRow(const RowCase& c, Expect expect, const char* what) {
  for (int x = 0; x < c.width; ++x) {
    const uint8_t* s = &c.source[x * c.bpp];
    const uint8_t* d = &c.destination[x * c.bpp];
    for (int ch = 0; ch < 3; ++ch)
      ASSERT_EQ(d[ch], expect(s, ch))
          << what << " width " << c.width << " bpp " << c.bpp << " x " << x << " channel " << ch;
    if (c.bpp == 4) {
      ASSERT_EQ(d[3], 0xA5) << what << " fourth byte written";
    }
  }
  for (int i = c.width * c.bpp; i < static_cast<int>(c.destination.size()); ++i)
    ASSERT_EQ(c.destination[i], 0xA5) << what << " padding written";
}

TEST(ToneKernels, AddAndInvertMatchTheFormulaForEveryByteAndValue) {
  for (int bpp : {3, 4}) {
    // Brightness: every byte with every value.
    RowCase all(256, bpp, 1);
    for (int value = -255; value <= 255; ++value) {
      AddRow(all.Plain(), {value, value, value});
      CheckRow(
          all, [value](const uint8_t* s, int ch) { return Clamp(s[ch] + value); }, "add");
    }
    // Colour filter: three values at once, every tail length.
    std::mt19937 random(7);
    for (int width = 1; width <= 40; ++width) {
      RowCase c(width, bpp, width);
      const int v[3] = {int(random() % 511) - 255, int(random() % 511) - 255,
                        int(random() % 511) - 255};
      AddRow(c.Plain(), {v[0], v[1], v[2]});
      CheckRow(
          c, [&v](const uint8_t* s, int ch) { return Clamp(s[ch] + v[ch]); }, "filter");
      c.destination.assign(c.destination.size(), 0xA5);
      InvertRow(c.Plain());
      CheckRow(
          c, [](const uint8_t* s, int ch) { return 255 - s[ch]; }, "invert");
    }
    InvertRow(all.Plain());
    CheckRow(
        all, [](const uint8_t* s, int ch) { return 255 - s[ch]; }, "invert");
  }
}

TEST(ToneKernels, InPlaceRowsReadEachPixelBeforeWritingIt) {
  for (int bpp : {3, 4}) {
    RowCase c(37, bpp, 3);
    std::vector<uint8_t> original = c.source;
    AddRow(PlainRow(c.source.data(), c.source.data(), c.width, bpp), {-20, 30, 255});
    for (int x = 0; x < c.width; ++x) {
      const int add[3] = {-20, 30, 255};
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(c.source[x * bpp + ch], Clamp(original[x * bpp + ch] + add[ch]));
      if (bpp == 4) {
        ASSERT_EQ(c.source[x * bpp + 3], original[x * bpp + 3]);
      }
    }
  }
}

TEST(ToneKernels, MaskedRowsMixEveryChannelUnlessTheMaskIsBlack) {
  std::mt19937 random(11);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>((i * 7 + 3) & 255);
  GreySums average;
  BuildGreyAverage(average);
  for (int bpp : {3, 4}) {
    for (int maskBpp : {3, 4}) {
      const int width = 300;
      RowCase c(width, bpp, 5);
      std::vector<uint8_t> mask(width * maskBpp);
      for (int x = 0; x < width; ++x)
        for (int ch = 0; ch < maskBpp; ++ch)
          mask[x * maskBpp + ch] = x % 3 == 0 ? 0 : static_cast<uint8_t>(random());
      mask[3 * maskBpp] = 0, mask[3 * maskBpp + 1] = 0, mask[3 * maskBpp + 2] = 1;  // red 1 only
      Row row{c.source.data(), c.destination.data(), mask.data(), width, bpp, maskBpp};
      const auto mixed = [&](const uint8_t* s, int ch, int e) {
        const uint8_t* m = &mask[(s - c.source.data()) / bpp * maskBpp];
        if ((m[0] | m[1] | m[2]) == 0) return e;
        return (m[ch] * s[ch] + (255 - m[ch]) * e) >> 8;
      };
      const auto fill = [&] { c.destination.assign(c.destination.size(), 0xA5); };
      AddMaskedRow(row, {-40, 0, 90});
      const int add[3] = {-40, 0, 90};
      CheckRow(
          c, [&](const uint8_t* s, int ch) { return mixed(s, ch, Clamp(s[ch] + add[ch])); }, "add");
      fill();
      InvertMaskedRow(row);
      CheckRow(
          c, [&](const uint8_t* s, int ch) { return mixed(s, ch, 255 - s[ch]); }, "invert");
      fill();
      GreySumsMaskedRow(row, average);
      CheckRow(
          c, [&](const uint8_t* s, int ch) { return mixed(s, ch, (s[0] + s[1] + s[2]) / 3); },
          "grey");
      fill();
      LookupMaskedRow(row, {table, table, table}, false);
      CheckRow(
          c, [&](const uint8_t* s, int ch) { return mixed(s, ch, table[s[ch]]); }, "lookup");
      // The lookup services also carry the fourth byte.
      for (bool masked : {true, false}) {
        fill();
        if (masked)
          LookupMaskedRow(row, {table, table, table}, true);
        else
          LookupRow(c.Plain(), {table, table, table}, true);
        for (int x = 0; x < width; ++x) {
          const uint8_t* s = &c.source[x * bpp];
          for (int ch = 0; ch < 3; ++ch)
            ASSERT_EQ(c.destination[x * bpp + ch],
                      masked ? mixed(s, ch, table[s[ch]]) : table[s[ch]]);
          if (bpp == 4) {
            ASSERT_EQ(c.destination[x * 4 + 3], s[3]);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumatone::tone
