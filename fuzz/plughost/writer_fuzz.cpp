// libFuzzer target for the picture writers: a picture of the input's size, alpha
// and pixels is written as BMP, PNG or JPEG (at the input's quality) through
// WriteImageFile, and read back. The writer must ask for every row, in range;
// BMP and PNG must give back every byte (alpha 255 where the picture has none),
// the PNG file must decode the same through libpng's simplified API, and the
// JPEG file must decode (through the other decoder too) to what libjpeg-turbo's
// own encoder makes of the same pixels at the same quality.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/plughost/references.h"
#include "plughost/files.h"

namespace {

using fuzz::Decoded;

// The input's picture, with a check of how the writer asks for rows.
class Source : public plughost::PixelSource {
 public:
  Source(const plughost::Image& image) : image_(image), asked_(image.height, false) {}
  int32_t Width() const override { return image_.width; }
  int32_t Height() const override { return image_.height; }
  bool HasAlpha() const override { return image_.hasAlpha; }
  const uint8_t* SourceRow(int32_t y) override {
    FUZZ_CHECK(y >= 0 && y < image_.height, "SourceRow(%d) of %d rows", y, image_.height);
    asked_[static_cast<size_t>(y)] = true;
    // A copy of its own for each call, so a read past the row's end shows.
    row_.assign(image_.bgra.begin() + static_cast<ptrdiff_t>(y) * image_.width * 4,
                image_.bgra.begin() + static_cast<ptrdiff_t>(y + 1) * image_.width * 4);
    return row_.data();
  }
  bool AllAsked() const {
    for (bool a : asked_)
      if (!a) return false;
    return true;
  }

 private:
  const plughost::Image& image_;
  std::vector<bool> asked_;
  std::vector<uint8_t> row_;
};

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/plughost-writer-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(name) != nullptr, "mkdtemp failed");
    return std::string(name);
  }();
  return folder;
}

std::string Bytes(const std::string& path) {
  std::string out;
  plughost::InputFile in(path);
  char buffer[65536];
  for (size_t n; (n = in.Read(buffer, sizeof buffer)) != 0;) out.append(buffer, n);
  return out;
}

Decoded AsDecoded(const plughost::Image& image) {
  Decoded d;
  d.ok = true;
  d.width = image.width, d.height = image.height, d.alpha = image.hasAlpha;
  d.bgra = image.bgra;
  return d;
}

// What libjpeg-turbo's own encoder makes of the picture, decoded.
Decoded TurboJpegRoundTrip(const plughost::Image& image, int quality) {
#if defined(HAVE_TURBOJPEG)
  tjhandle tj = tjInitCompress();
  FUZZ_CHECK(tj != nullptr, "tjInitCompress failed");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  FUZZ_CHECK(tjCompress2(tj, image.bgra.data(), image.width, image.width * 4, image.height,
                         TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) == 0,
             "tjCompress2: %s", tjGetErrorStr2(tj));
  Decoded d = fuzz::JpegReference(jpeg, size);
  tjFree(jpeg);
  tjDestroy(tj);
  return d;
#else
  (void)image, (void)quality;
  return {};
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  static const char* const kExtensions[] = {"bmp", "png", "jpg"};
  const std::string extension = kExtensions[in.Byte() % 3];
  plughost::Image image;
  image.Start(in.Range(1, 300), in.Range(1, 120));
  image.hasAlpha = extension != "jpg" && in.Bool();
  const int quality = in.Range(1, 100);
  fuzz::Bits bits(in.U32());
  // Smooth pictures, noisy ones and flat ones: the input picks each row's kind.
  for (int32_t y = 0; y < image.height; ++y) {
    const int kind = in.Byte() % 3;
    for (int32_t x = 0; x < image.width; ++x) {
      uint8_t* p = image.Pixel(x, y);
      for (int c = 0; c < 4; ++c)
        p[c] = kind == 0 ? bits.Next() : kind == 1 ? static_cast<uint8_t>(x * (c + 1) + y) : 77;
      if (!image.hasAlpha) p[3] = 255;
    }
  }
  fuzz::Counted().inputs++;

  const std::string path = Folder() + "/out." + extension;
  Source source(image);
  {
    plughost::OutputFile out(path);
    plughost::WriteOptions options;
    options.quality = quality;
    plughost::WriteImageFile(out, source, options);
    out.Commit();
  }
  FUZZ_CHECK(source.AllAsked(), "the %s writer left a row unasked", extension.c_str());
  const std::string file = Bytes(path);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const Decoded back = fuzz::ReadThroughPlughost(bytes, file.size(), false, 0x5A);
  FUZZ_CHECK(back.ok, "the %s file written does not read back: %s", extension.c_str(),
             back.error.c_str());
  if (extension == "jpg") {
    fuzz::CheckSamePixels(back, fuzz::JpegReference(bytes, file.size()), "TurboJPEG decode");
    const Decoded turbo = TurboJpegRoundTrip(image, quality);
    if (turbo.ok) fuzz::CheckSamePixels(back, turbo, "TurboJPEG's own encoding");
  } else {
    fuzz::CheckSamePixels(back, AsDecoded(image), "the picture written");
    if (extension == "png")
      fuzz::CheckSamePixels(back, fuzz::PngReference(bytes, file.size()), "png_image decode");
    else
      fuzz::CheckSamePixels(back, fuzz::BmpReference(bytes, file.size()), "plain BMP decode");
  }
  fuzz::Counted().written++;
  return 0;
}
