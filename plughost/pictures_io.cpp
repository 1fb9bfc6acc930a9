#include "plughost/pictures_io.h"

#include "host/calls.h"
#include "plughost/files.h"
#include "host/pictures.h"

namespace plughost {

host::Ref PictureFromImage(const Image& image) {
  host::Owned picture{host::NewPicture(image.width, image.height, 32)};
  const host::PictureView view = host::ViewPicture(picture.get());
  if (!picture || view.firstStoredRow == nullptr)
    throw CommandError("cannot create a picture of " + std::to_string(image.width) + " x " +
                       std::to_string(image.height));
  Image copy = image;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* s = copy.Pixel(x, y);
      uint8_t* d = view.PixelAt(x, y);
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
    }
  if (image.hasAlpha) {
    host::Owned mask{host::NewPicture(image.width, image.height, 32)};
    const host::PictureView maskView = host::ViewPicture(mask.get());
    if (!mask || maskView.firstStoredRow == nullptr) throw CommandError("cannot create a mask");
    for (int32_t y = 0; y < image.height; ++y)
      for (int32_t x = 0; x < image.width; ++x) {
        uint8_t* d = maskView.PixelAt(x, y);
        d[0] = d[1] = d[2] = static_cast<uint8_t>(255 - copy.Pixel(x, y)[3]);
        d[3] = 0;
      }
    host::entries::PictureMaskSetter(picture.get(), mask.get());
  }
  return picture.release();
}

host::Ref ReadPicture(const std::string& path) {
  return PictureFromImage(ReadImage(path));
}

Image ImageFromPicture(host::Ref picture) {
  const host::PictureView view = host::ViewPicture(picture);
  if (view.firstStoredRow == nullptr || (view.depth != 24 && view.depth != 32))
    throw CommandError("the result is not a 24- or 32-bit picture");
  Image image;
  image.width = view.width;
  image.height = view.height;
  image.bgra.resize(static_cast<size_t>(view.width) * view.height * 4);
  const int step = view.depth / 8;
  for (int32_t y = 0; y < view.height; ++y)
    for (int32_t x = 0; x < view.width; ++x) {
      const uint8_t* s = view.RowAt(y) + x * step;
      uint8_t* d = image.Pixel(x, y);
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    }
  const host::Ref mask = host::PeekPictureMask(picture);
  if (mask != nullptr) {
    const host::PictureView maskView = host::ViewPicture(mask);
    if (maskView.firstStoredRow != nullptr && maskView.width == view.width &&
        maskView.height == view.height && maskView.depth >= 24) {
      image.hasAlpha = true;
      for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x)
          image.Pixel(x, y)[3] = static_cast<uint8_t>(255 - maskView.PixelAt(x, y)[1]);
    }
  }
  return image;
}

}  // namespace plughost
