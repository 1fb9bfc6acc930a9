// Opacity weights, the covered rectangle and the fill mask's coverage.
#include "lumatone/blend/blend_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumatone {
namespace {

TEST(BlendPlacement, Weights) {
  struct Case {
    double opacity, corrected;
    int32_t sourceWeight, fillWeight;
  };
  // Both weights are cut to whole 256ths on their own, so they need not add up to 256: 0.3 gives
  // 76.8 and 179.2, hence 76 and 179, a sum of 255. Opacities outside 0..1 are clamped, and NaN
  // counts as 1.0, since it would pass through plain comparisons and has no defined conversion to
  // an integer.
  const Case cases[] = {
      {1.0, 1.0, 0, 256},
      {0.0, 0.0, 256, 0},
      {0.5, 0.5, 128, 128},
      {0.3, 0.3, 179, 76},
      {1.5, 1.0, 0, 256},
      {-0.2, 0.0, 256, 0},
      {std::numeric_limits<double>::infinity(), 1.0, 0, 256},
      {-std::numeric_limits<double>::infinity(), 0.0, 256, 0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0, 0, 256},
  };
  for (const Case& c : cases) {
    const BlendWeights weights = WeighOpacity(c.opacity);
    EXPECT_EQ(weights.opacity, c.corrected) << c.opacity;
    EXPECT_EQ(weights.sourceWeight, c.sourceWeight) << c.opacity;
    EXPECT_EQ(weights.fillWeight, c.fillWeight) << c.opacity;
  }
}

TEST(BlendPlacement, Rectangles) {
  struct Case {
    const char* name;
    PictureSize source, fill;
    bool bottomUp;
    int32_t x, y, w, h;
    BlendPlacement expected;  // xStart, yStart, xEnd, yEnd, rowOrigin, skipped
  };
  // The end values are exclusive. rowOrigin is the source row on which the fill's row 0 falls and
  // may be negative: with y = -5, source row 0 takes fill row 5. A bottom-up fill negates y, so y
  // = 7 gives origin -7 and an end at -7 + 80 = 73. A negative size means the fill's own size, a
  // larger one is cut to it, and 0 covers nothing.
  const Case cases[] = {
      {"whole fill inside", {100, 80}, {30, 20}, false, 10, 5, 30, 20, {10, 5, 40, 25, 5, 0}},
      {"x = -10, as wide as the source",
       {100, 80},
       {100, 80},
       false,
       -10,
       0,
       100,
       80,
       {0, 0, 90, 80, 0, 10}},
      {"negative y", {100, 80}, {30, 20}, false, 0, -5, 30, 20, {0, 0, 30, 15, -5, 0}},
      {"cut at the right and bottom",
       {100, 80},
       {30, 20},
       false,
       90,
       70,
       30,
       20,
       {90, 70, 100, 80, 70, 0}},
      {"size larger than the fill",
       {100, 80},
       {30, 20},
       false,
       0,
       0,
       31,
       500,
       {0, 0, 30, 20, 0, 0}},
      {"negative size", {100, 80}, {30, 20}, false, 0, 0, -1, -1, {0, 0, 30, 20, 0, 0}},
      {"smaller size", {100, 80}, {30, 20}, false, 3, 4, 5, 6, {3, 4, 8, 10, 4, 0}},
      {"size (0, 0)", {100, 80}, {30, 20}, false, 3, 4, 0, 0, {}},
      {"bottom-up fill", {100, 80}, {100, 80}, true, 0, 7, 100, 80, {0, 0, 100, 73, -7, 0}},
      {"bottom-up fill, negative y",
       {100, 80},
       {100, 80},
       true,
       0,
       -7,
       100,
       80,
       {0, 7, 100, 80, 7, 0}},
      {"beyond the source", {100, 80}, {30, 20}, false, 100, 0, 30, 20, {}},
      {"before the source", {100, 80}, {30, 20}, false, -30, 0, 30, 20, {}},
      {"extremes", {100, 80}, {30, 20}, false, INT32_MAX, INT32_MIN, 30, 20, {}},
      {"extremes, bottom-up", {100, 80}, {30, 20}, true, INT32_MIN, INT32_MIN, 30, 20, {}},
      {"empty source", {0, 0}, {30, 20}, false, 0, 0, 30, 20, {}},
  };
  for (const Case& c : cases) {
    // The extreme locations need arithmetic wider than 32 bits: INT32_MAX plus a width of 30 and
    // the negated INT32_MIN both fall outside int32_t.
    const BlendPlacement p = PlaceFill(c.source, c.fill, c.bottomUp, c.x, c.y, c.w, c.h);
    const BlendPlacement& e = c.expected;
    EXPECT_EQ(p.xStart, e.xStart) << c.name;
    EXPECT_EQ(p.yStart, e.yStart) << c.name;
    EXPECT_EQ(p.xEnd, e.xEnd) << c.name;
    EXPECT_EQ(p.yEnd, e.yEnd) << c.name;
    EXPECT_EQ(p.rowOrigin, e.rowOrigin) << c.name;
    // Where nothing is covered, rowOrigin and the skipped columns must also equal those of a
    // default placement, not just the rectangle.
    EXPECT_EQ(p.fillColumnsSkipped, e.fillColumnsSkipped) << c.name;
  }
}

TEST(BlendPlacement, MaskCoverage) {
  // The fill is read at columns 10..39 and rows 5..19 (x = -10, y = -5, a 40 x 20
  // fill on a 30 x 15 source).
  const BlendPlacement placement = PlaceFill({30, 15}, {40, 20}, false, -10, -5, 40, 20);
  // The mask is read at the fill's own positions, so the skipped part counts too: 10 skipped plus
  // 30 covered columns need a width of 40, and 5 plus 15 rows a height of 20. A larger mask is
  // accepted.
  EXPECT_TRUE(MaskCoversFill(placement, {40, 20}));
  EXPECT_TRUE(MaskCoversFill(placement, {41, 25}));
  EXPECT_FALSE(MaskCoversFill(placement, {39, 20}));
  EXPECT_FALSE(MaskCoversFill(placement, {40, 19}));
  // Placed at (5, 5) only its first 25 x 10 is read.
  const BlendPlacement inside = PlaceFill({30, 15}, {40, 20}, false, 5, 5, 40, 20);
  // With nothing skipped, the need is what fits on the source, 30 - 5 = 25 columns and 15 - 5 = 10
  // rows, so a mask smaller than the fill is enough.
  EXPECT_TRUE(MaskCoversFill(inside, {25, 10}));
  EXPECT_FALSE(MaskCoversFill(inside, {24, 10}));
  EXPECT_FALSE(MaskCoversFill(inside, {25, 9}));
  // Nothing covered reads nothing.
  EXPECT_TRUE(MaskCoversFill(PlaceFill({30, 15}, {40, 20}, false, 0, 0, 0, 0), {0, 0}));
}

}  // namespace
}  // namespace lumatone
