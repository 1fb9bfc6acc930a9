// The picture formats behind image_io.h, one file each. Readers get a
// ReadSource; writers get the output file.
#pragma once

#include "plughost/files.h"
#include "plughost/image_io.h"

namespace plughost {

// A picture file being read. Its first bytes were read to tell the format: a
// reader takes them from head and the rest from file, which is never asked to
// seek. size counts from the first byte (-1 when unknown: then the reader skips
// its "too short" guards, and the sink it is given holds rows as they arrive).
struct ReadSource {
  std::FILE* file = nullptr;
  uint8_t head[8] = {};
  size_t headBytes = 0;
  int64_t size = -1;
  std::string name;
  int64_t maxPixels = kMaxPixels;
  ImageMetadata* metadata = nullptr;  // filled when given
};

void ReadBmp(const ReadSource& source, PixelSink& sink, const Progress& progress);
void WriteBmp(OutputFile& out, PixelSource& source, const Progress& progress);

// Only where the build has libpng (PLUGHOST_HAVE_PNG).
void ReadPng(const ReadSource& source, PixelSink& sink, const Progress& progress);
std::unique_ptr<RowWriter> StartPng(OutputFile& out, int32_t width, int32_t height, bool alpha,
                                    const WriteOptions& options, const Progress& progress);

// Only where the build has libjpeg (PLUGHOST_HAVE_JPEG).
void ReadJpeg(const ReadSource& source, PixelSink& sink, const Progress& progress);
std::unique_ptr<RowWriter> StartJpeg(OutputFile& out, int32_t width, int32_t height, bool alpha,
                                     const WriteOptions& options, const Progress& progress);

}  // namespace plughost
