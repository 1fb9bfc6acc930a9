// The blend functions as plain per-pixel code. The row kernels have faster forms
// of the per-channel modes (blend_spans.cpp); these are the definitions they are
// tested against.
#include "lumatone/blend/blend_functions.h"

#include <algorithm>

namespace lumatone {
namespace {

// Channel formulas: a is the source byte, b the fill byte. Divisions are of
// non-negative integers and truncate.
inline int32_t Clamp255(int32_t x) {
  return std::min(std::max(x, 0), 255);
}

// White times white gives 254, not 255: 255 * 255 = 65025, and the shift divides by 256 where
// screen divides by 255.
int32_t Multiply(int32_t a, int32_t b) {
  return (a * b) >> 8;
}
int32_t Screen(int32_t a, int32_t b) {
  // The quotient is truncated before it is subtracted, so the result rounds up: a = b = 128 gives
  // 16129 / 255 = 63, then 192.
  return 255 - ((255 - a) * (255 - b)) / 255;
}
// The branch follows the source byte here, the fill byte in hard light.
int32_t Overlay(int32_t a, int32_t b) {
  // The branches meet: a = 127 and a = 128 both return b. Neither product exceeds 127 * 255, so no
  // clamp is needed.
  return a < 128 ? (a * b) / 127 : 255 - ((255 - a) * (255 - b)) / 127;
}
int32_t Darken(int32_t a, int32_t b) {
  return std::min(a, b);
}
int32_t Lighten(int32_t a, int32_t b) {
  return std::max(a, b);
}
int32_t ColorDodge(int32_t a, int32_t b) {
  // The test for 255 avoids a zero divisor and holds even for a = 0. For a = 50, b = 155 the
  // result is 12800 / 100 = 128.
  return b == 255 ? 255 : std::min(255, (a * 256) / (255 - b));
}
int32_t ColorBurn(int32_t a, int32_t b) {
  // A zero fill byte would divide by zero; it gives 0 even where a is 255.
  return b == 0 ? 0 : 255 - std::min(255, ((255 - a) * 256) / b);
}
int32_t SoftLight(int32_t a, int32_t b) {
  // Each term is shifted separately, so merging them would change results. The clamp is needed: a
  // = b = 255 gives 508 + 254 - 506 = 256.
  return Clamp255(((a * b) >> 7) + ((a * a) >> 8) - ((b * a * a) >> 15));
}
int32_t HardLight(int32_t a, int32_t b) {
  return b < 128 ? (a * b) / 127 : 255 - ((255 - a) * (255 - b)) / 127;
}
int32_t Difference(int32_t a, int32_t b) {
  return a > b ? a - b : b - a;
}
int32_t Exclusion(int32_t a, int32_t b) {
  // The product is doubled before dividing: a = 1, b = 128 subtracts 256 / 255 = 1, where doubling
  // the quotient would subtract 0.
  return Clamp255(a + b - (2 * a * b) / 255);
}
int32_t PinLight(int32_t a, int32_t b) {
  // Limits a to the range 2b - 255 to 2b: a = 100 becomes 145 for b = 200 and 60 for b = 30.
  return std::max(2 * b - 255, std::min(a, 2 * b));
}
int32_t SharpLight(int32_t a, int32_t b) {
  return Clamp255(((a * a) >> 8) + ((a * b * b) >> 15) - ((a * a * b) >> 15));
}
int32_t VividLight(int32_t a, int32_t b) {
  // The source byte picks the branch, and both of its ends are handled apart because 2 * a or 2 *
  // (255 - a) would be a zero divisor there.
  if (a == 0) return 127;
  if (a <= 127) return std::max(0, 255 - ((255 - b) * 256) / (2 * a));
  if (a <= 254) return std::min(255, (b * 256) / (2 * (255 - a)));
  return std::min(255, b * 128);
}
int32_t LinearLight(int32_t a, int32_t b) {
  // Before clamping the sum runs from -255 to 510.
  return Clamp255(a + 2 * b - 255);
}
int32_t PowerLight(int32_t a, int32_t b) {
  return Clamp255(((a * b * b) >> 15) - ((b * a * a) >> 15) + ((b * b) >> 8) + ((a * a) >> 8));
}
int32_t LinearBurn(int32_t a, int32_t b) {
  return std::max(0, a + b - 255);
}
int32_t Addition(int32_t a, int32_t b) {
  return std::min(255, a + b);
}

template <int32_t (*Channel)(int32_t, int32_t)>
inline void PerChannel(const uint8_t* source, const uint8_t* fill, uint8_t* output) {
  // The casts below lose nothing, since every channel formula here returns 0..255.
  const int32_t out0 = Channel(source[0], fill[0]);
  const int32_t out1 = Channel(source[1], fill[1]);
  const int32_t out2 = Channel(source[2], fill[2]);
  output[0] = static_cast<uint8_t>(out0);
  output[1] = static_cast<uint8_t>(out1);
  output[2] = static_cast<uint8_t>(out2);
}

inline Hsl PixelHsl(const uint8_t* pixel) {
  return RgbToHsl(pixel[2], pixel[1], pixel[0]);
}

// Stores the low eight bits of each component: red to byte 2, blue to byte 0.
inline void StoreRgb(const Rgb& rgb, uint8_t* output) {
  output[0] = static_cast<uint8_t>(rgb.b);
  output[1] = static_cast<uint8_t>(rgb.g);
  output[2] = static_cast<uint8_t>(rgb.r);
}

// One of HslToRgb's three channels at hue position h (which may lie a third of a
// turn outside 0..255).
int32_t HslChannel(double h, double t1, double t2) {
  // A turn is 255 long, not 256. Position 255 itself is not wrapped: it ends at t1, the value the
  // rising ramp also has at 0.
  if (h > 255.0) {
    h -= 255.0;
  } else if (h < 0.0) {
    h += 255.0;
  }
  // 42.5 is a sixth of a turn: the channel rises from t1 to t2 over one sixth, holds t2 for two,
  // falls for one and stays at t1 for the last two.
  if (h < 42.5) return static_cast<int32_t>(((t2 - t1) * (h / 42.5) + t1) * 255.0);
  if (h < 127.5) return static_cast<int32_t>(t2 * 255.0);
  if (h < 170.0) return static_cast<int32_t>(((t2 - t1) * ((170.0 - h) / 42.5) + t1) * 255.0);
  return static_cast<int32_t>(t1 * 255.0);
}

// 0.0..255.0, then truncated.
inline int32_t LimitToByte(double x) {
  return static_cast<int32_t>(std::min(std::max(x, 0.0), 255.0));
}

}  // namespace

// For example (200, 100, 50) has d = 150 and sum 250, giving lightness 125, saturation 153 and hue
// 14 (14.17 truncated). Converting back yields green 99, so a round trip can lose a step.
// blend_spans.cpp builds its table of low-rounding hues by calling this function.
Hsl RgbToHsl(int32_t r, int32_t g, int32_t b) {
  const double red = r, green = g, blue = b;
  const double mx = std::max(std::max(red, green), blue);
  const double mn = std::min(std::min(red, green), blue);
  const double l = (mx + mn) * 0.5;
  // Greys leave here because d = 0 would be a divisor below.
  if (mx == mn) return Hsl{0, static_cast<int32_t>(l), 0};
  const double d = mx - mn;
  // Both divisors are at least d, which keeps saturation within 255.
  const double s = l < 128.0 ? d * 255.0 / (mx + mn) : d * 255.0 / (511.0 - mn - mx);
  double sector;
  if (red == mx) {
    sector = (green - blue) / d;
  } else if (green == mx) {
    sector = (blue - red) / d + 2.0;
  } else {
    sector = (red - green) / d + 4.0;
  }
  double h = sector * 42.5;
  // Negative only in the red sector, when blue exceeds green: (200, 50, 100) gives -14.17, which
  // becomes 240.83.
  if (h < 0.0) {
    h += 255.0;
  } else if (h > 255.0) {
    h -= 255.0;
  }
  return Hsl{static_cast<int32_t>(h), static_cast<int32_t>(l), static_cast<int32_t>(s)};
}

Rgb HslToRgb(int32_t h, int32_t l, int32_t s) {
  if (s == 0) return Rgb{l, l, l};
  const double hue = h, light = l, sat = s;
  // t2 is the upper channel level and t1 the lower, on a 0..1 scale with their mean at the
  // lightness. The AVX-512 forms repeat these operations or correct for their rounding, so
  // reordering the arithmetic can break their equality with this function.
  const double t2 =
      light < 128.0 ? (sat + 255.0) * light / 65025.0 : (sat + light - sat * light / 255.0) / 255.0;
  const double t1 = light / 127.5 - t2;
  return Rgb{HslChannel(hue + 85.0, t1, t2), HslChannel(hue, t1, t2),
             HslChannel(hue - 85.0, t1, t2)};
}

// Each mode needs a function of its own: kBlendFunctions lists them, and SpanOf finds a mode's row
// form by comparing their addresses.
void BlendMultiply(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<Multiply>(s, f, o);
}
void BlendScreen(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<Screen>(s, f, o);
}
void BlendOverlay(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<Overlay>(s, f, o);
}
void BlendDarken(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<Darken>(s, f, o);
}
void BlendLighten(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<Lighten>(s, f, o);
}
void BlendColorDodge(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<ColorDodge>(s, f, o);
}
void BlendColorBurn(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<ColorBurn>(s, f, o);
}
void BlendSoftLight(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<SoftLight>(s, f, o);
}
void BlendHardLight(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<HardLight>(s, f, o);
}
void BlendDifference(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<Difference>(s, f, o);
}
void BlendExclusion(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<Exclusion>(s, f, o);
}
void BlendPinLight(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<PinLight>(s, f, o);
}
void BlendSharpLight(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<SharpLight>(s, f, o);
}
void BlendVividLight(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<VividLight>(s, f, o);
}
void BlendLinearLight(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<LinearLight>(s, f, o);
}
void BlendPowerLight(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<PowerLight>(s, f, o);
}
void BlendLinearBurn(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<LinearBurn>(s, f, o);
}
// Fills two table entries; SpanOf stops at the first, so both modes share that entry's row form.
void BlendAddition(const uint8_t* s, const uint8_t* f, uint8_t* o) {
  PerChannel<Addition>(s, f, o);
}

void BlendHue(const uint8_t* source, const uint8_t* fill, uint8_t* output) {
  // A grey fill has hue 0, so it turns a coloured source to hue 0 rather than leaving it alone; a
  // grey source stays grey.
  const Hsl s = PixelHsl(source), f = PixelHsl(fill);
  StoreRgb(HslToRgb(f.h, s.l, s.s), output);
}

// The source's hue and saturation with the fill's lightness.
void BlendSaturation(const uint8_t* source, const uint8_t* fill, uint8_t* output) {
  const Hsl s = PixelHsl(source), f = PixelHsl(fill);
  StoreRgb(HslToRgb(s.h, f.l, s.s), output);
}

// The fill's hue and lightness with the source's saturation.
void BlendColor(const uint8_t* source, const uint8_t* fill, uint8_t* output) {
  const Hsl s = PixelHsl(source), f = PixelHsl(fill);
  StoreRgb(HslToRgb(f.h, f.l, s.s), output);
}

// The fill's luma (Y) with the source's chroma (U, V).
void BlendLuminosity(const uint8_t* source, const uint8_t* fill, uint8_t* output) {
  // Y, V and U each drop their fraction before use. For a source grey of 100, U is about 0.7 and
  // becomes 0, so no tint is added.
  const double y = static_cast<int32_t>(0.587 * fill[1] + 0.299 * fill[2] + 0.114 * fill[0]);
  const double v = static_cast<int32_t>(0.615 * source[2] - 0.515 * source[1] - 0.1 * source[0]);
  const double u = static_cast<int32_t>(0.436 * source[0] - (0.289 * source[1] + 0.14 * source[2]));
  // Sums can leave the byte range: a pure red source has V = 156, which adds 177.84 to Y.
  const int32_t red = LimitToByte(y + 1.14 * v);
  const int32_t green = LimitToByte(y - 0.395 * u - 0.581 * v);
  const int32_t blue = LimitToByte(y + 2.032 * u);
  output[0] = static_cast<uint8_t>(blue);
  output[1] = static_cast<uint8_t>(green);
  output[2] = static_cast<uint8_t>(red);
}

}  // namespace lumatone
