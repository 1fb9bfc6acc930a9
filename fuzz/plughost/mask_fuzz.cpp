// libFuzzer target for the conversion between a file's alpha and a picture's
// mask: a host picture of the input's size, depth and storage, with or without a
// mask (of its size or another, of any depth), written as BMP or PNG through
// WritePicture and read back through ReadPicture. The colours must come back;
// a mask of the picture's size and of 24 or 32 bits must come back as alpha and
// then as a grey mask of its green bytes (the fourth bytes 0), and any other
// mask must be left out (the fourth bytes then 255). InvertGrey must turn each
// colour byte into 255 minus itself and leave the fourth bytes. The host's books
// must balance after each input.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/plughost/picture_checks.h"
#include "plughost/pictures_io.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/plughost-mask-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(name) != nullptr, "mkdtemp failed");
    return std::string(name);
  }();
  return folder;
}

void Check(host::Host& h, fuzz::Input& in) {
  const int32_t width = in.Range(1, 80), height = in.Range(1, 60);
  fuzz::Bits bits(in.U32());
  fuzz::ChooseStorage(h, in);
  host::Owned picture{fuzz::RandomPicture(width, height, in.Bool() ? 32 : 24, bits)};
  const host::PictureView source = host::ViewPicture(picture.get());
  // The mask: none, of the picture's size, or of another; any depth.
  host::PictureView maskView;
  const int maskKind = in.Byte() % 3;
  if (maskKind != 0) {
    fuzz::ChooseStorage(h, in);
    const int32_t maskWidth = maskKind == 1 ? width : in.Range(1, 80);
    const int32_t maskHeight = maskKind == 1 ? height : in.Range(1, 60);
    host::Owned mask{fuzz::RandomPicture(maskWidth, maskHeight, fuzz::Depth(in), bits)};
    fuzz::SetMask(h, picture.get(), mask.get());
    maskView = host::ViewPicture(mask.get());
  }
  const bool alpha = maskView.firstStoredRow != nullptr && maskView.width == width &&
                     maskView.height == height && maskView.depth >= 24;

  const std::string path = Folder() + (in.Bool() ? "/out.png" : "/out.bmp");
  {
    plughost::OutputFile out(path);
    plughost::WritePicture(out, picture.get());
    out.Commit();
  }
  fuzz::ChooseStorage(h, in);
  host::Owned back{plughost::ReadPicture(path)};
  const host::PictureView read = host::ViewPicture(back.get());
  FUZZ_CHECK(read.width == width && read.height == height && read.depth == 32,
             "read back as %dx%dx%d", read.width, read.height, read.depth);
  const host::Ref backMask = host::PeekPictureMask(back.get());
  FUZZ_CHECK((backMask != nullptr) == alpha, "mask %s after the round trip",
             alpha ? "lost" : "made up");
  const host::PictureView readMask = alpha ? host::ViewPicture(backMask) : host::PictureView{};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* s = source.PixelAt(x, y);
      const uint8_t* r = read.PixelAt(x, y);
      for (int c = 0; c < 3; ++c)
        FUZZ_CHECK(r[c] == s[c], "pixel %d,%d byte %d: %d, was %d", x, y, c, r[c], s[c]);
      FUZZ_CHECK(r[3] == (alpha ? 0 : 255), "pixel %d,%d fourth byte %d", x, y, r[3]);
      if (alpha) {
        const uint8_t m = maskView.PixelAt(x, y)[1];
        const uint8_t* rm = readMask.PixelAt(x, y);
        FUZZ_CHECK(rm[0] == m && rm[1] == m && rm[2] == m && rm[3] == 0,
                   "mask %d,%d: %d %d %d %d, was %d", x, y, rm[0], rm[1], rm[2], rm[3], m);
      }
    }
  fuzz::Counted().pixelsChecked += static_cast<uint64_t>(width) * height;

  // InvertGrey on the read picture: each colour byte, and only those.
  const std::vector<uint8_t> before = fuzz::PictureBytes(back.get());
  plughost::InvertGrey(back.get());
  const std::vector<uint8_t> after = fuzz::PictureBytes(back.get());
  for (int32_t y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(read.RowAt(y) - read.firstStoredRow);
    for (size_t i = 0; i < static_cast<size_t>(width) * 4; ++i)
      FUZZ_CHECK(after[row + i] == (i % 4 == 3 ? before[row + i] : 255 - before[row + i]),
                 "InvertGrey: row %d byte %zu", y, i);
  }
  fuzz::Counted().written++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({});
  fuzz::Input in(data, size);
  fuzz::Counted().inputs++;
  Check(h, in);
  fuzz::CheckBooks(h);
  return 0;
}
