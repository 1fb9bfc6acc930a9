#include "plughost/image_io.h"

#include <algorithm>
#include <cstring>

#include "plughost/files.h"

#if defined(PLUGHOST_HAVE_PNG)
#include <png.h>
#endif

namespace plughost {
namespace {

constexpr int32_t kMaxSide = 1 << 15;  // keeps width x height x 4 well inside 32 bits

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v);
  out += static_cast<char>(v >> 8);
}

std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext;
}

void CheckSize(const std::string& path, int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    throw CommandError(path + ": unsupported picture size " + std::to_string(width) + " x " +
                       std::to_string(height));
}

// BMP with a BITMAPINFOHEADER (or a larger header), 24 or 32 bits, uncompressed
// or 32-bit bit fields; bottom-up or top-down rows.
Image ReadBmp(const std::string& path, const std::string& file) {
  const auto* data = reinterpret_cast<const uint8_t*>(file.data());
  const auto bad = [&](const std::string& why) { return CommandError(path + ": " + why); };
  if (file.size() < 54) throw bad("truncated BMP header");
  const uint32_t offset = Le32(data + 10);
  const uint32_t headerSize = Le32(data + 14);
  if (headerSize < 40 || 14 + uint64_t{headerSize} > file.size())
    throw bad("unsupported BMP header");
  const int32_t width = static_cast<int32_t>(Le32(data + 18));
  const int32_t rawHeight = static_cast<int32_t>(Le32(data + 22));
  const uint16_t bits = Le16(data + 28);
  const uint32_t compression = Le32(data + 30);
  if (bits != 24 && bits != 32) throw bad("only 24- and 32-bit BMP files are supported");
  if (!(compression == 0 || (compression == 3 && bits == 32)))
    throw bad("compressed BMP files are not supported");
  if (rawHeight == INT32_MIN) throw bad("malformed BMP height");
  const bool bottomUp = rawHeight > 0;
  const int32_t height = bottomUp ? rawHeight : -rawHeight;
  CheckSize(path, width, height);
  const size_t rowBytes = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (offset > file.size() || rowBytes * height > file.size() - offset)
    throw bad("BMP pixel data is truncated");
  Image image;
  image.width = width;
  image.height = height;
  image.bgra.resize(static_cast<size_t>(width) * height * 4);
  image.hasAlpha = bits == 32;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = data + offset + rowBytes * (bottomUp ? height - 1 - y : y);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* s = row + static_cast<size_t>(x) * (bits / 8);
      uint8_t* d = image.Pixel(x, y);
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      d[3] = bits == 32 ? s[3] : 255;
    }
  }
  // A 32-bit BMP whose alpha bytes are all zero carries no transparency.
  if (image.hasAlpha) {
    bool anyAlpha = false;
    for (size_t i = 3; i < image.bgra.size() && !anyAlpha; i += 4) anyAlpha = image.bgra[i] != 0;
    if (!anyAlpha) {
      for (size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 255;
      image.hasAlpha = false;
    }
  }
  return image;
}

void WriteBmp(OutputFile& out, const Image& image) {
  const int bits = image.hasAlpha ? 32 : 24;
  const size_t rowBytes = ((static_cast<size_t>(image.width) * bits + 31) / 32) * 4;
  const uint32_t pixelBytes = static_cast<uint32_t>(rowBytes * image.height);
  std::string header;
  header += "BM";
  Put32(header, 54 + pixelBytes);
  Put32(header, 0);
  Put32(header, 54);
  Put32(header, 40);
  Put32(header, static_cast<uint32_t>(image.width));
  Put32(header, static_cast<uint32_t>(image.height));  // bottom-up
  Put16(header, 1);
  Put16(header, static_cast<uint16_t>(bits));
  Put32(header, 0);
  Put32(header, pixelBytes);
  Put32(header, 2835), Put32(header, 2835), Put32(header, 0), Put32(header, 0);
  out.Write(header.data(), header.size());
  std::vector<uint8_t> row(rowBytes, 0);
  for (int32_t y = image.height - 1; y >= 0; --y) {
    const uint8_t* s = &image.bgra[static_cast<size_t>(y) * image.width * 4];
    for (int32_t x = 0; x < image.width; ++x)
      std::memcpy(&row[static_cast<size_t>(x) * (bits / 8)], s + x * 4, bits / 8);
    out.Write(row.data(), row.size());
  }
}

#if defined(PLUGHOST_HAVE_PNG)
Image ReadPng(const std::string& path, const std::string& file) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size()))
    throw CommandError(path + ": " + png.message);
  CheckSize(path, png.width, png.height);
  Image image;
  image.width = static_cast<int32_t>(png.width);
  image.height = static_cast<int32_t>(png.height);
  image.hasAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.format = PNG_FORMAT_BGRA;
  image.bgra.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.bgra.data(), 0, nullptr)) {
    png_image_free(&png);
    throw CommandError(path + ": " + png.message);
  }
  return image;
}

void WritePng(OutputFile& out, const std::string& path, const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels = image.bgra;
  if (!image.hasAlpha) {
    png.format = PNG_FORMAT_BGR;
    pixels.clear();
    for (size_t i = 0; i < image.bgra.size(); i += 4)
      pixels.insert(pixels.end(), image.bgra.begin() + i, image.bgra.begin() + i + 3);
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr))
    throw CommandError(path + ": " + png.message);
  std::vector<uint8_t> encoded(size);
  if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, pixels.data(), 0, nullptr))
    throw CommandError(path + ": " + png.message);
  out.Write(encoded.data(), size);
}
#endif

}  // namespace

bool PngSupported() {
#if defined(PLUGHOST_HAVE_PNG)
  return true;
#else
  return false;
#endif
}

Image ReadImage(const std::string& path) {
  const std::string file = ReadWholeFile(path);
  if (file.size() >= 2 && file.compare(0, 2, "BM") == 0) return ReadBmp(path, file);
  if (file.size() >= 8 && file.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
#if defined(PLUGHOST_HAVE_PNG)
    return ReadPng(path, file);
#else
    throw CommandError(path + ": this build reads BMP files only");
#endif
  }
  throw CommandError(path + ": not a PNG or BMP file");
}

void CheckOutputName(const std::string& path) {
  const std::string ext = Extension(path);
  if (ext != "bmp" && ext != "png")
    throw CommandError(path + ": the output must end in .png or .bmp");
  if (ext == "png" && !PngSupported())
    throw CommandError(path + ": this build writes BMP files only");
}

void WriteImage(const std::string& path, const Image& image) {
  CheckOutputName(path);
  const std::string ext = Extension(path);
  OutputFile out(path);
  if (ext == "bmp") {
    WriteBmp(out, image);
  } else {
#if defined(PLUGHOST_HAVE_PNG)
    WritePng(out, path, image);
#endif
  }
  out.Commit();
}

}  // namespace plughost
