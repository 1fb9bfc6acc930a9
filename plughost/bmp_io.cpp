// BMP: a BITMAPINFOHEADER or a larger header, 24 or 32 bits a pixel, bottom-up
// or top-down rows. 32-bit pixels are either plain (BI_RGB: the fourth byte is
// unused, never alpha) or described by bit fields (BI_BITFIELDS, BI_ALPHABITFIELDS)
// whose masks must each select one whole byte; alpha comes only from an alpha mask.
// Written: 24-bit BI_RGB without alpha, 32-bit with a BITMAPV4HEADER whose masks
// say where alpha is.
#include <algorithm>
#include <cstring>
#include <vector>

#include "plughost/formats.h"

namespace plughost {
namespace {

constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The byte of a 32-bit little-endian pixel that a mask selects, or -1 when the
// mask is not exactly one whole byte.
int MaskByte(uint32_t mask) {
  for (int byte = 0; byte < 4; ++byte)
    if (mask == uint32_t{0xFF} << (8 * byte)) return byte;
  return -1;
}

}  // namespace

void ReadBmp(const ReadSource& source, PixelSink& sink, const Progress& progress) {
  const auto bad = [&](const std::string& why) { return CommandError(source.name + ": " + why); };
  // File header (14), the info header (up to 124) and up to 16 bytes of masks.
  uint8_t head[14 + 124 + 16] = {};
  std::memcpy(head, source.head, source.headBytes);
  const size_t got = source.headBytes + std::fread(head + source.headBytes, 1,
                                                   sizeof head - source.headBytes, source.file);
  if (got < 54) throw bad("truncated BMP header");
  const uint32_t offset = Le32(head + 10);
  const uint32_t headerSize = Le32(head + 14);
  if (headerSize < 40 || headerSize > 124 || 14 + headerSize > got)
    throw bad("unsupported BMP header");
  const int64_t width = static_cast<int32_t>(Le32(head + 18));
  const int64_t rawHeight = static_cast<int32_t>(Le32(head + 22));
  const uint16_t bits = Le16(head + 28);
  const uint32_t compression = Le32(head + 30);
  if (bits != 24 && bits != 32) throw bad("only 24- and 32-bit BMP files are supported");

  // Byte of each channel in a pixel: blue, green, red, alpha (-1: none).
  int place[4] = {0, 1, 2, -1};
  if (compression == kBitFields || compression == kAlphaBitFields) {
    if (bits != 32) throw bad("BMP bit fields are supported for 32-bit pixels only");
    // Masks follow a 40-byte header, or sit inside a larger one.
    const int count = compression == kAlphaBitFields || headerSize >= 56 ? 4 : 3;
    const size_t at = 14 + 40;
    if (at + 4 * count > got || (headerSize == 40 && at + 4 * count > offset))
      throw bad("truncated BMP bit fields");
    const uint32_t red = Le32(head + at), green = Le32(head + at + 4), blue = Le32(head + at + 8),
                   alpha = count == 4 ? Le32(head + at + 12) : 0;
    place[2] = MaskByte(red), place[1] = MaskByte(green), place[0] = MaskByte(blue);
    place[3] = alpha == 0 ? -1 : MaskByte(alpha);
    bool distinct = true;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) distinct &= place[i] < 0 || place[i] != place[j];
    if (place[0] < 0 || place[1] < 0 || place[2] < 0 || (alpha != 0 && place[3] < 0) || !distinct)
      throw bad("BMP bit fields other than one whole byte per channel are not supported");
  } else if (compression != kRgb) {
    throw bad("compressed BMP files are not supported");
  }

  const bool bottomUp = rawHeight > 0;
  const int64_t height = bottomUp ? rawHeight : -rawHeight;
  CheckPictureSize(width, height, source.name, source.maxPixels);
  const int64_t rowBytes = (width * bits + 31) / 32 * 4;
  const int64_t size = source.size;
  if (offset < 14 + headerSize || offset > 0x7FFFFFFF ||
      (size >= 0 && (offset > size || rowBytes * height > size - offset)))
    throw bad("BMP pixel data is truncated");

  // The stream is read forward only: the pixels may start inside the bytes read
  // so far, or after bytes to pass over.
  size_t pending = offset < got ? got - offset : 0;
  const uint8_t* pendingBytes = head + (got - pending);
  std::vector<uint8_t> row(static_cast<size_t>(std::max<int64_t>(rowBytes, 4096)));
  for (int64_t skip = offset > got ? offset - got : 0; skip > 0;) {
    const size_t n =
        std::fread(row.data(), 1,
                   static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(row.size()))),
                   source.file);
    if (n == 0) throw bad("BMP pixel data is truncated");
    skip -= static_cast<int64_t>(n);
  }
  const auto readRow = [&] {
    const size_t first = std::min(pending, static_cast<size_t>(rowBytes));
    std::memcpy(row.data(), pendingBytes, first);
    pendingBytes += first, pending -= first;
    const size_t rest = static_cast<size_t>(rowBytes) - first;
    return std::fread(row.data() + first, 1, rest, source.file) == rest;
  };

  if (!bottomUp) sink.RowsInOrder(place[3] >= 0);
  sink.Start(static_cast<int32_t>(width), static_cast<int32_t>(height));
  const int step = bits / 8;
  for (int64_t r = 0; r < height; ++r) {
    if (!readRow()) throw bad("BMP pixel data is truncated");
    uint8_t* d = sink.Row(static_cast<int32_t>(bottomUp ? height - 1 - r : r));
    const uint8_t* s = row.data();
    for (int64_t x = 0; x < width; ++x, s += step, d += 4) {
      d[0] = s[place[0]], d[1] = s[place[1]], d[2] = s[place[2]];
      d[3] = place[3] < 0 ? 255 : s[place[3]];
    }
    if (progress) progress(r + 1, height);
  }
  sink.Finish(place[3] >= 0);
}

void WriteBmp(OutputFile& out, PixelSource& source, const Progress& progress) {
  const bool alpha = source.HasAlpha();
  const int64_t width = source.Width(), height = source.Height();
  CheckPictureSize(width, height, out.Path());
  const int bits = alpha ? 32 : 24;
  const uint32_t headerSize = alpha ? 108 : 40;  // BITMAPV4HEADER carries the masks
  const int64_t rowBytes = (width * bits + 31) / 32 * 4;
  const uint32_t pixelBytes = static_cast<uint32_t>(rowBytes * height);
  std::vector<uint8_t> header;
  header.push_back('B'), header.push_back('M');
  Put32(header, 14 + headerSize + pixelBytes);
  Put32(header, 0);
  Put32(header, 14 + headerSize);
  Put32(header, headerSize);
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));  // bottom-up
  Put16(header, 1);
  Put16(header, static_cast<uint16_t>(bits));
  Put32(header, alpha ? kBitFields : kRgb);
  Put32(header, pixelBytes);
  Put32(header, 2835), Put32(header, 2835), Put32(header, 0), Put32(header, 0);
  if (alpha) {
    Put32(header, 0x00FF0000), Put32(header, 0x0000FF00), Put32(header, 0x000000FF);
    Put32(header, 0xFF000000);
    Put32(header, 0x73524742);                      // LCS_sRGB
    for (int i = 0; i < 12; ++i) Put32(header, 0);  // endpoints and gammas: unused
  }
  out.Write(header.data(), header.size());
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0);
  for (int64_t y = height - 1; y >= 0; --y) {
    const uint8_t* s = source.SourceRow(static_cast<int32_t>(y));
    if (alpha) {
      std::memcpy(row.data(), s, static_cast<size_t>(width) * 4);
    } else {
      uint8_t* d = row.data();
      for (int64_t x = 0; x < width; ++x, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
    out.Write(row.data(), row.size());
    if (progress) progress(height - y, height);
  }
}

}  // namespace plughost
