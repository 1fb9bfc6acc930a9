// The six tone effects and the two picture utilities, driven through our host as a
// program drives them: each input is a run of calls on pictures of every size,
// depth and storage, with masks of every size, unlockable pictures, arguments in
// and out of range, the full and the one-argument forms, any thread hint and a
// progress handler. Every result is checked against the formulas written out
// below, byte for byte, and the books after the input.
#include <array>
#include <cstdint>
#include <functional>

#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Input;
using host::Ref;

// kInvalidMask differs from the other two errors: Apply is still expected to return a picture,
// only with nothing written to it.
constexpr int32_t kNoError = 0, kInvalidMask = 1, kInvalidSource = 2, kIllegalInput = 4;

int Clamp(int x) {
  return x < 0 ? 0 : x > 255 ? 255 : x;
}

// y of the NTSC weights, truncated, in double precision.
int Luma(const uint8_t* s) {
  return static_cast<int>(0.299 * s[2] + 0.587 * s[1] + 0.114 * s[0]);
}

// A double rounded to float, limited to 0 ... 255, truncated.
int SepiaChannel(double x) {
  const float f = static_cast<float>(x);
  return static_cast<int>(f < 0.0f ? 0.0f : f > 255.0f ? 255.0f : f);
}

// One row of the table that lets ToneCall drive all the effects with the same code. The number of
// arguments picks the call's shape, and lo and hi decide whether illegal input is expected.
struct Effect {
  const char* cls;
  const char* apply;      // full Apply
  const char* inPlace;    // full ApplyInPlace
  const char* valueName;  // property of the one-argument forms; null for none
  int arguments;          // Integer arguments of the full forms (0, 1 or 3)
  int32_t lo, hi;         // accepted range of each
};

// The strings must match the order in which ToneCall passes the values, with the mask last. The
// grayscale range is all of int32_t, so no type counts as illegal, and for "InvertEffect" the
// range is never consulted because it has no arguments.
constexpr Effect kEffects[] = {
    {"BrightnessEffect", "Apply(source as Picture,value as Integer,mask as Picture) as Picture",
     "ApplyInPlace(source as Picture, value as Integer,mask as Picture)", "BrightnessValue", 1,
     -255, 255},
    {"ContrastEffect", "Apply(source as Picture,value as Integer,mask as Picture) as Picture",
     "ApplyInPlace(source as Picture, value as Integer,mask as Picture)", "ContrastValue", 1, -100,
     100},
    {"SepiaEffect", "Apply(source as Picture,value as Integer,mask as Picture) as Picture",
     "ApplyInPlace(source as Picture, value as Integer,mask as Picture)", "SepiaValue", 1, 10, 55},
    {"GrayscaleEffect",
     "Apply(source as Picture,grayscaleTypeValue as Integer,mask as Picture) as Picture",
     "ApplyInPlace(source as Picture,grayscaleTypeValue as Integer,mask as Picture)",
     "GrayscaleType", 1, INT32_MIN, INT32_MAX},
    {"ColorFilterEffect",
     "Apply(source as Picture,red as Integer, green as Integer, blue as Integer,mask as Picture) "
     "as Picture",
     "ApplyInPlace(source as Picture, red as Integer, green as Integer, blue as Integer,mask as "
     "Picture)",
     nullptr, 3, -255, 255},
    {"InvertEffect", "Apply(source as Picture,mask as Picture) as Picture",
     "ApplyInPlace(source as Picture,mask as Picture)", nullptr, 0, 0, 0},
};

// The effect's bytes 0 ... 2 for source bytes s (blue, green, red).
std::array<int, 3> Formula(const Effect& e, const int32_t* v, const uint8_t* s) {
  // Made a std::string so that the comparisons below look at the text; comparing the const char
  // pointers would compare addresses.
  const std::string cls = e.cls;
  if (cls == "BrightnessEffect")
    return {Clamp(s[0] + v[0]), Clamp(s[1] + v[0]), Clamp(s[2] + v[0])};
  // The values come as red, green, blue but the bytes are stored blue first, so the indices run
  // opposite ways.
  if (cls == "ColorFilterEffect")
    return {Clamp(s[0] + v[2]), Clamp(s[1] + v[1]), Clamp(s[2] + v[0])};
  if (cls == "InvertEffect") return {255 - s[0], 255 - s[1], 255 - s[2]};
  if (cls == "ContrastEffect") {
    // The factor is squared: -100 gives 0 and turns every byte into 128, 0 leaves the picture as
    // it is, and 100 gives 4. At 100 a byte of 140 becomes 12 * 4 + 128 = 176.
    const double f = ((v[0] + 100.0) / 100.0) * ((v[0] + 100.0) / 100.0);
    std::array<int, 3> out;
    for (int c = 0; c < 3; ++c) {
      const double x = (s[c] - 128) * f + 128;
      out[c] = static_cast<int>(x < 0.0 ? 0.0 : x > 255.0 ? 255.0 : x);
    }
    return out;
  }
  if (cls == "SepiaEffect") {
    // The brightness is already truncated when the tint is applied. With y = 100 and a value of
    // 20, blue is 77.9, green 94.56 and red 119.12, which are stored as 77, 94 and 119.
    const int y = Luma(s);
    return {SepiaChannel(y - 1.105 * v[0]), SepiaChannel(y - 0.272 * v[0]),
            SepiaChannel(y + 0.956 * v[0])};
  }
  // Grayscale by type.
  int y;
  // Types other than 0, 1 and 2, negative ones included, share the last formula. For blue 30,
  // green 60 and red 90 it gives 570 / 9 = 63, where type 2 gives 60.
  switch (v[0]) {
    case 0:
      y = Luma(s);
      break;
    case 1:
      y = static_cast<int>(0.2125 * s[2] + 0.7154 * s[1] + 0.0721 * s[0]);
      break;
    case 2:
      y = (s[0] + s[1] + s[2]) / 3;
      break;
    default:
      y = (3 * s[2] + 4 * s[1] + 2 * s[0]) / 9;
      break;
  }
  return {y, y, y};
}

// An empty ref stands for no picture, which is how ToneCall says that a call has no mask.
struct Picture {
  host::Owned ref;
  bool unlockable = false;
  bool kind0 = false;  // described as kind 0, which the utilities always copy
};

Picture MakePicture(host::Host& h, Input& in, fuzz::Bits& bits, int32_t w, int32_t hgt) {
  fuzz::ChooseStorage(h, in);
  Picture p;
  // Read after ChooseStorage and before the picture is made, because the setting describes the
  // next picture and a later choice replaces it.
  p.kind0 = h.Pictures().storage == host::PictureStorage::PackedBitmapKind0;
  p.ref = host::Owned{fuzz::RandomPicture(w, hgt, fuzz::Depth(in), bits)};
  if (in.Byte() % 16 == 0) {
    host::FailLockingPicture(p.ref.get());
    p.unlockable = true;
  }
  return p;
}

// One call of a tone effect, checked against the formulas.
void ToneCall(host::Host& h, Input& in, fuzz::Bits& bits) {
  // One table row decides the whole call: how many values to draw, which signature to use and
  // which formula to expect.
  const Effect& e = kEffects[in.Byte() % std::size(kEffects)];
  host::Owned effect{host::New(e.cls)};
  FUZZ_CHECK(effect, "no %s", e.cls);
  const int32_t w = in.Range(1, 40), hgt = in.Range(1, 40);
  const bool nilSource = in.Byte() % 32 == 0;
  Picture source = MakePicture(h, in, bits, w, hgt);
  // The source's own mask, which Apply carries unless IgnoreAlpha.
  host::Owned sourceMask;
  if (in.Bool()) {
    // This mask fits the source exactly and is separate from the effect's own mask argument below.
    // It never changes the expected pixels, only which mask the result should carry.
    sourceMask = host::Owned{fuzz::RandomPicture(w, hgt, 32, bits)};
    fuzz::SetMask(h, source.ref.get(), sourceMask.get());
  }
  Picture mask;
  if (in.Bool()) {
    // Most masks are as large as the source or up to 3 pixels larger each way. One in eight may be
    // smaller, which must give kInvalidMask if either side falls short.
    const bool smaller = in.Byte() % 8 == 0;
    mask = MakePicture(h, in, bits, smaller ? in.Range(1, w) : w + in.Range(0, 3),
                       smaller ? in.Range(1, hgt) : hgt + in.Range(0, 3));
  }
  int32_t values[3] = {0, 0, 0};
  // Grayscale types are drawn apart because their accepted range is all of int32_t, and a draw
  // from it would hardly ever hit the types with formulas of their own. The other effects stay in
  // range except for one draw in eight, which may go past the limits.
  if (std::string(e.cls) == "GrayscaleEffect")
    values[0] = in.Integer(-2, 5);
  else
    for (int i = 0; i < e.arguments; ++i)
      values[i] = in.Byte() % 8 == 0 ? in.Integer(-300, 300) : in.Range(e.lo, e.hi);
  const bool ignoreAlpha = in.Bool();
  host::Set<bool>(effect.get(), "IgnoreAlpha", ignoreAlpha);
  host::Set<int32_t>(effect.get(), "MultiprocessingHint", in.Range(-3, 10));
  host::Owned recorder;
  if (in.Bool()) {
    recorder = host::Owned{h.NewProgressRecorder()};
    host::Set<Ref>(effect.get(), "ProgressHandler", recorder.get());
  }
  const bool inPlace = in.Bool();
  const bool oneArgument = in.Bool();

  Ref src = nilSource ? nullptr : source.ref.get();
  // Empty for a nil source. That is harmless further down, because a nil source always expects
  // kIllegalInput and the function returns before any byte of this copy is indexed.
  const std::vector<uint8_t> before = nilSource ? std::vector<uint8_t>{} : fuzz::PictureBytes(src);
  Ref result = nullptr;
  // The one-argument forms take their values and mask from properties, so these have to be set
  // before the call. They get the same values as the full forms, and one expectation covers both.
  if (oneArgument) {
    if (e.valueName != nullptr) host::Set<int32_t>(effect.get(), e.valueName, values[0]);
    if (e.arguments == 3) {
      host::Set<int32_t>(effect.get(), "Red", values[0]);
      host::Set<int32_t>(effect.get(), "Green", values[1]);
      host::Set<int32_t>(effect.get(), "Blue", values[2]);
    }
    host::Set<Ref>(effect.get(), "Mask", mask.ref.get());
    if (inPlace)
      host::Call(effect.get(), "ApplyInPlace(source as Picture)", src);
    else
      result = host::Call<Ref>(effect.get(), "Apply(source as Picture) as Picture", src);
  } else if (inPlace) {
    switch (e.arguments) {
      case 0:
        host::Call(effect.get(), e.inPlace, src, mask.ref.get());
        break;
      case 1:
        host::Call(effect.get(), e.inPlace, src, values[0], mask.ref.get());
        break;
      default:
        host::Call(effect.get(), e.inPlace, src, values[0], values[1], values[2], mask.ref.get());
    }
  } else {
    switch (e.arguments) {
      case 0:
        result = host::Call<Ref>(effect.get(), e.apply, src, mask.ref.get());
        break;
      case 1:
        result = host::Call<Ref>(effect.get(), e.apply, src, values[0], mask.ref.get());
        break;
      default:
        result = host::Call<Ref>(effect.get(), e.apply, src, values[0], values[1], values[2],
                                 mask.ref.get());
    }
  }
  // After an in-place call this holds null, which the checks below rely on.
  host::Owned owned{result};
  const int32_t error = host::Get<int32_t>(effect.get(), "ErrorCode");

  // What the call must give: the error code, and a result only for values in range.
  bool inRange = true;
  // With no arguments the loop doesn't run and inRange stays true.
  for (int i = 0; i < e.arguments; ++i) inRange = inRange && values[i] >= e.lo && values[i] <= e.hi;
  // Viewed through the source's owner rather than src, which may be null.
  const host::PictureView sv = host::ViewPicture(source.ref.get());
  int32_t want;
  // The order sets which error wins: a bad value or nil source first, then an unusable source,
  // then the mask. A value out of range on an unlockable source must therefore give kIllegalInput.
  if (!inRange || nilSource)
    want = kIllegalInput;
  else if (source.unlockable || (sv.depth != 24 && sv.depth != 32))
    want = kInvalidSource;
  else if (mask.ref) {
    // The mask must reach the source's full width and height and be 24 or 32 bits deep. A larger
    // one is fine, and its extra pixels are never read.
    const host::PictureView mv = host::ViewPicture(mask.ref.get());
    want = mask.unlockable || mv.width < w || mv.height < hgt || (mv.depth != 24 && mv.depth != 32)
               ? kInvalidMask
               : kNoError;
  } else {
    want = kNoError;
  }
  FUZZ_CHECK(error == want, "%s: ErrorCode %d, expected %d", e.cls, error, want);
  if (!nilSource && !inPlace)
    FUZZ_CHECK(fuzz::PictureBytes(source.ref.get()) == before, "%s: Apply changed its source",
               e.cls);
  if (inPlace) FUZZ_CHECK(result == nullptr, "ApplyInPlace returned a picture");
  // These two errors promise no result and an untouched source, for the in-place forms as well.
  // kInvalidMask goes on instead, since its bytes are checked in the loop below.
  if (want == kIllegalInput || want == kInvalidSource) {
    FUZZ_CHECK(result == nullptr, "%s: a picture with error %d", e.cls, want);
    if (!nilSource)
      FUZZ_CHECK(fuzz::PictureBytes(source.ref.get()) == before, "%s: failed call wrote", e.cls);
    return;
  }
  if (!inPlace) {
    FUZZ_CHECK(result != nullptr, "%s: nil result with ErrorCode %d", e.cls, error);
    // The result must carry the very mask object of the source, not an equal copy, and none at all
    // when IgnoreAlpha is set.
    const Ref wantMask = ignoreAlpha ? nullptr : sourceMask.get();
    FUZZ_CHECK(host::PeekPictureMask(result) == wantMask, "%s: result's mask", e.cls);
  }
  // For the in-place forms the picture to check is the source itself, now changed.
  const host::PictureView rv = host::ViewPicture(inPlace ? source.ref.get() : result);
  FUZZ_CHECK(rv.width == w && rv.height == hgt && rv.depth == sv.depth, "%s: result size", e.cls);
  const std::vector<uint8_t> got = fuzz::PictureBytes(inPlace ? source.ref.get() : result);
  const int bpp = sv.depth / 8;
  const host::PictureView mv = mask.ref ? host::ViewPicture(mask.ref.get()) : host::PictureView{};
  for (int32_t r = 0; r < hgt; ++r)
    for (int32_t i = 0; i < rv.rowBytes; ++i) {
      // This offset uses the checked picture's row length. It is valid for before only in the
      // in-place case, where both are the same picture; source pixels are found with sv.rowBytes
      // instead.
      const size_t at = static_cast<size_t>(r) * rv.rowBytes + i;
      const int32_t x = i / bpp, c = i % bpp;
      // Bytes no effect writes: the fourth byte and the padding; and every byte
      // when the mask was refused.
      const uint8_t untouched = inPlace ? before[at] : 0xFF;
      if (x >= w || c == 3 || want == kInvalidMask) {
        FUZZ_CHECK(got[at] == untouched, "%s: wrote byte %d of row %d", e.cls, i, r);
        continue;
      }
      // Read from the copy made before the call, because after an in-place call the source already
      // holds the results.
      const uint8_t* s = &before[static_cast<size_t>(r) * sv.rowBytes + x * bpp];
      int expect = Formula(e, values, s)[c];
      if (mask.ref) {
        const uint8_t* m = mv.StoredRow(r) + x * (mv.depth / 8);
        // A mask pixel whose three colour bytes are all 0 gives the plain effect. Otherwise each
        // channel is mixed by its own mask byte, and the shift by 8 with weights adding up to 255
        // rounds down: a mask byte of 255 over a source of 200 gives 51000 >> 8 = 199.
        if ((m[0] | m[1] | m[2]) != 0) expect = (m[c] * s[c] + (255 - m[c]) * expect) >> 8;
      }
      FUZZ_CHECK(got[at] == expect, "%s %d: row %d x %d channel %d: %d, expected %d", e.cls,
                 values[0], r, x, c, got[at], expect);
    }
  // After a success the last report must state the full height both as value and as total. After a
  // refused mask nothing is asked of the reports.
  if (recorder && want == kNoError) {
    const auto& calls = h.ProgressCalls(recorder.get());
    FUZZ_CHECK(!calls.empty() && calls.back().value == hgt && calls.back().total == hgt,
               "%s: last progress report", e.cls);
  }
}

// "EnsurePictureBits" and "EnsurePictureCompatible".
void UtilityCall(host::Host& h, Input& in, fuzz::Bits& bits) {
  const int32_t w = in.Range(1, 24), hgt = in.Range(1, 24);
  Picture source = MakePicture(h, in, bits, w, hgt);
  host::Owned sourceMask;
  if (in.Bool()) {
    sourceMask = host::Owned{fuzz::RandomPicture(w, hgt, 32, bits)};
    fuzz::SetMask(h, source.ref.get(), sourceMask.get());
  }
  // Chosen again after the source and its mask are made, so a copy may be stored differently from
  // its original.
  fuzz::ChooseStorage(h, in);
  const bool compatible = in.Bool();
  // 24 and 32 are listed twice to make them likelier, as those are the copies whose pixels are
  // compared. For 0 and 12 no more is checked than that the source itself comes back only if its
  // depth matches.
  static constexpr int32_t kAsked[] = {8, 16, 24, 32, 24, 32, 0, 12};
  const int32_t asked = compatible ? 32 : kAsked[in.Byte() % 8];
  const host::PictureView sv = host::ViewPicture(source.ref.get());
  Ref result =
      compatible
          ? host::CallModule<Ref>("LumoraUtilities",
                                  "EnsurePictureCompatible(src as Picture) as Picture",
                                  source.ref.get())
          : host::CallModule<Ref>("LumoraUtilities",
                                  "EnsurePictureBits(src as Picture,depth as Integer) as Picture",
                                  source.ref.get(), asked);
  host::Owned owned{result};
  // A kind-0 description is copied without locking its memory.
  if (source.unlockable && !source.kind0) {
    FUZZ_CHECK(result == nullptr, "utility: a picture from an unlockable source (kind 0: %d)",
               source.kind0);
    return;
  }
  // The very picture when its depth passes, unless its description is kind 0.
  const bool accepted =
      !source.kind0 && (compatible ? (sv.depth == 24 || sv.depth == 32) : sv.depth == asked);
  // Checked both ways: an acceptable picture must come back as the same object, and an
  // unacceptable one must not.
  FUZZ_CHECK((result == source.ref.get()) == accepted,
             "utility: source %d-bit (kind 0: %d) for %d gave %s", sv.depth, source.kind0, asked,
             result == source.ref.get() ? "itself" : "another picture");
  if (accepted) return;
  if (asked != 8 && asked != 16 && asked != 24 && asked != 32) return;  // the host's choice
  FUZZ_CHECK(result != nullptr, "utility: no copy of a %d-bit picture at %d", sv.depth, asked);
  const host::PictureView rv = host::ViewPicture(result);
  FUZZ_CHECK(rv.width == w && rv.height == hgt && rv.depth == asked, "utility: copy's size");
  // The copy shares the source's mask object. With no source mask both sides are null.
  FUZZ_CHECK(host::PeekPictureMask(result) == sourceMask.get(), "utility: copy's mask");
  // Compared by pixel position instead of stored row, since the storage chosen for the copy can
  // differ from the source's. Three bytes are enough: the fourth exists only at 32 bits and isn't
  // compared.
  if ((sv.depth == 24 || sv.depth == 32) && (asked == 24 || asked == 32))
    for (int32_t y = 0; y < hgt; ++y)
      for (int32_t x = 0; x < w; ++x)
        FUZZ_CHECK(std::memcmp(sv.PixelAt(x, y), rv.PixelAt(x, y), 3) == 0,
                   "utility: copy's pixel %d,%d", x, y);
}

}  // namespace

// Runs up to eight calls on one host, about one in eight of them a utility call and the rest tone
// effects. Each call's locals release what they own when it returns, so the books are checked with
// none of those pictures still held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"lumatone"});
  Input in(data, size);
  fuzz::Bits bits(in.U32());
  for (int calls = 0; calls < 8 && !in.Done(); ++calls, ++fuzz::CallCount()) {
    if (in.Byte() % 8 == 0)
      UtilityCall(h, in, bits);
    else
      ToneCall(h, in, bits);
  }
  fuzz::CheckBooks(h);
  return 0;
}
