// Between image files and host pictures: an image becomes a 32-bit "Picture"
// whose mask holds the image's transparency (mask byte = 255 - alpha); a
// picture's mask becomes the image's alpha again.
#pragma once

#include "plughost/image_io.h"
#include "host/host.h"

namespace plughost {

// A new picture (owned by the caller) holding the image.
host::Ref PictureFromImage(const Image& image);
// A picture file read into a new picture.
host::Ref ReadPicture(const std::string& path);
// The picture's pixels, and its mask as alpha when it has one.
Image ImageFromPicture(host::Ref picture);

}  // namespace plughost
