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

// Where a picture read in bands goes: a band of rows at a time, as a 32-bit
// picture of the band's rows whose mask holds their transparency, as ReadPicture
// gives it.
class BandHandler {
 public:
  virtual ~BandHandler() = default;
  // Before the first row: whether a picture of this size (alpha: the file
  // carries transparency) goes by in bands; if not, it is read whole.
  virtual bool WantBands(int32_t width, int32_t height, bool alpha) = 0;
  // The band of the picture's rows from firstRow on. The handler may change the
  // band's pixels and drop its mask; the next band may reuse its memory.
  virtual void Band(host::Ref band, int32_t firstRow) = 0;
  // After the last band, once the file has been read to its end.
  virtual void End() = 0;
};

// Reads path as ReadPicture does. Where the reader delivers the rows top-down,
// each once, and says before the first whether the file carries transparency, and
// the handler wants bands, the rows go to the handler in bands of about
// bandBytes (the last band shorter) and null is returned; otherwise the whole
// picture is returned. Once the handler throws, the file is still read to its
// end, without further calls, so that a fault in the file is reported first as it
// is when the file is read whole; then the handler's error is thrown.
host::Ref ReadPictureInBands(const std::string& path, BandHandler& handler, int64_t bandBytes,
                             const Progress& progress = {}, ImageMetadata* metadata = nullptr);

// The picture's rows, with its mask as alpha when it has one of its size, to
// writer (which was started for that alpha).
void WritePictureRows(RowWriter& writer, host::Ref picture);

// The width and height of a picture's pixels.
std::pair<int32_t, int32_t> PictureSize(host::Ref picture);

// Turns every byte of a grey 24- or 32-bit picture into 255 minus itself: a mask
// becomes an alpha picture and back.
void InvertGrey(host::Ref picture);

}  // namespace plughost
