// "BlendEffect" driven through our host: every mode (and modes outside the
// table), opacities in and out of range (NaN and infinities too), fills and fill
// masks of every depth, storage and size, placements partly or far off the
// source, sizes larger than the fill, unlockable pictures, the full and the
// one-argument forms. Each result is checked against the formulas written out
// below, byte for byte, and the books after the input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Input;
using host::Ref;

// The full form's arguments in BlendCall must follow the order given here: opacity comes before
// the fill mask, and location before size.
constexpr const char* kBlend =
    "Apply(source as Picture, fillPicture as Picture,opacity as Double,fillMask as Picture,"
    "location as Point,size as Point) as Picture";
constexpr int32_t kNoError = 0, kInvalidMask = 1, kInvalidSource = 2;

int Clamp(int x) {
  return x < 0 ? 0 : x > 255 ? 255 : x;
}

// All three run from 0 to 255, with a hue of 255 meaning a full turn. The order is hue, lightness,
// saturation, both in the braces of ToHsl and in the arguments of FromHsl; since all are plain
// ints, a swap would compile unnoticed.
struct Hsl {
  int h, l, s;
};

Hsl ToHsl(int r, int g, int b) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) * 0.5;
  // Greys leave here, before the divisions by d, which would be zero. Hue and saturation are then
  // 0, and FromHsl uses the lightness alone.
  if (mx == mn) return {0, static_cast<int>(l), 0};
  const double d = mx - mn;
  const double s = l < 128 ? d * 255 / (mx + mn) : d * 255 / (511 - mn - mx);
  // The quotient is -1 to 1 when red is largest, 1 to 3 for green and 3 to 5 for blue, and a tie
  // goes to the first test. Each unit is a sixth of the turn, 42.5. Full red and blue without
  // green give -1, so -42.5, which wraps to 212.5 and is returned as 212.
  double h;
  if (r == mx)
    h = (g - b) / d;
  else if (g == mx)
    h = (b - r) / d + 2.0;
  else
    h = (r - g) / d + 4.0;
  h = h * 42.5;
  if (h < 0)
    h = h + 255;
  else if (h > 255)
    h = h - 255;
  // The fractions are dropped before the components are mixed and turned back, so the round trip
  // is lossy. Keeping doubles here would change the expected bytes.
  return {static_cast<int>(h), static_cast<int>(l), static_cast<int>(s)};
}

// One channel as a function of hue: it climbs from t1 to t2 up to 42.5, stays at t2 up to 127.5,
// falls back by 170 and then rests at t1. FromHsl passes a hue of 0 to 255 shifted by at most 85,
// so a single wrap is enough.
int HslChannel(double h, double t1, double t2) {
  if (h > 255)
    h = h - 255;
  else if (h < 0)
    h = h + 255;
  if (h < 42.5) return static_cast<int>(((t2 - t1) * (h / 42.5) + t1) * 255);
  if (h < 127.5) return static_cast<int>(t2 * 255);
  if (h < 170) return static_cast<int>(((t2 - t1) * ((170 - h) / 42.5) + t1) * 255);
  return static_cast<int>(t1 * 255);
}

// Writes bytes 0 ... 2 (blue, green, red) of the colour with these components.
void FromHsl(int hi, int li, int si, uint8_t* out) {
  // Without saturation all three channels equal the lightness, whatever the hue. This also keeps
  // greys exact, as they skip the truncations in HslChannel.
  if (si == 0) {
    out[0] = out[1] = out[2] = static_cast<uint8_t>(li);
    return;
  }
  const double h = hi, l = li, s = si;
  // t2 and t1 are the highest and lowest channel levels as fractions of 1, placed evenly around l
  // / 127.5 / 2. For s = 255 and l = 127, t2 is about 0.996 and t1 about 0, a fully saturated
  // colour.
  const double t2 = l < 128 ? (s + 255) * l / 65025 : (s + l - s * l / 255) / 255;
  const double t1 = l / 127.5 - t2;
  // The channels read the same curve a third of a turn (85) apart, and the bytes are stored blue
  // first, so red goes to index 2.
  out[2] = static_cast<uint8_t>(HslChannel(h + 85, t1, t2));
  out[1] = static_cast<uint8_t>(HslChannel(h, t1, t2));
  out[0] = static_cast<uint8_t>(HslChannel(h - 85, t1, t2));
}

// a is the source byte and b the fill byte. Modes 0 and 12 to 15 are worked out elsewhere and
// don't come here. The largest product, 255 cubed, fits in an int, and results must stay within 0
// to 255 because BlendPixel casts them to a byte.
int PerChannel(int mode, int a, int b) {
  switch (mode) {
    case 1:
      // The shift divides by 256, not 255, so 255 with 255 gives 65025 >> 8 = 254. Replacing it
      // with a division by 255 would change the expected bytes.
      return (a * b) >> 8;
    case 2:
      return 255 - ((255 - a) * (255 - b)) / 255;
    case 3:
      // The source byte picks the branch here, while mode 9 has the same two branches picked by
      // the fill byte. For a = 100 and b = 200 this mode gives 20000 / 127 = 157, and mode 9 gives
      // 255 - 8525 / 127 = 188.
      return a < 128 ? (a * b) / 127 : 255 - ((255 - a) * (255 - b)) / 127;
    case 4:
      return std::min(a, b);
    case 5:
      return std::max(a, b);
    case 6:
      // A fill of 255 would divide by zero, so its result is fixed at 255; mode 7 does the same
      // for a fill of 0.
      return b == 255 ? 255 : std::min(255, (a * 256) / (255 - b));
    case 7:
      return b == 0 ? 0 : 255 - std::min(255, ((255 - a) * 256) / b);
    case 8:
      // Each term is truncated on its own before the sum, so joining the shifts into one would
      // round differently.
      return Clamp(((a * b) >> 7) + ((a * a) >> 8) - ((b * a * a) >> 15));
    case 9:
      return b < 128 ? (a * b) / 127 : 255 - ((255 - a) * (255 - b)) / 127;
    case 10:
      return std::abs(a - b);
    case 11:
      return Clamp(a + b - (2 * a * b) / 255);
    case 16:
      // The source is held between 2 * b - 255 and 2 * b: with b = 30, a source of 100 comes down
      // to 60.
      return std::max(2 * b - 255, std::min(a, 2 * b));
    case 17:
      return Clamp(((a * a) >> 8) + ((a * b * b) >> 15) - ((a * a * b) >> 15));
    case 18:
      // The ends 0 and 255 have fixed results because the formulas between them would divide by
      // zero there. For a = 100 and b = 200 the lower half gives 255 - 14080 / 200 = 185; for a =
      // 200 and b = 100 the upper half gives 25600 / 110 = 232.
      if (a == 0) return 127;
      if (a <= 127) return std::max(0, 255 - ((255 - b) * 256) / (2 * a));
      if (a <= 254) return std::min(255, (b * 256) / (2 * (255 - a)));
      return std::min(255, b * 128);
    case 19:
      return Clamp(a + 2 * b - 255);
    case 20:
      return Clamp(((a * b * b) >> 15) - ((b * a * a) >> 15) + ((b * b) >> 8) + ((a * a) >> 8));
    case 21:
      return std::max(0, a + b - 255);
    default:
      return std::min(255, a + b);  // 22 and 23
  }
}

// Works on doubles because the limit must come before the cast to a byte: converting an
// out-of-range double is undefined in C++.
double Limit(double v) {
  return v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v;
}

// The mode's output bytes 0 ... 2 for source s and fill f.
void BlendPixel(int mode, const uint8_t* s, const uint8_t* f, uint8_t* out) {
  // Mode 12 takes the fill's hue, 13 its lightness and 14 both; the rest comes from the source.
  // Pixels are stored blue first, hence the reversed indices in the calls to ToHsl.
  if (mode >= 12 && mode <= 14) {
    const Hsl a = ToHsl(s[2], s[1], s[0]), b = ToHsl(f[2], f[1], f[0]);
    if (mode == 12) FromHsl(b.h, a.l, a.s, out);
    if (mode == 13) FromHsl(a.h, b.l, a.s, out);
    if (mode == 14) FromHsl(b.h, b.l, a.s, out);
    return;
  }
  // Brightness comes from the fill and the two colour differences from the source, each truncated
  // toward zero before they are combined. A white source still leaves u = 1, as 0.007 * 255 is
  // 1.785, so blue ends 2 above y.
  if (mode == 15) {
    const int y = static_cast<int>(0.587 * f[1] + 0.299 * f[2] + 0.114 * f[0]);
    const int v = static_cast<int>(0.615 * s[2] - 0.515 * s[1] - 0.1 * s[0]);
    const int u = static_cast<int>(0.436 * s[0] - (0.289 * s[1] + 0.14 * s[2]));
    out[2] = static_cast<uint8_t>(Limit(y + 1.14 * v));
    out[1] = static_cast<uint8_t>(Limit(y - 0.395 * u - 0.581 * v));
    out[0] = static_cast<uint8_t>(Limit(y + 2.032 * u));
    return;
  }
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(PerChannel(mode, s[c], f[c]));
}

// The named values get one chance in twelve each, as does a random one from -10 to 10; otherwise
// the opacity lies within 0 to 1 in steps of 1/255. BlendCall expects NaN to act as 1 and the
// infinities to be limited like other values out of range.
double Opacity(Input& in) {
  switch (in.Byte() % 12) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return std::numeric_limits<double>::infinity();
    case 2:
      return -std::numeric_limits<double>::infinity();
    case 3:
      return 1.0;
    case 4:
      return 0.0;
    case 5:
      return in.Range(-1000, 1000) / 100.0;
    default:
      return in.Byte() / 255.0;
  }
}

struct Picture {
  host::Owned ref;
  bool unlockable = false;
};

Picture MakePicture(host::Host& h, Input& in, fuzz::Bits& bits, int32_t w, int32_t hgt) {
  fuzz::ChooseStorage(h, in);
  Picture p;
  p.ref = host::Owned{fuzz::RandomPicture(w, hgt, fuzz::Depth(in), bits)};
  if (in.Byte() % 24 == 0) {
    host::FailLockingPicture(p.ref.get());
    p.unlockable = true;
  }
  return p;
}

// x and y hand back the coordinates put into the Point, so the caller can predict the placement.
// They overwrite the defaults the caller had set for a missing Point.
host::Owned MakePoint(Input& in, int32_t& x, int32_t& y) {
  x = in.Integer(-40, 40);
  y = in.Integer(-40, 40);
  return host::Owned{host::New("Point", "Constructor(x as Integer,y as Integer)", x, y)};
}

void BlendCall(host::Host& h, Input& in, fuzz::Bits& bits) {
  host::Owned effect{host::New("BlendEffect")};
  const int32_t mode = in.Byte() % 16 == 0 ? in.Integer(-5, 99) : in.Range(0, 23);
  host::Set<int32_t>(effect.get(), "BlendMode", mode);
  host::Set<int32_t>(effect.get(), "MultiprocessingHint", in.Range(-3, 10));
  host::Owned recorder;
  if (in.Byte() % 4 == 0) {
    recorder = host::Owned{h.NewProgressRecorder()};
    host::Set<Ref>(effect.get(), "ProgressHandler", recorder.get());
  }
  const int32_t sw = in.Range(1, 40), sh = in.Range(1, 40);
  Picture source = MakePicture(h, in, bits, sw, sh);
  const int32_t fw = in.Range(1, 40), fh = in.Range(1, 40);
  Picture fill = MakePicture(h, in, bits, fw, fh);
  Picture mask;
  if (in.Bool()) {
    // Most masks are as large as the fill or up to 2 pixels larger each way; one in eight may be
    // smaller, to reach the refusal for a mask that is too small.
    const bool smaller = in.Byte() % 8 == 0;
    mask = MakePicture(h, in, bits, smaller ? in.Range(1, fw) : fw + in.Range(0, 2),
                       smaller ? in.Range(1, fh) : fh + in.Range(0, 2));
  }
  const bool nilSource = in.Byte() % 32 == 0, nilFill = in.Byte() % 32 == 0;
  // Without a location the fill sits at 0,0, and without a size all of it is used.
  int32_t x = 0, y = 0, w = fw, hh = fh;
  host::Owned location, size;
  if (in.Byte() % 4 != 0) location = MakePoint(in, x, y);
  if (in.Bool()) size = MakePoint(in, w, hh);
  // A negative or too large size means the fill's full extent: for a fill 10 wide, both -3 and 15
  // become 10. Zero stays zero and covers nothing. This limit also keeps the fill rows and columns
  // read further down inside the fill.
  if (w < 0 || w > fw) w = fw;
  if (hh < 0 || hh > fh) hh = fh;
  const double opacity = Opacity(in);

  // A fill of another depth is blended from a 32-bit copy the host makes now,
  // stored as the host stores new pictures; its orientation places the fill.
  const host::PictureView fv = host::ViewPicture(fill.ref.get());
  const bool fillBottomUp =
      fv.depth == 24 || fv.depth == 32
          ? fv.bottomUp
          : h.Pictures().storage == host::PictureStorage::DibSection || h.Pictures().bottomUp;
  Ref src = nilSource ? nullptr : source.ref.get();
  Ref fil = nilFill ? nullptr : fill.ref.get();
  const std::vector<uint8_t> sourceBefore = fuzz::PictureBytes(source.ref.get());
  const std::vector<uint8_t> fillBefore = fuzz::PictureBytes(fill.ref.get());
  Ref result;
  // Both forms receive the same values, so one expectation serves for either.
  if (in.Bool()) {
    host::Set<Ref>(effect.get(), "FillPicture", fil);
    host::Set<Ref>(effect.get(), "FillMask", mask.ref.get());
    host::Set<Ref>(effect.get(), "Location", location.get());
    host::Set<Ref>(effect.get(), "Size", size.get());
    host::Set<double>(effect.get(), "Opacity", opacity);
    result = host::Call<Ref>(effect.get(), "Apply(source as Picture) as Picture", src);
  } else {
    result = host::Call<Ref>(effect.get(), kBlend, src, fil, opacity, mask.ref.get(),
                             location.get(), size.get());
  }
  host::Owned owned{result};
  const int32_t error = host::Get<int32_t>(effect.get(), "ErrorCode");
  FUZZ_CHECK(fuzz::PictureBytes(source.ref.get()) == sourceBefore, "blend changed its source");
  FUZZ_CHECK(fuzz::PictureBytes(fill.ref.get()) == fillBefore, "blend changed its fill");

  // Placement in storage rows, in 64 bits.
  const host::PictureView sv = host::ViewPicture(source.ref.get());
  // Rows are counted as stored, so for a bottom-up fill the vertical offset changes sign. With y =
  // 5 the top is -5, and the source's stored row 0 meets the fill's stored row 5.
  const int64_t top = fillBottomUp ? -int64_t{y} : int64_t{y};
  const int64_t xStart = std::max<int64_t>(x, 0), yStart = std::max<int64_t>(top, 0);
  // Cuts the placement to the source. With x = -3, w = 10 and a wide source, the columns covered
  // are 0 to 6, which read fill columns 3 to 9.
  const int64_t xEnd = std::min<int64_t>(int64_t{x} + w, sw);
  const int64_t yEnd = std::min<int64_t>(top + hh, sh);
  const bool covers = xStart < xEnd && yStart < yEnd;

  int32_t want = kNoError;
  // Trouble with the source or the fill comes before trouble with the mask, and a nil or
  // unlockable fill has the same code as a bad source. The fill's depth is no reason to refuse.
  if (nilSource || nilFill || source.unlockable || fill.unlockable ||
      (sv.depth != 24 && sv.depth != 32)) {
    want = kInvalidSource;
  } else if (mask.ref) {
    const host::PictureView mv = host::ViewPicture(mask.ref.get());
    // A fill mask that cannot be locked, or that does not reach every fill pixel
    // the covered rectangle reads, is refused.
    const bool reaches =
        !covers ||
        (mv.width >= std::max<int64_t>(-int64_t{x}, 0) + xEnd - xStart && mv.height >= yEnd - top);
    // For x = -3 and w = 10 the mask must be 3 + 7 = 10 wide, because it is indexed by fill
    // columns and not by source columns. When nothing is covered, any size will do.
    if (mask.unlockable || !reaches) want = kInvalidMask;
  }
  FUZZ_CHECK(error == want, "blend mode %d: ErrorCode %d, expected %d", mode, error, want);
  if (want != kNoError) {
    FUZZ_CHECK(result == nullptr, "blend: a picture with ErrorCode %d", want);
    return;
  }
  FUZZ_CHECK(result != nullptr, "blend: nil result without an error");
  FUZZ_CHECK(host::PeekPictureMask(result) == nullptr, "blend: result has a mask");
  const host::PictureView rv = host::ViewPicture(result);
  FUZZ_CHECK(rv.width == sw && rv.height == sh && rv.depth == sv.depth, "blend: result size");
  if (recorder) {
    const auto& calls = h.ProgressCalls(recorder.get());
    FUZZ_CHECK(!calls.empty() && calls.back().value == sh && calls.back().total == sh,
               "blend: last progress report");
  }
  // Other fill and mask depths go through the host's conversion first; their
  // covered pixels are left to the unit tests.
  const bool checkCovered = (fv.depth == 24 || fv.depth == 32);
  const host::PictureView mv = mask.ref ? host::ViewPicture(mask.ref.get()) : host::PictureView{};
  const bool maskKnown = !mask.ref || mv.depth == 24 || mv.depth == 32;

  // NaN is tested first because it fails every comparison and would slip through the limits to the
  // casts below.
  double op = std::isnan(opacity) ? 1.0 : opacity;
  op = op > 1.0 ? 1.0 : op < 0.0 ? 0.0 : op;
  // Each weight is truncated separately, so the two can add up to 255 instead of 256. At opacity
  // 0.3 they are 179 and 76, and mixing 255 with 255 then gives 254.
  const int sourceWeight = static_cast<int>((1.0 - op) * 256.0);
  const int fillWeight = static_cast<int>(op * 256.0);
  // Modes outside the table act as mode 1. Mode 0 also lands on 1 here but never uses it, since
  // the loop tests mode itself for 0.
  const int bm = mode >= 1 && mode <= 23 ? mode : 1;
  const int bpp = sv.depth / 8;
  for (int32_t r = 0; r < sh; ++r) {
    // The source is read from the copy made before the call, with its own row length; source and
    // result rows are both taken in storage order.
    const uint8_t* srow = &sourceBefore[static_cast<size_t>(r) * sv.rowBytes];
    const uint8_t* rrow = rv.StoredRow(r);
    for (int32_t i = sw * bpp; i < rv.rowBytes; ++i)
      FUZZ_CHECK(rrow[i] == 0xFF, "blend wrote padding of row %d", r);
    for (int32_t k = 0; k < sw; ++k) {
      const uint8_t* s = srow + k * bpp;
      const uint8_t* got = rrow + k * bpp;
      if (bpp == 4) FUZZ_CHECK(got[3] == 0xFF, "blend wrote a fourth byte");
      const bool inside = r >= yStart && r < yEnd && k >= xStart && k < xEnd;
      // Pixels outside the covered rectangle must equal the source, whatever the mode and opacity.
      if (!inside) {
        FUZZ_CHECK(std::memcmp(got, s, 3) == 0, "blend: uncovered pixel %d,%d not copied", k, r);
        continue;
      }
      if (!checkCovered || !maskKnown) continue;
      const int64_t fr = r - top, fc = k - int64_t{x};
      const uint8_t* f = fv.StoredRow(static_cast<int32_t>(fr)) + fc * (fv.depth / 8);
      // The mask's byte at index 2 serves all three channels, and -1 stands for no mask. High
      // values keep the source and low values let the blend through.
      const int m = mask.ref ? mv.StoredRow(static_cast<int32_t>(fr))[fc * (mv.depth / 8) + 2] : -1;
      uint8_t b[3];
      if (mode != 0) BlendPixel(bm, s, f, b);
      for (int c = 0; c < 3; ++c) {
        int expect;
        // Mode 0 mixes the fill itself by opacity and leaves b unset and unread. At opacity 1 the
        // weights are 0 and 256, so both branches below agree. The mask step shifts by 8 though
        // its weights add up to 255: a mask byte of 0 turns 200 into 51000 >> 8 = 199, so it
        // differs from having no mask.
        if (mode == 0) {
          const int n = (f[c] * fillWeight + s[c] * sourceWeight) >> 8;
          expect = m < 0 ? n : ((255 - m) * n + m * s[c]) >> 8;
        } else if (op == 1.0) {
          expect = m < 0 ? b[c] : (s[c] * m + (255 - m) * b[c]) >> 8;
        } else {
          const int o = (s[c] * sourceWeight + b[c] * fillWeight) >> 8;
          expect = m < 0 ? o : ((255 - m) * o + m * s[c]) >> 8;
        }
        FUZZ_CHECK(got[c] == expect,
                   "blend mode %d opacity %g: pixel %d,%d channel %d: %d, "
                   "expected %d",
                   mode, opacity, k, r, c, got[c], expect);
      }
    }
  }
}

}  // namespace

// Seeds the picture contents from the first value, then makes up to six blends while input
// remains. BlendCall's locals release their pictures, points and recorder before the books are
// checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"lumatone", "shapebase"});
  Input in(data, size);
  fuzz::Bits bits(in.U32());
  for (int calls = 0; calls < 6 && !in.Done(); ++calls, ++fuzz::CallCount()) BlendCall(h, in, bits);
  fuzz::CheckBooks(h);
  return 0;
}
