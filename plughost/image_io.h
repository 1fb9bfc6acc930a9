// Reading and writing picture files: PNG (through libpng, where the build has
// it) and BMP (read and written here: its pixels are DIB rows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// Top-down rows of 4 bytes per pixel: blue, green, red, alpha (255 opaque).
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgra;
  bool hasAlpha = false;  // the file carried transparency

  uint8_t* Pixel(int32_t x, int32_t y) { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

// By the file's signature; throws CommandError for an unreadable or malformed file.
Image ReadImage(const std::string& path);
// Throws CommandError unless path ends in an extension this build can write.
void CheckOutputName(const std::string& path);
// By the extension of path (.png or .bmp); alpha is written when hasAlpha.
void WriteImage(const std::string& path, const Image& image);

bool PngSupported();

}  // namespace plughost
