// Between image files and host pictures: a file is read straight into a new
// 32-bit "Picture" whose mask holds the file's transparency (mask byte =
// 255 - alpha); a picture's mask becomes the file's alpha again.
#pragma once

#include "host/host.h"
#include "plughost/image_io.h"

namespace plughost {

// A picture file read into a new picture (owned by the caller).
// metadata, when given, gets what the file carries about how to show it.
host::Ref ReadPicture(const std::string& path, const Progress& progress = {},
                      ImageMetadata* metadata = nullptr);
// Writes the picture, and its mask as alpha when it has one of its size, to out
// (not committed). options.grey: the input was grey, and the picture is written
// grey when every pixel of it still is.
void WritePicture(OutputFile& out, host::Ref picture, const WriteOptions& options = {},
                  const Progress& progress = {});

// The width and height of a picture's pixels.
std::pair<int32_t, int32_t> PictureSize(host::Ref picture);

// Turns every byte of a grey 24- or 32-bit picture into 255 minus itself: a mask
// becomes an alpha picture and back.
void InvertGrey(host::Ref picture);

}  // namespace plughost
