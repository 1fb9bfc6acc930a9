/*
 * Sends each row to the kernel set chosen from four instruction-set levels, and builds the tables
 * those kernels read. A builder must finish before the rows start: it works out the formulas for
 * whole ranges of bytes or sums, and for grey weights and sepia also tests whether a cheaper
 * integer form gives the same result, noting that in divisor or additive. The row functions take
 * the tables as const, so threads can share them.
 */
#include "lumatone/tone_kernels.h"

#include <algorithm>
#include <cmath>

#include "lumatone/tone_kernels_levels.h"

namespace lumatone::tone {

// The local static is built on the first call, and C++ makes that safe when several threads arrive
// together.
const pictures::KernelTable<ToneKernels>& ToneTable() {
  static const pictures::KernelTable<ToneKernels> table(kSse2Kernels, kSsse3Kernels, kAvx2Kernels,
                                                        kAvx512Kernels);
  return table;
}

namespace {

const ToneKernels& Chosen() {
  return ToneTable().Chosen();
}

constexpr uint8_t Clamp255(int32_t x) {
  return static_cast<uint8_t>(std::clamp(x, 0, 255));
}

// Pixels are stored blue, green, red. The order of the additions is part of the result, since
// another order can round differently and change the truncated grey.
int32_t GreyOf(const uint8_t* s, const GreyWeights& w) {
  return static_cast<int32_t>(w.red[s[2]] + w.green[s[1]] + w.blue[s[0]]);
}

}  // namespace

void LookupRow(const Row& row, const Tables3& tables, bool copyFourth) {
  Chosen().lookup(row, tables, copyFourth);
}
void LookupMaskedRow(const Row& row, const Tables3& tables, bool copyFourth) {
  Chosen().lookupMasked(row, tables, copyFourth);
}
void AddRow(const Row& row, const AddValues& add) {
  Chosen().add(row, add);
}
void AddMaskedRow(const Row& row, const AddValues& add) {
  Chosen().addMasked(row, add);
}
void InvertRow(const Row& row) {
  Chosen().invert(row);
}
void InvertMaskedRow(const Row& row) {
  Chosen().invertMasked(row);
}
void GreyWeightsRow(const Row& row, const GreyWeights& weights) {
  Chosen().greyWeights(row, weights);
}
void GreyWeightsMaskedRow(const Row& row, const GreyWeights& weights) {
  Chosen().greyWeightsMasked(row, weights);
}
void GreySumsRow(const Row& row, const GreySums& sums) {
  Chosen().greySums(row, sums);
}
void GreySumsMaskedRow(const Row& row, const GreySums& sums) {
  Chosen().greySumsMasked(row, sums);
}
void SepiaRow(const Row& row, const SepiaTables& tables) {
  Chosen().sepia(row, tables);
}
void SepiaMaskedRow(const Row& row, const SepiaTables& tables) {
  Chosen().sepiaMasked(row, tables);
}

// --- the tables ----------------------------------------------------------------------

void BuildGreyWeights(GreyWeights& tables, double red, double green, double blue) {
  for (int v = 0; v < 256; ++v) {
    tables.red[v] = red * v;
    tables.green[v] = green * v;
    tables.blue[v] = blue * v;
  }
  // Needs the three weight tables filled above. The formula itself is run because a double sum
  // just below v truncates to v - 1, and the fast paths must give that same byte.
  for (int v = 0; v < 256; ++v) {
    const uint8_t s[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v),
                          static_cast<uint8_t>(v)};
    tables.grey[v] = static_cast<uint8_t>(GreyOf(s, tables));
  }
  const double weights[3] = {blue, green, red};
  tables.divisor = 0;
  // Tries three decimal places, then four: 0.299 gives 299 at 1000, while 0.2125 gives 212.5
  // there, fails, and gives 2125 at 10000. If both fail, whole keeps leftovers, so divisor must be
  // tested first.
  for (int32_t divisor : {1000, 10000}) {
    bool decimal = true;
    for (int c = 0; c < 3; ++c) {
      const double scaled = weights[c] * divisor;
      tables.whole[c] = static_cast<int32_t>(scaled + 0.5);
      // The upper limit keeps each weight within a signed 16-bit lane, as the AVX-512 multiply
      // needs.
      if (!(scaled >= 0 && tables.whole[c] <= 32767 && std::abs(scaled - tables.whole[c]) < 1e-9))
        decimal = false;
    }
    if (decimal) {
      tables.divisor = divisor;
      return;
    }
  }
}

namespace {
void BuildSums(GreySums& sums, int32_t red, int32_t green, int32_t blue, int32_t divisor) {
  sums.red = red;
  sums.green = green;
  sums.blue = blue;
  // Weights 3, 4 and 2 reach 255 * 9 = 2295, the last of the 2296 entries; the plain average stops
  // at 765 and the rest are 0.
  const int32_t largest = 255 * (red + green + blue);
  for (int32_t sum = 0; sum < static_cast<int32_t>(sizeof sums.quotient); ++sum)
    sums.quotient[sum] = static_cast<uint8_t>(sum <= largest ? sum / divisor : 0);
}
}  // namespace

void BuildGreyAverage(GreySums& sums) {
  BuildSums(sums, 1, 1, 1, 3);
}
void BuildGreyWeightedAverage(GreySums& sums) {
  BuildSums(sums, 3, 4, 2, 9);
}

void BuildSepiaTables(SepiaTables& tables, int32_t value) {
  BuildGreyWeights(tables.grey, 0.299, 0.587, 0.114);
  // Each tone in 64-bit floating point, rounded to 32 bits, limited and truncated.
  const auto tone = [](double x) {
    // Rounding to 32 bits can lift a value just under a whole number onto it, so truncating the
    // double instead could give one less.
    const float f = static_cast<float>(x);
    return static_cast<uint8_t>(std::clamp(f, 0.0f, 255.0f));
  };
  // With value 25, grey 100 becomes red 123 (from 123.9), green 93 (from 93.2) and blue 72 (from
  // 72.375).
  for (int y = 0; y < 256; ++y) {
    tables.red[y] = tone(y + 0.956 * value);
    tables.green[y] = tone(y - 0.272 * value);
    tables.blue[y] = tone(y - 1.105 * value);
  }
  // The offset read at the middle grey, then checked on every grey value.
  const uint8_t* tone3[3] = {tables.blue, tables.green, tables.red};
  tables.additive = true;
  for (int c = 0; c < 3; ++c) {
    // For value 25 the offsets are 23, -7 and -28 for red, green and blue. At most one of up and
    // down is nonzero per channel, so the two saturating steps equal one clamped addition.
    const int32_t offset = tone3[c][128] - 128;
    tables.up[c] = static_cast<uint8_t>(std::max(offset, 0));
    tables.down[c] = static_cast<uint8_t>(std::max(-offset, 0));
    for (int y = 0; y < 256; ++y)
      if (tone3[c][y] != Clamp255(y + offset)) tables.additive = false;
  }
}

// Grey 128 stays fixed. With factor 2, 100 becomes 72, and 200 would become 272 and is limited to
// 255.
void BuildContrastTable(uint8_t table[256], double factor) {
  for (int s = 0; s < 256; ++s)
    table[s] = static_cast<uint8_t>(std::clamp((s - 128) * factor + 128, 0.0, 255.0));
}

}  // namespace lumatone::tone
