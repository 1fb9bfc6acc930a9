// Where a fill lands on a source, and how opacity weighs the two: the arithmetic
// of setting up a blend, apart from the pictures themselves.
#pragma once

#include <cstdint>

namespace lumatone {

struct BlendWeights {
  double opacity;        // the opacity as corrected
  int32_t sourceWeight;  // truncate((1.0 - opacity) * 256.0)
  int32_t fillWeight;    // truncate(opacity * 256.0)
};

// Opacity above 1.0 counts as 1.0 and below 0.0 as 0.0; one that is not a
// number counts as 1.0, the property's initial value.
BlendWeights WeighOpacity(double opacity);

struct PictureSize {
  int32_t width;
  int32_t height;
};

// The covered rectangle, in storage rows and columns of the source: destination
// row i (yStart <= i < yEnd) takes fill row i - rowOrigin, and column k
// (xStart <= k < xEnd) takes fill column k - xStart + fillColumnsSkipped. When
// nothing is covered every field is 0.
struct BlendPlacement {
  int32_t xStart;
  int32_t yStart;
  int32_t xEnd;
  int32_t yEnd;
  int32_t rowOrigin;
  int32_t fillColumnsSkipped;

  bool Covers() const { return xStart < xEnd && yStart < yEnd; }
};

// Places a fill of the given size with its first column at x and its top row at
// y. A fill stored bottom-up counts y the other way, so that with pictures of
// equal height y counts rows from the top. w outside 0..fill width becomes the
// fill width and h outside 0..fill height the fill height; a caller without a
// size passes the fill's own. Any integers are accepted: sums that would leave
// 32 bits only move the fill further off the source.
BlendPlacement PlaceFill(PictureSize source, PictureSize fill, bool fillBottomUp, int32_t x,
                         int32_t y, int32_t w, int32_t h);

// Whether a fill mask of this size has every row and column that the placement
// reads from it (the mask is addressed like the fill). Always true when nothing
// is covered.
bool MaskCoversFill(const BlendPlacement& placement, PictureSize mask);

}  // namespace lumatone
