// Every fast path of the tone kernels (SIMD, byte tables, tables of doubles)
// gives the bits of the plain formula over its whole input space.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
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
using pictures::testing::OnEveryLevel;

// The reference comes straight from the shared table, and callers keep using it for a whole level;
// the lambdas made in Effects hold on to it too.
const ToneKernels& KernelsAt(CpuLevel level) {
  return ToneTable().At(level);
}

// Saturates to a byte: -5 gives 0 and 300 gives 255. The sums tested here run from -255 to 510.
int Clamp(int x) {
  return std::min(std::max(x, 0), 255);
}

// The formulas as written.
int Ntsc(int r, int g, int b) {
  // The sum is taken in double and cut toward zero, not rounded, so a sum just below a whole
  // number loses a full step. A fast path has to reproduce that cut.
  return static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b);
}
int ItuR(int r, int g, int b) {
  // The same truncating sum with other weights, which also add up to 1.
  return static_cast<int>(0.2125 * r + 0.7154 * g + 0.0721 * b);
}
int Tone(double x) {
  // The narrowing to float comes before the clamp and the cut on purpose: a double a hair below 52
  // can become 52.0f and yield 52, where cutting the double would yield 51. Negative tones end at
  // 0.
  return static_cast<int>(std::clamp(static_cast<float>(x), 0.0f, 255.0f));
}

Row PlainRow(const uint8_t* s, uint8_t* d, int32_t width, int32_t bpp) {
  // The null pointer is the mask and the last 0 its bytes per pixel, so a row built here suits
  // only the unmasked kernels.
  return {s, d, nullptr, width, bpp, 0};
}

std::array<int, 3> Grey(int y) {
  return {y, y, y};
}

// Runs a kernel (kernel(levelsKernels, row)) over all 2^24 colours on every
// instruction set level, 65536
// colours at a time (one red value per pass, 3-byte pixels for even red values
// and 4-byte ones for odd), and checks every pixel against expect(r, g, b),
// which is evaluated once per colour.
template <typename Kernel, typename Expect>
void EveryColour(Kernel kernel, Expect expect) {
  // The expectations are worked out before the levels run, so the slow formula is paid for once
  // and not again per level. That takes 3 * 2^24 bytes, about 50 million.
  std::vector<uint8_t> want(size_t{3} << 24);  // blue, green, red per colour
  for (int r = 0; r < 256; ++r)
    for (int i = 0; i < 65536; ++i) {
      // The counter i packs green in its high byte and blue in its low byte: i = 0x1234 is green
      // 0x12 and blue 0x34.
      const auto w = expect(r, i >> 8, i & 255);
      // Red is put above i to form the colour number. Red 1, green 2, blue 3 is 65536 + 515 =
      // 66051, so its expectation starts at byte 198153. The lookup after the kernel call must use
      // the same index.
      uint8_t* p = &want[(static_cast<size_t>(r) << 16 | i) * 3];
      p[0] = static_cast<uint8_t>(w[0]);
      p[1] = static_cast<uint8_t>(w[1]);
      p[2] = static_cast<uint8_t>(w[2]);
    }
  // Both buffers are sized for 4-byte pixels; a 3-byte pass uses only the first 196608 bytes.
  std::vector<uint8_t> source(65536 * 4), destination(65536 * 4);
  OnEveryLevel([&](CpuLevel level) {
    const ToneKernels& k = KernelsAt(level);
    for (int r = 0; r < 256; ++r) {
      const int bpp = 3 + (r & 1);
      for (int i = 0; i < 65536; ++i) {
        source[i * bpp] = static_cast<uint8_t>(i & 255);  // blue
        source[i * bpp + 1] = static_cast<uint8_t>(i >> 8);
        source[i * bpp + 2] = static_cast<uint8_t>(r);
        // The fourth byte gets changing values so that a kernel that mixes it into a colour shows
        // up as a wrong colour. Its own result is not compared here.
        if (bpp == 4) source[i * bpp + 3] = static_cast<uint8_t>(i * 5);
      }
      kernel(k, PlainRow(source.data(), destination.data(), 65536, bpp));
      for (int i = 0; i < 65536; ++i) {
        const uint8_t* d = &destination[i * bpp];
        const uint8_t* w = &want[(static_cast<size_t>(r) << 16 | i) * 3];
        if (d[0] != w[0] || d[1] != w[1] || d[2] != w[2]) {
          // FAIL returns from the lambda, so the first wrong colour ends the work on this level
          // instead of printing thousands of mismatches.
          FAIL() << "colour r " << r << " g " << (i >> 8) << " b " << (i & 255) << ": got "
                 << int(d[2]) << "," << int(d[1]) << "," << int(d[0]) << " want " << int(w[2])
                 << "," << int(w[1]) << "," << int(w[0]) << " (" << bpp << " bytes per pixel)";
        }
      }
    }
  });
}

// The weights given to BuildGreyWeights must stay equal to those in Ntsc and ItuR, as the two
// sides are compared bit for bit.
TEST(ToneKernels, GreyWeightTablesMatchTheFormulaForEveryColour) {
  GreyWeights ntsc, itu;
  BuildGreyWeights(ntsc, 0.299, 0.587, 0.114);
  BuildGreyWeights(itu, 0.2125, 0.7154, 0.0721);
  EveryColour([&](const ToneKernels& k, const Row& row) { k.greyWeights(row, ntsc); },
              [](int r, int g, int b) { return Grey(Ntsc(r, g, b)); });
  EveryColour([&](const ToneKernels& k, const Row& row) { k.greyWeights(row, itu); },
              [](int r, int g, int b) { return Grey(ItuR(r, g, b)); });
  // White is the delicate case: if the three products added up to slightly less than 255, the cut
  // would give 254. These lines pin the reference formulas themselves, not the kernels.
  EXPECT_EQ(Ntsc(255, 255, 255), 255);
  EXPECT_EQ(ItuR(255, 255, 255), 255);
}

// Both averages divide integers and drop the remainder. Pure red gives 3 * 255 / 9 = 85 in the
// weighted form, and white gives 2295 / 9 = 255.
TEST(ToneKernels, GreySumTablesMatchTheIntegerDivisionsForEveryColour) {
  GreySums average, weighted;
  BuildGreyAverage(average);
  BuildGreyWeightedAverage(weighted);
  EveryColour([&](const ToneKernels& k, const Row& row) { k.greySums(row, average); },
              [](int r, int g, int b) { return Grey((b + g + r) / 3); });
  EveryColour([&](const ToneKernels& k, const Row& row) { k.greySums(row, weighted); },
              [](int r, int g, int b) { return Grey((3 * r + 4 * g + 2 * b) / 9); });
}

TEST(ToneKernels, SepiaTablesMatchTheFormula) {
  // The tones of every grey value for every accepted value ...
  for (int value = 10; value <= 55; ++value) {
    SepiaTables t;
    BuildSepiaTables(t, value);
    for (int y = 0; y < 256; ++y) {
      // With value 55, grey 0 has red 52.58, cut to 52, while green at -14.96 and blue at -60.775
      // both clamp to 0. Grey 255 has red clamped to 255, green 240 and blue 194.
      ASSERT_EQ(t.red[y], Tone(y + 0.956 * value)) << value << " " << y;
      ASSERT_EQ(t.green[y], Tone(y - 0.272 * value)) << value << " " << y;
      ASSERT_EQ(t.blue[y], Tone(y - 1.105 * value)) << value << " " << y;
    }
    // Every accepted value's tables are additive: the fast path serves them all.
    EXPECT_TRUE(t.additive) << value;
  }
  // ... and the whole kernel for every colour at the ends of the range.
  for (int value : {10, 55}) {
    SepiaTables t;
    BuildSepiaTables(t, value);
    EveryColour([&](const ToneKernels& k, const Row& row) { k.sepia(row, t); },
                [value](int r, int g, int b) {
                  // The grey is cut to an integer before the tones are added. So a sepia colour
                  // depends on one of 256 greys only, which is what lets tables indexed by grey
                  // stand in for the formula.
                  const int y = Ntsc(r, g, b);
                  return std::array<int, 3>{Tone(y - 1.105 * value), Tone(y - 0.272 * value),
                                            Tone(y + 0.956 * value)};
                });
  }
}

TEST(ToneKernels, ContrastTableMatchesTheFormulaForEveryValueAndByte) {
  for (int value = -100; value <= 100; ++value) {
    // The scale runs from 0 to 2 and the factor is its square, 0 to 4. Value -100 turns every byte
    // into 128, value 0 changes nothing, and value 100 stretches distances from 128 fourfold.
    const double scale = (value + 100.0) / 100.0;
    const double factor = scale * scale;
    uint8_t table[256];
    BuildContrastTable(table, factor);
    for (int s = 0; s < 256; ++s) {
      // Byte 128 is the fixed point for every factor. With factor 4, byte 100 becomes -28 * 4 +
      // 128 = 16 and byte 200 becomes 416, clamped to 255 before the cut.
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
    // 0xA5 marks bytes that nobody has written. The checks look for it in fourth bytes and in the
    // padding after the last pixel.
    destination.assign(w * b + kPadding, 0xA5);
    std::mt19937 random(seed);
    // From width 256 up, all channels of pixel n hold n modulo 256, so one row carries each byte
    // value in each channel. Narrower rows cannot hold them all and take random bytes fixed by the
    // seed.
    for (int i = 0; i < w * b; ++i)
      source[i] = static_cast<uint8_t>(w >= 256 ? (i / b) & 255 : random());
  }
  // The row points into this object's vectors, so the case has to outlive it and the vectors must
  // not be resized while it is in use.
  Row Plain() { return PlainRow(source.data(), destination.data(), width, bpp); }
};

// Compares destination with expect(source pixel, channel), so it needs a source that the kernel
// left alone and cannot judge an in-place run. A failed ASSERT leaves this helper only; the
// calling test goes on.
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
  // A vector store that runs past the last pixel would land in these bytes.
  for (int i = c.width * c.bpp; i < static_cast<int>(c.destination.size()); ++i)
    ASSERT_EQ(c.destination[i], 0xA5) << what << " padding written";
}

// The lookup kernel with one table (contrast) and with three, every byte in
// every channel, at both depths, widths leaving every tail, in place and not.
TEST(ToneKernels, LookupRowsMatchTheirTablesOnEveryLevel) {
  OnEveryLevel([](CpuLevel level) {
    const ToneKernels& k = KernelsAt(level);
    for (int value : {-100, -37, 0, 35, 100}) {
      const double scale = (value + 100.0) / 100.0;
      uint8_t table[256], other[256];
      BuildContrastTable(table, scale * scale);
      // As 13 is odd, the 256 entries are all different, so reading a wrong index always shows.
      // With value 35, entry 20 is 295, which wraps to 39.
      for (int i = 0; i < 256; ++i) other[i] = static_cast<uint8_t>(i * 13 + value);
      // The first set repeats one pointer and the second differs in green only, so a shortcut for
      // equal tables and the general path are both run, and a green byte sent through the wrong
      // table is noticed.
      for (const Tables3 tables : {Tables3{table, table, table}, Tables3{other, table, other}})
        for (bool copyFourth : {false, true})
          for (int bpp : {3, 4})
            for (int width : {256, 257, 1, 15, 16, 17, 21, 63, 300})
              for (bool inPlace : {false, true}) {
                RowCase c(width, bpp, static_cast<uint32_t>(width + value));
                // An in-place run overwrites its own input, so the expectations have to come from
                // this copy.
                const std::vector<uint8_t> original = c.source;
                uint8_t* out = inPlace ? c.source.data() : c.destination.data();
                k.lookup(PlainRow(c.source.data(), out, width, bpp), tables, copyFourth);
                const std::vector<uint8_t>& result = inPlace ? c.source : c.destination;
                for (int i = 0; i < static_cast<int>(result.size()); ++i) {
                  const int ch = i % bpp;
                  // Starts from a byte left untouched: its old value in place, the marker
                  // otherwise. The branches below replace it for colour bytes and for a copied
                  // fourth byte, so padding and an uncopied fourth byte keep this value.
                  int want = inPlace ? original[i] : 0xA5;
                  if (i < width * bpp && ch < 3) {
                    const uint8_t* t = ch == 0 ? tables.blue : ch == 1 ? tables.green : tables.red;
                    want = t[original[i]];
                  } else if (i < width * bpp && copyFourth) {
                    want = original[i];
                  }
                  ASSERT_EQ(result[i], want) << "value " << value << " bpp " << bpp << " width "
                                             << width << " byte " << i << " in place " << inPlace;
                }
              }
    }
  });
}

TEST(ToneKernels, AddAndInvertMatchTheFormulaForEveryByteAndValue) {
  OnEveryLevel([](CpuLevel level) {
    const ToneKernels& k = KernelsAt(level);
    for (int bpp : {3, 4}) {
      // Brightness: every byte with every value.
      RowCase all(256, bpp, 1);
      // The destination is not reset between values: each pass rewrites the colour bytes, while
      // the fourth bytes and padding must still hold the marker after all 511 passes.
      for (int value = -255; value <= 255; ++value) {
        k.add(all.Plain(), {value, value, value});
        CheckRow(
            all, [value](const uint8_t* s, int ch) { return Clamp(s[ch] + value); }, "add");
      }
      // Colour filter: three values at once, every tail length.
      std::mt19937 random(7);
      for (int width = 1; width <= 40; ++width) {
        RowCase c(width, bpp, width);
        // The remainder 0 to 510 less 255 covers the full range -255 to 255. The order is blue,
        // green, red, as CheckRow passes channel 0 for blue.
        const int v[3] = {int(random() % 511) - 255, int(random() % 511) - 255,
                          int(random() % 511) - 255};
        k.add(c.Plain(), {v[0], v[1], v[2]});
        CheckRow(
            c, [&v](const uint8_t* s, int ch) { return Clamp(s[ch] + v[ch]); }, "filter");
        // Brings the marker back, so that a byte which invert skips shows as 0xA5 and not as a
        // leftover of add.
        c.destination.assign(c.destination.size(), 0xA5);
        k.invert(c.Plain());
        CheckRow(
            c, [](const uint8_t* s, int ch) { return 255 - s[ch]; }, "invert");
      }
      k.invert(all.Plain());
      CheckRow(
          all, [](const uint8_t* s, int ch) { return 255 - s[ch]; }, "invert");
    }
  });
}

// Blocks of 3-byte pixels do not line up with vector registers. A kernel that stores beyond the
// pixels it has finished would spoil input it has yet to read, which separate buffers would hide.
TEST(ToneKernels, InPlaceRowsReadEachPixelBeforeWritingIt) {
  OnEveryLevel([](CpuLevel level) {
    for (int bpp : {3, 4}) {
      RowCase c(37, bpp, 3);
      std::vector<uint8_t> original = c.source;
      KernelsAt(level).add(PlainRow(c.source.data(), c.source.data(), c.width, bpp),
                           {-20, 30, 255});
      for (int x = 0; x < c.width; ++x) {
        // The three values differ per channel, and 255 drives red to its ceiling whatever it was.
        // Green 240 also saturates, as 270 becomes 255.
        const int add[3] = {-20, 30, 255};
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(c.source[x * bpp + ch], Clamp(original[x * bpp + ch] + add[ch]));
        if (bpp == 4) {
          ASSERT_EQ(c.source[x * bpp + 3], original[x * bpp + 3]);
        }
      }
    }
  });
}

// Every effect's kernel pair with its formula, per pixel (blue, green, red).
struct Effect {
  std::string name;
  // The two kernels share one formula: expect gives the colour before any mask is mixed in, and
  // the masked test applies the mixing rule itself.
  std::function<void(const Row&)> plain, masked;
  std::function<std::array<int, 3>(const uint8_t* s)> expect;
  bool copyFourth = false;  // the lookup services carry the fourth byte
};

// The effects of one level's kernels.
std::vector<Effect> Effects(const ToneKernels& k) {
  // The tables are static because the lambdas returned below use them after this function has
  // ended. A later call refills them with the same values, so lists made for different levels can
  // share them.
  static GreyWeights ntsc, itu;
  static GreySums average, weighted;
  static SepiaTables sepia;
  static uint8_t contrast[256], blue[256], green[256], red[256];
  BuildGreyWeights(ntsc, 0.299, 0.587, 0.114);
  BuildGreyWeights(itu, 0.2125, 0.7154, 0.0721);
  BuildGreyAverage(average);
  BuildGreyWeightedAverage(weighted);
  BuildSepiaTables(sepia, 30);
  // This is the factor for contrast value 35, written out: 1.35 squared is 1.8225.
  BuildContrastTable(contrast, 1.35 * 1.35);
  // Three unlike tables make swapped channels visible: index 10 reads 73 in blue, 245 in green and
  // 80 in red.
  for (int i = 0; i < 256; ++i) {
    blue[i] = static_cast<uint8_t>(i * 7 + 3);
    green[i] = static_cast<uint8_t>(255 - i);
    red[i] = static_cast<uint8_t>(i ^ 0x5A);
  }
  const Tables3 same{contrast, contrast, contrast}, three{blue, green, red};
  // Blue, green, red. The zero in the middle checks that green passes through unchanged while its
  // neighbours move.
  const AddValues add{-40, 0, 90};
  std::vector<Effect> effects;
  // Lambdas with [=] copy the kernel set, while those with [&k] refer to the caller's, so the list
  // must not outlive the object passed as k.
  effects.push_back({"add", [=](const Row& r) { k.add(r, add); },
                     [=](const Row& r) { k.addMasked(r, add); },
                     [](const uint8_t* s) {
                       return std::array<int, 3>{Clamp(s[0] - 40), s[1], Clamp(s[2] + 90)};
                     }});
  effects.push_back({"invert", k.invert, k.invertMasked, [](const uint8_t* s) {
                       return std::array<int, 3>{255 - s[0], 255 - s[1], 255 - s[2]};
                     }});
  effects.push_back({"ntsc", [&k](const Row& r) { k.greyWeights(r, ntsc); },
                     [&k](const Row& r) { k.greyWeightsMasked(r, ntsc); },
                     [](const uint8_t* s) { return Grey(Ntsc(s[2], s[1], s[0])); }});
  effects.push_back({"itu", [&k](const Row& r) { k.greyWeights(r, itu); },
                     [&k](const Row& r) { k.greyWeightsMasked(r, itu); },
                     [](const uint8_t* s) { return Grey(ItuR(s[2], s[1], s[0])); }});
  effects.push_back({"average", [&k](const Row& r) { k.greySums(r, average); },
                     [&k](const Row& r) { k.greySumsMasked(r, average); },
                     [](const uint8_t* s) { return Grey((s[0] + s[1] + s[2]) / 3); }});
  effects.push_back({"weighted", [&k](const Row& r) { k.greySums(r, weighted); },
                     [&k](const Row& r) { k.greySumsMasked(r, weighted); },
                     [](const uint8_t* s) { return Grey((3 * s[2] + 4 * s[1] + 2 * s[0]) / 9); }});
  effects.push_back({"sepia", [&k](const Row& r) { k.sepia(r, sepia); },
                     [&k](const Row& r) { k.sepiaMasked(r, sepia); },
                     [](const uint8_t* s) {
                       // The pixel holds blue first but Ntsc takes red first, hence the reversed
                       // indexes.
                       const int y = Ntsc(s[2], s[1], s[0]);
                       return std::array<int, 3>{Tone(y - 1.105 * 30), Tone(y - 0.272 * 30),
                                                 Tone(y + 0.956 * 30)};
                     }});
  effects.push_back({"contrast", [=](const Row& r) { k.lookup(r, same, false); },
                     [=](const Row& r) { k.lookupMasked(r, same, false); },
                     [](const uint8_t* s) {
                       return std::array<int, 3>{contrast[s[0]], contrast[s[1]], contrast[s[2]]};
                     }});
  // The same table as "contrast" with only the fourth-byte flag changed, so both settings of that
  // flag meet the path for equal tables.
  effects.push_back({"one table, fourth byte copied",
                     [=](const Row& r) { k.lookup(r, same, true); },
                     [=](const Row& r) { k.lookupMasked(r, same, true); },
                     [](const uint8_t* s) {
                       return std::array<int, 3>{contrast[s[0]], contrast[s[1]], contrast[s[2]]};
                     },
                     true});
  effects.push_back({"lookup", [=](const Row& r) { k.lookup(r, three, true); },
                     [=](const Row& r) { k.lookupMasked(r, three, true); },
                     [](const uint8_t* s) {
                       return std::array<int, 3>{blue[s[0]], green[s[1]], red[s[2]]};
                     },
                     true});
  return effects;
}

// Mask pixels: every byte value in each channel alone, in all three together,
// and black, over rows of colours from a table, at every layout of source and
// mask, at widths that end in every tail, into a new row and in place.
TEST(ToneKernels, MaskedRowsMixEveryMaskByteWithTheFormula) {
  const uint8_t colours[][3] = {{0, 0, 0},       {255, 255, 255}, {1, 128, 254}, {200, 17, 99},
                                {127, 128, 129}, {30, 220, 5},    {255, 0, 0},   {64, 64, 64}};
  std::vector<std::array<uint8_t, 3>> masks;
  // Four masks for each byte value make 1024 in all. The first three of value 0 are black, which
  // puts the special case at the start of even the shortest rows.
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<uint8_t>(v);
    masks.push_back({b, 0, 0});
    masks.push_back({0, b, 0});
    masks.push_back({0, 0, b});
    masks.push_back({b, static_cast<uint8_t>(v * 7 + 1), static_cast<uint8_t>(255 - v)});
  }
  // Every mask in a row with a tail after its blocks, and short rows that end
  // in each kind of tail (of 64-pixel blocks, of 16-pixel steps, of both).
  const int32_t widths[] = {static_cast<int32_t>(masks.size()) + 7, 1, 15, 16, 17, 63, 64, 79, 130};
  OnEveryLevel([&](CpuLevel level) {
    // Built anew for each level, because the lambdas are bound to that level's kernels.
    const std::vector<Effect> effects = Effects(KernelsAt(level));
    for (const int32_t width : widths)
      for (int bpp : {3, 4})
        for (int maskBpp : {3, 4}) {
          std::vector<uint8_t> mask(width * maskBpp + 1);
          // Masks repeat after 1024 pixels; the longest row, 1031 wide, ends with the first seven
          // again. A mask's fourth byte is filled with x and must have no influence, not even on
          // whether the pixel counts as black.
          for (int x = 0; x < width; ++x)
            for (int c = 0; c < maskBpp; ++c)
              mask[x * maskBpp + c] = c < 3 ? masks[x % masks.size()][c] : static_cast<uint8_t>(x);
          for (const auto& colour : colours)
            for (const Effect& effect : effects)
              for (bool inPlace : {false, true}) {
                std::vector<uint8_t> source(width * bpp + 5);
                for (int x = 0; x < width; ++x)
                  for (int c = 0; c < bpp; ++c)
                    source[x * bpp + c] = c < 3 ? colour[c] : static_cast<uint8_t>(x * 3);
                std::vector<uint8_t> destination =
                    inPlace ? source : std::vector<uint8_t>(source.size(), 0xA5);
                const std::vector<uint8_t> original = source;
                uint8_t* out = inPlace ? source.data() : destination.data();
                std::vector<uint8_t>& result = inPlace ? source : destination;
                effect.masked({source.data(), out, mask.data(), width, bpp, maskBpp});
                for (int x = 0; x < width; ++x) {
                  const uint8_t* s = &original[x * bpp];
                  const uint8_t* m = &mask[x * maskBpp];
                  const auto e = effect.expect(s);
                  // Black has to be told apart from the mix: a zero mask byte in the mixing
                  // formula would turn an effect value of 255 into 255 * 255 >> 8 = 254, whereas a
                  // black pixel takes the effect exactly.
                  const bool black = (m[0] | m[1] | m[2]) == 0;
                  for (int c = 0; c < 3; ++c) {
                    // The weights add up to 255 but the shift divides by 256, so results lean
                    // down: mask 128, source 200 and effect 50 give 31950 >> 8 = 124, and mask 255
                    // turns source 200 into 199.
                    const int want = black ? e[c] : (m[c] * s[c] + (255 - m[c]) * e[c]) >> 8;
                    ASSERT_EQ(result[x * bpp + c], want)
                        << effect.name << " width " << width << " bpp " << bpp << " mask bpp "
                        << maskBpp << " in place " << inPlace << " x " << x << " channel " << c;
                  }
                  if (bpp == 4) {
                    // In place the old fourth byte is there with or without copying, so only a
                    // separate destination can tell the two settings apart.
                    const int fourth = effect.copyFourth || inPlace ? s[3] : 0xA5;
                    ASSERT_EQ(result[x * bpp + 3], fourth) << effect.name << " fourth byte";
                  }
                }
                // The five bytes after the row belong to nobody and must survive in both modes.
                for (size_t i = width * bpp; i < result.size(); ++i)
                  ASSERT_EQ(result[i], inPlace ? original[i] : 0xA5) << effect.name << " padding";
              }
        }
  });
}

}  // namespace
}  // namespace lumatone::tone
