/*
 * Turns an opacity and a fill's position into the numbers a row kernel works from: two weights on
 * a 256 scale and the overlap of fill and source. MaskCoversFill then tests a mask's size against
 * that overlap. No state is kept between calls.
 */
#include "lumatone/blend/blend_placement.h"

#include <algorithm>
#include <cmath>

namespace lumatone {

BlendWeights WeighOpacity(double opacity) {
  // Tested first, since NaN fails both comparisons below and would reach the integer casts.
  if (std::isnan(opacity)) opacity = 1.0;
  if (opacity > 1.0) opacity = 1.0;
  if (opacity < 0.0) opacity = 0.0;
  return BlendWeights{opacity, static_cast<int32_t>((1.0 - opacity) * 256.0),
                      static_cast<int32_t>(opacity * 256.0)};
}

BlendPlacement PlaceFill(PictureSize source, PictureSize fill, bool fillBottomUp, int32_t x,
                         int32_t y, int32_t w, int32_t h) {
  if (w < 0 || w > fill.width) w = fill.width;
  if (h < 0 || h > fill.height) h = fill.height;
  // In 64 bits: -y and x + w can leave the 32-bit range.
  const int64_t left = x;
  // May stay negative as rowOrigin: with top = -5, source row 0 takes fill row 5.
  const int64_t top = fillBottomUp ? -int64_t{y} : int64_t{y};
  const int64_t xStart = std::max<int64_t>(left, 0);
  const int64_t yStart = std::max<int64_t>(top, 0);
  const int64_t xEnd = std::min<int64_t>(left + w, source.width);
  const int64_t yEnd = std::min<int64_t>(top + h, source.height);
  if (xStart >= xEnd || yStart >= yEnd) return BlendPlacement{};
  // Covered: every value now lies between minus the fill's size and the source's.
  return BlendPlacement{
      static_cast<int32_t>(xStart), static_cast<int32_t>(yStart),
      static_cast<int32_t>(xEnd),   static_cast<int32_t>(yEnd),
      static_cast<int32_t>(top),    static_cast<int32_t>(std::max<int64_t>(-left, 0))};
}

bool MaskCoversFill(const BlendPlacement& placement, PictureSize mask) {
  if (!placement.Covers()) return true;
  // Counted from the mask's first column, so skipped ones are included: 10 skipped and 30 covered
  // need 40.
  const int64_t columnsRead =
      int64_t{placement.fillColumnsSkipped} + placement.xEnd - placement.xStart;
  const int64_t rowsRead = int64_t{placement.yEnd} - placement.rowOrigin;
  return mask.width >= columnsRead && mask.height >= rowsRead;
}

}  // namespace lumatone
