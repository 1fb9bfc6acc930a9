// The scale effect's formulas written out pixel by pixel, as plainly as they
// read, over images kept by the tests: the reference the workers and the
// library must match byte for byte.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace lumascale::reference {

// Rows in storage order, rowBytes apart (padding after each row's pixels).
struct Image {
  int32_t width = 0, height = 0, bytesPerPixel = 4, rowBytes = 0;
  std::vector<uint8_t> bytes;

  Image() = default;
  Image(int32_t w, int32_t h, int32_t bpp, int32_t padding = 0, uint8_t fill = 0)
      : width(w),
        height(h),
        bytesPerPixel(bpp),
        rowBytes(w * bpp + padding),
        bytes(static_cast<size_t>(rowBytes) * h, fill) {}

  uint8_t* At(int32_t x, int32_t y) { return bytes.data() + y * rowBytes + x * bytesPerPixel; }
  const uint8_t* At(int32_t x, int32_t y) const {
    return bytes.data() + y * rowBytes + x * bytesPerPixel;
  }
};

inline Image RandomImage(int32_t w, int32_t h, int32_t bpp, int32_t padding, std::mt19937& rng) {
  Image image(w, h, bpp, padding);
  for (uint8_t& b : image.bytes) b = static_cast<uint8_t>(rng());
  return image;
}

inline int32_t R(double v) {
  const int32_t t = static_cast<int32_t>(v);
  return v - t >= 0.5 ? t + 1 : t;
}

// Bilinear interpolation of bytes 0 to 2 into out (which keeps everything else).
inline void Bilinear(const Image& src, Image& out, double xStep, double yStep) {
  for (int32_t y = 0; y < out.height; ++y) {
    const double fy = y * yStep;
    const int32_t y0 = static_cast<int32_t>(fy);
    const int32_t y1 = y0 + 1 >= src.height ? y0 : y0 + 1;
    const double dy = fy - y0;
    for (int32_t x = 0; x < out.width; ++x) {
      const double fx = x * xStep;
      const int32_t x0 = static_cast<int32_t>(fx);
      const int32_t x1 = x0 + 1 >= src.width ? x0 : x0 + 1;
      const double dx = fx - x0;
      for (int c = 0; c < 3; ++c) {
        const double v = (src.At(x0, y0)[c] * (1 - dx) + src.At(x1, y0)[c] * dx) * (1 - dy) +
                         (src.At(x0, y1)[c] * (1 - dx) + src.At(x1, y1)[c] * dx) * dy;
        out.At(x, y)[c] = static_cast<uint8_t>(static_cast<int32_t>(v));
      }
    }
  }
}

// Area average of n samples (get(i) gives the 3 bytes of sample i) into at most
// limit outputs (put(j, c, value)). Returns true when the tail rule wrote.
template <typename Get, typename Put>
bool AverageLine(int32_t n, double step, int32_t limit, Get get, Put put) {
  double pos = 0.0, s[3] = {0.0, 0.0, 0.0};
  int32_t written = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = get(i);
    pos = pos + 1.0;
    if (pos >= step) {
      pos = pos - step;
      const double w = 1.0 - pos;
      for (int c = 0; c < 3; ++c) {
        if (written < limit) put(written, c, R((p[c] * w + s[c]) / step));
        s[c] = p[c] * pos;
      }
      written = written + 1;
    } else {
      for (int c = 0; c < 3; ++c) s[c] += p[c];
    }
  }
  if (written < limit && pos > 0.0) {
    for (int c = 0; c < 3; ++c) put(written, c, R(s[c] / pos));
    return true;
  }
  return false;
}

// Horizontal area average of every row into out (out.height == src.height).
// Returns how many rows took the tail rule.
inline int HorizontalAverage(const Image& src, Image& out, double xStep) {
  int tails = 0;
  for (int32_t y = 0; y < src.height; ++y)
    tails += AverageLine(
        src.width, xStep, out.width, [&](int32_t i) { return src.At(i, y); },
        [&](int32_t j, int c, int32_t v) { out.At(j, y)[c] = static_cast<uint8_t>(v); });
  return tails;
}

// Vertical area average of every column into out (out.width == src.width).
inline int VerticalAverage(const Image& src, Image& out, double yStep) {
  int tails = 0;
  for (int32_t x = 0; x < src.width; ++x)
    tails += AverageLine(
        src.height, yStep, out.height, [&](int32_t i) { return src.At(x, i); },
        [&](int32_t j, int c, int32_t v) { out.At(x, j)[c] = static_cast<uint8_t>(v); });
  return tails;
}

// What the effect's methods make of a source, into an image whose bytes other
// than 0 to 2 of each pixel keep fill.
inline Image StretchHorizontal(const Image& src, int32_t dstWidth, uint8_t fill) {
  Image out(dstWidth, src.height, src.bytesPerPixel, 0, fill);
  const double step = static_cast<double>(src.width) / dstWidth;
  if (dstWidth > src.width)
    Bilinear(src, out, step, 1.0);
  else
    HorizontalAverage(src, out, step);
  return out;
}

inline Image StretchVertical(const Image& src, int32_t dstHeight, uint8_t fill) {
  Image out(src.width, dstHeight, src.bytesPerPixel, 0, fill);
  const double step = static_cast<double>(src.height) / dstHeight;
  if (dstHeight > src.height)
    Bilinear(src, out, 1.0, step);
  else
    VerticalAverage(src, out, step);
  return out;
}

inline Image BilinearScale(const Image& src, int32_t dstWidth, int32_t dstHeight, uint8_t fill) {
  if (dstWidth <= src.width && dstHeight <= src.height)
    return StretchVertical(StretchHorizontal(src, dstWidth, fill), dstHeight, fill);
  Image out(dstWidth, dstHeight, src.bytesPerPixel, 0, fill);
  Bilinear(src, out, static_cast<double>(src.width) / dstWidth,
           static_cast<double>(src.height) / dstHeight);
  return out;
}

}  // namespace lumascale::reference
