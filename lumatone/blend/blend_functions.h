// The blend modes' per-pixel functions and the colour conversions they use.
// Pure arithmetic: nothing here knows the host, and everything may run on any
// number of threads at once.
#pragma once

#include <cstdint>

namespace lumatone {

// The modes, as the host-visible "MODE_..." constants number them.
enum BlendMode : int32_t {
  kModeNormal = 0,
  kModeMultiply = 1,
  kModeScreen = 2,
  kModeOverlay = 3,
  kModeDarken = 4,
  kModeLighten = 5,
  kModeColorDodge = 6,
  kModeColorBurn = 7,
  kModeSoftLight = 8,
  kModeHardLight = 9,
  kModeDifference = 10,
  kModeExclusion = 11,
  kModeHue = 12,
  kModeSaturation = 13,
  kModeColor = 14,
  kModeLuminosity = 15,
  kModePinLight = 16,
  kModeSharpLight = 17,
  kModeVividLight = 18,
  kModeLinearLight = 19,
  kModePowerLight = 20,
  kModeLinearBurn = 21,
  kModeLinearDodge = 22,
  kModeAdd = 23,
};
inline constexpr int32_t kLastBlendMode = kModeAdd;

// Combines one source pixel with one fill pixel: reads bytes 0..2 (blue, green,
// red) of both and writes bytes 0..2 of output, nothing else. output may be
// either input.
using BlendFunction = void (*)(const uint8_t* source, const uint8_t* fill, uint8_t* output);

// Per-channel modes: each output byte depends only on the same channel of the
// two inputs.
void BlendMultiply(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendScreen(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendOverlay(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendDarken(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendLighten(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendColorDodge(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendColorBurn(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendSoftLight(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendHardLight(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendDifference(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendExclusion(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendPinLight(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendSharpLight(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendVividLight(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendLinearLight(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendPowerLight(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendLinearBurn(const uint8_t* source, const uint8_t* fill, uint8_t* output);
// Linear dodge and add: min(255, a + b).
void BlendAddition(const uint8_t* source, const uint8_t* fill, uint8_t* output);

// Whole-pixel modes, in 64-bit floating point.
void BlendHue(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendSaturation(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendColor(const uint8_t* source, const uint8_t* fill, uint8_t* output);
void BlendLuminosity(const uint8_t* source, const uint8_t* fill, uint8_t* output);

// Hue, lightness and saturation on a 0..255 scale (hue 255 is a full turn).
struct Hsl {
  int32_t h;
  int32_t l;
  int32_t s;
};
struct Rgb {
  int32_t r;
  int32_t g;
  int32_t b;
};

// r, g and b in 0..255; each result is truncated toward zero and lies in 0..255.
Hsl RgbToHsl(int32_t r, int32_t g, int32_t b);
// h, l and s in 0..255; each result lies in 0..255.
Rgb HslToRgb(int32_t h, int32_t l, int32_t s);

}  // namespace lumatone
