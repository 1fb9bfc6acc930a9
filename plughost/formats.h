// The picture formats behind image_io.h, one file each. Readers get the stream
// after its first bytes were checked (positioned at the start) and the file's
// size (-1 when unknown); writers get the output file.
#pragma once

#include "plughost/files.h"
#include "plughost/image_io.h"

namespace plughost {

void ReadBmp(std::FILE* file, int64_t size, const std::string& name, PixelSink& sink,
             const Progress& progress);
void WriteBmp(OutputFile& out, PixelSource& source, const Progress& progress);

// Only where the build has libpng (PLUGHOST_HAVE_PNG).
void ReadPng(std::FILE* file, int64_t size, const std::string& name, PixelSink& sink,
             const Progress& progress);
void WritePng(OutputFile& out, PixelSource& source, const Progress& progress);

// Only where the build has libjpeg (PLUGHOST_HAVE_JPEG).
void ReadJpeg(std::FILE* file, int64_t size, const std::string& name, PixelSink& sink,
              const Progress& progress);
void WriteJpeg(OutputFile& out, PixelSource& source, int quality, const Progress& progress);

}  // namespace plughost
