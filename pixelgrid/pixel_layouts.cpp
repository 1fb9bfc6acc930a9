// The thirteen byte layouts of a raw bitmap, one row per format value.
#include "pixelgrid/raw_bitmap.h"

namespace pixelgrid {

// clang-format off
const PixelLayout kLayouts[kFormatCount] = {
  // name    channels bytes red/grey green blue alpha  routines
  {"g",        1,      1,     0,      0,    0,    0,   &kOneChannelOps},    // 0
  {"gA",       2,      2,     0,      0,    0,    1,   &kTwoChannelOps},    // 1
  {"Ag",       2,      2,     1,      0,    0,    0,   &kTwoChannelOps},    // 2
  {"RGB",      3,      3,     0,      1,    2,    0,   &kThreeChannelOps},  // 3
  {"BGR",      3,      3,     2,      1,    0,    0,   &kThreeChannelOps},  // 4
  {"RGBA",     4,      4,     0,      1,    2,    3,   &kFourChannelOps},   // 5
  {"ARGB",     4,      4,     1,      2,    3,    0,   &kFourChannelOps},   // 6
  {"BGRA",     4,      4,     2,      1,    0,    3,   &kFourChannelOps},   // 7
  {"ABGR",     4,      4,     3,      2,    1,    0,   &kFourChannelOps},   // 8
  {"RGBX",     3,      4,     0,      1,    2,    0,   &kThreeChannelOps},  // 9
  {"XRGB",     3,      4,     1,      2,    3,    0,   &kThreeChannelOps},  // 10
  {"BGRX",     3,      4,     2,      1,    0,    0,   &kThreeChannelOps},  // 11
  {"XBGR",     3,      4,     3,      2,    1,    0,   &kThreeChannelOps},  // 12
};
// clang-format on

const PixelLayout* LayoutOf(int32_t format) {
  // The cast turns a negative format into a large unsigned value, so one comparison refuses both
  // ends: -1 becomes 4294967295 and, like 13, gives null.
  return static_cast<uint32_t>(format) < kFormatCount ? &kLayouts[format] : nullptr;
}

// The result is an index into kLayouts: 3 channels give format 3 (RGB) and 4 give format 5 (RGBA).
// The four defaults have no X byte, so their pixel size equals their channel count, which agrees
// with the smallest row PlanNewBitmap accepts.
int32_t DefaultFormat(int32_t channels) {
  // channels:               -  1  2  3  4
  static constexpr int32_t kByChannels[] = {-1, 0, 1, 3, 5};
  // Slot 0 only pads the table so that channels can index it directly; LayoutOf answers null for
  // the -1 given to other counts.
  return channels >= 1 && channels <= 4 ? kByChannels[channels] : -1;
}

}  // namespace pixelgrid
