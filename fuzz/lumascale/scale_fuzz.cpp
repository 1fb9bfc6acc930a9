// "ScaleEffect" driven through our host: the three methods on pictures of every
// size, depth and storage, with and without a source mask, "IgnoreMask" either
// way, sizes below 1 and sizes the host cannot make, unlockable sources, any
// thread hint. Results and scaled masks are checked byte for byte against the
// plain reference of the scale formulas, and the books after every input.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tests/lumascale/reference.h"

namespace {

using fuzz::Input;
using host::Ref;
namespace ref = lumascale::reference;

// When a call breaks several rules at once, ScaleCall expects one fixed winner: illegal input
// before invalid source, and invalid source before no destination.
constexpr int32_t kNoError = 0, kInvalidSource = 2, kNoDestination = 3, kIllegalInput = 4;

// Bytes 0 ... 2 of every pixel: no other byte is written by the effect.
ref::Image ImageOf(Ref picture) {
  // The last constructor argument is the padding after each row's pixels, so the image gets the
  // picture's own stride and its stored bytes can be taken over whole. A 24-bit picture 5 wide
  // with 16-byte rows has 16 - 15 = 1 byte of padding.
  const host::PictureView v = host::ViewPicture(picture);
  ref::Image image(v.width, v.height, v.depth / 8, v.rowBytes - v.width * (v.depth / 8));
  image.bytes = fuzz::PictureBytes(picture);
  return image;
}

// The picture's stored rows against the reference: bytes 0 ... 2 equal, the
// fourth byte and the padding as the new picture held them (0xFF).
void ExpectImage(Ref picture, const ref::Image& want, const char* what) {
  const host::PictureView v = host::ViewPicture(picture);
  FUZZ_CHECK(v.width == want.width && v.height == want.height, "%s: %dx%d, expected %dx%d", what,
             v.width, v.height, want.width, want.height);
  const int bpp = v.depth / 8;
  for (int32_t y = 0; y < v.height; ++y) {
    const uint8_t* row = v.StoredRow(y);
    for (int32_t i = 0; i < v.rowBytes; ++i) {
      // In the padding x reaches v.width or more: with 3-byte pixels, width 5 and 16-byte rows,
      // byte 15 gives x = 5. That test must stay first below, or At would be asked for a column
      // the reference doesn't have.
      const int32_t x = i / bpp, c = i % bpp;
      const int expect = x >= v.width || c == 3 ? 0xFF : want.At(x, y)[c];
      FUZZ_CHECK(row[i] == expect, "%s: row %d byte %d: %d, expected %d", what, y, i, row[i],
                 expect);
    }
  }
}

int32_t Size(Input& in) {
  // About one size in sixteen is an edge: zero and the negatives must be refused as illegal input,
  // and INT32_MAX asks for more bytes than a picture may have. The rest, 1 to 48, both shrink and
  // enlarge sources of 1 to 40.
  static constexpr int32_t kEdges[] = {0, -1, INT32_MIN, INT32_MAX};
  return in.Byte() % 16 == 0 ? kEdges[in.Byte() % 4] : in.Range(1, 48);
}

// Builds a random source and an optional mask, runs one of the three methods, then works out the
// error code, picture and mask from the inputs alone and compares. The reads from the input fix
// what a saved input means, so moving one changes the case that input replays.
void ScaleCall(host::Host& h, Input& in, fuzz::Bits& bits) {
  host::Owned effect{host::New("ScaleEffect")};
  const bool ignoreMask = in.Bool();
  host::Set<bool>(effect.get(), "IgnoreMask", ignoreMask);
  host::Set<int32_t>(effect.get(), "MultiprocessingHint", in.Range(-3, 10));
  const int32_t w = in.Range(1, 40), hgt = in.Range(1, 40);
  fuzz::ChooseStorage(h, in);
  host::Owned source{fuzz::RandomPicture(w, hgt, fuzz::Depth(in), bits)};
  const bool unlockable = in.Byte() % 16 == 0;
  if (unlockable) host::FailLockingPicture(source.get());
  host::Owned mask;
  bool maskKnown = false;  // a 32-bit mask the effect scales as it is, not a copy
  if (in.Bool()) {
    fuzz::ChooseStorage(h, in);
    const int32_t depth = in.Bool() ? 32 : fuzz::Depth(in);
    maskKnown = depth == 32 && h.Pictures().storage != host::PictureStorage::PackedBitmapKind0;
    mask = host::Owned{fuzz::RandomPicture(w, hgt, depth, bits)};
    fuzz::SetMask(h, source.get(), mask.get());
  }
  // The storage is chosen again after the source and mask exist, so pictures made during the call
  // need not be stored as those two are.
  fuzz::ChooseStorage(h, in);
  const bool nilSource = in.Byte() % 32 == 0;
  const int method = in.Byte() % 3;
  // A one-way stretch keeps the source's other dimension, so the checks below can use dw and dh
  // for every method. Size isn't called for a kept dimension and takes no input for it.
  int32_t dw = method == 2 ? w : Size(in), dh = method == 1 ? hgt : Size(in);
  // Taken from the source itself rather than src, so the comparison after the call also works when
  // nil was passed.
  const std::vector<uint8_t> before = fuzz::PictureBytes(source.get());
  Ref src = nilSource ? nullptr : source.get();
  Ref result;
  switch (method) {
    case 0:
      result = host::Call<Ref>(
          effect.get(),
          "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as Integer) as Picture",
          src, dw, dh);
      break;
    case 1:
      result = host::Call<Ref>(
          effect.get(), "StretchHorizontal(source as Picture,dstWidth as Integer) as Picture", src,
          dw);
      break;
    default:
      result = host::Call<Ref>(effect.get(),
                               "StretchVertical(source as Picture,dstHeight as Integer) as Picture",
                               src, dh);
  }
  // Owned before the first check, because the paths that expect an error return early.
  host::Owned owned{result};
  const int32_t error = host::Get<int32_t>(effect.get(), "ErrorCode");
  FUZZ_CHECK(fuzz::PictureBytes(source.get()) == before, "scale changed its source");

  const host::PictureView sv = host::ViewPicture(source.get());
  // The leading 1.0 makes every product a double, as INT32_MAX times INT32_MAX would overflow an
  // integer. A 24-bit picture of INT32_MAX by 1 needs 6442450941 bytes, which is over the limit.
  const bool tooBig = dw >= 1 && dh >= 1 && double{1.0} * dw * dh * (sv.depth / 8) > INT32_MAX;
  int32_t want;
  if (nilSource || dw < 1 || dh < 1)
    want = kIllegalInput;
  else if (unlockable || (sv.depth != 24 && sv.depth != 32))
    want = kInvalidSource;
  else if (tooBig)
    want = kNoDestination;
  else
    want = kNoError;
  FUZZ_CHECK(error == want, "scale %d to %dx%d: ErrorCode %d, expected %d", method, dw, dh, error,
             want);
  if (want != kNoError) {
    FUZZ_CHECK(result == nullptr, "scale: a picture with ErrorCode %d", want);
    return;
  }
  FUZZ_CHECK(result != nullptr, "scale: nil without an error");
  FUZZ_CHECK(host::ViewPicture(result).depth == sv.depth, "scale: result's depth");
  const ref::Image image = ImageOf(source.get());
  ref::Image expect = method == 0   ? ref::BilinearScale(image, dw, dh, 0xFF)
                      : method == 1 ? ref::StretchHorizontal(image, dw, 0xFF)
                                    : ref::StretchVertical(image, dh, 0xFF);
  ExpectImage(result, expect, "scaled picture");

  const Ref resultMask = host::PeekPictureMask(result);
  // A result may carry a mask only if the source had one and IgnoreMask was off.
  if (ignoreMask || !mask) {
    FUZZ_CHECK(resultMask == nullptr, "scale: a mask where none belongs");
    return;
  }
  FUZZ_CHECK(resultMask != nullptr, "scale: the source's mask was not scaled");
  const host::PictureView mv = host::ViewPicture(resultMask);
  FUZZ_CHECK(mv.depth == 32 && mv.width == dw && mv.height == dh, "scale: mask's size");
  // For other masks the size and depth just checked are all that is compared, since the effect
  // works from a converted copy whose bytes aren't predicted here.
  if (!maskKnown) return;
  const ref::Image maskImage = ImageOf(mask.get());
  expect = method == 0   ? ref::BilinearScale(maskImage, dw, dh, 0xFF)
           : method == 1 ? ref::StretchHorizontal(maskImage, dw, 0xFF)
                         : ref::StretchVertical(maskImage, dh, 0xFF);
  ExpectImage(resultMask, expect, "scaled mask");
}

}  // namespace

// The first value read seeds the picture contents, and the rest steers up to six calls on one
// host. Each call's pictures belong to ScaleCall's locals and are released when it returns, so the
// books are checked with none of them still held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"lumatone", "lumascale"});
  Input in(data, size);
  fuzz::Bits bits(in.U32());
  for (int calls = 0; calls < 6 && !in.Done(); ++calls, ++fuzz::CallCount()) ScaleCall(h, in, bits);
  fuzz::CheckBooks(h);
  return 0;
}
