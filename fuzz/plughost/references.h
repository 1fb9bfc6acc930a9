// Decodes of picture files through other decoders than plughost's readers, for
// the fuzz targets to compare with: libpng's simplified API for PNG, TurboJPEG
// (or, without it, libjpeg set up apart from plughost's reader) for JPEG, and a
// plain pixel-by-pixel decode for BMP. Each refuses pictures above
// kFuzzMaxPixels, as the readers are told to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(PLUGHOST_HAVE_PNG)
#include <png.h>
#endif
#if defined(PLUGHOST_HAVE_JPEG)
#include <csetjmp>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#if defined(HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif
#endif

#include "fuzz/plughost/picture_checks.h"

namespace fuzz {

#if defined(PLUGHOST_HAVE_PNG)
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The input with every ancillary chunk but tRNS left out, as plughost reads it:
// gamma and colour chunks would make the simplified API convert colours, and a
// text chunk's declared length would make it allocate that much. A chunk that
// runs past the data is kept only when plughost would read it too.
inline std::vector<uint8_t> CoreChunks(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(data, data + 8);
  for (size_t at = 8; at < size;) {
    if (size - at < 8) {
      out.insert(out.end(), data + at, data + size);
      break;
    }
    const uint64_t length = Be32(data + at);
    const uint8_t* type = data + at + 4;
    const bool ancillary = (type[0] & 0x20) != 0;
    const bool keep = !ancillary || std::memcmp(type, "tRNS", 4) == 0;
    const uint64_t whole = 12 + length;
    if (whole > size - at) {
      if (keep) out.insert(out.end(), data + at, data + size);
      break;
    }
    if (keep) out.insert(out.end(), data + at, data + at + whole);
    at += static_cast<size_t>(whole);
  }
  return out;
}

inline Decoded PngReference(const uint8_t* data, size_t size) {
  Decoded d;
  const std::vector<uint8_t> core = CoreChunks(data, size);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, core.data(), core.size())) {
    d.error = image.message;
    return d;
  }
  if (int64_t{image.width} * image.height > fuzz::kFuzzMaxPixels) {
    png_image_free(&image);
    d.error = "outside what plughost handles";
    return d;
  }
  d.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_BGRA;
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;  // 16-bit samples scaled, not linearised
  d.width = static_cast<int32_t>(image.width);
  d.height = static_cast<int32_t>(image.height);
  d.bgra.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.bgra.data(), 0, nullptr)) {
    d.error = image.message;
    png_image_free(&image);
    return d;
  }
  d.ok = true;
  return d;
}
#endif

#if defined(PLUGHOST_HAVE_JPEG)
struct Errors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};
extern "C" inline void ReferenceErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}
extern "C" inline void ReferenceMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ReferenceErrorExit(cinfo);
}
extern "C" inline void ReferenceScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 500) ReferenceErrorExit(cinfo);
}

// libjpeg again, set up apart from plughost's reader: its memory source, RGBX
// output, several rows a call, TurboJPEG's limit of 500 scans.
inline Decoded JpegReferenceClassic(const uint8_t* data, size_t size) {
  static Decoded d;
  d = Decoded{};
  static jpeg_decompress_struct cinfo;
  static Errors errors;
  static jpeg_progress_mgr scans;
  scans.progress_monitor = ReferenceScans;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ReferenceErrorExit;
  errors.base.emit_message = ReferenceMessage;
  jpeg_create_decompress(&cinfo);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    d.ok = false;
    d.error = "libjpeg error";
    return d;
  }
  cinfo.progress = &scans;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (int64_t{cinfo.image_width} * cinfo.image_height > fuzz::kFuzzMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    d.error = "outside what plughost handles";
    return d;
  }
  cinfo.out_color_space = JCS_EXT_RGBX;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  d.width = static_cast<int32_t>(cinfo.output_width);
  d.height = static_cast<int32_t>(cinfo.output_height);
  d.bgra.resize(static_cast<size_t>(d.width) * d.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[8];
    for (int i = 0; i < 8; ++i)
      rows[i] = &d.bgra[static_cast<size_t>(std::min<JDIMENSION>(cinfo.output_scanline + i,
                                                                 cinfo.output_height - 1)) *
                        d.width * 4];
    jpeg_read_scanlines(&cinfo, rows, 8);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  for (size_t i = 0; i < d.bgra.size(); i += 4) std::swap(d.bgra[i], d.bgra[i + 2]);
  d.ok = true;
  return d;
}

#if defined(HAVE_TURBOJPEG)
inline Decoded JpegReferenceTurbo(const uint8_t* data, size_t size) {
  Decoded d;
  tjhandle tj = tjInitDecompress();
  FUZZ_CHECK(tj != nullptr, "tjInitDecompress failed");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                          &colorspace) != 0) {
    d.error = tjGetErrorStr2(tj);
  } else if (int64_t{width} * height > fuzz::kFuzzMaxPixels) {
    d.error = "outside what plughost handles";
  } else {
    d.width = width, d.height = height;
    d.bgra.resize(static_cast<size_t>(width) * height * 4);
    if (tjDecompress2(tj, data, static_cast<unsigned long>(size), d.bgra.data(), width, width * 4,
                      height, TJPF_BGRA,
                      TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
      d.error = tjGetErrorStr2(tj);
    else
      d.ok = true;
  }
  tjDestroy(tj);
  return d;
}
#endif

// TurboJPEG where it is installed, except for the files whose sampling factors it
// cannot name (it refuses those outright); libjpeg set up apart for the rest.
inline Decoded JpegReference(const uint8_t* data, size_t size) {
#if defined(HAVE_TURBOJPEG)
  Decoded d = JpegReferenceTurbo(data, size);
  if (d.error.find("Could not determine subsampling type") == std::string::npos) return d;
#endif
  return JpegReferenceClassic(data, size);
}
#endif

inline uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// A plain decode of a BMP that plughost took: each pixel looked up where the
// header says it is, each channel through its mask.
inline Decoded BmpReference(const uint8_t* data, size_t size) {
  Decoded d;
  const uint32_t offset = Le32(data + 10), headerSize = Le32(data + 14);
  const int32_t width = static_cast<int32_t>(Le32(data + 18));
  const int32_t rawHeight = static_cast<int32_t>(Le32(data + 22));
  const int bits = data[28];
  const uint32_t compression = Le32(data + 30);
  uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};  // red, green, blue, alpha
  if (compression != 0) {
    const int count = compression == 6 || headerSize >= 56 ? 4 : 3;
    for (int i = 0; i < count; ++i) masks[i] = Le32(data + 54 + 4 * i);
  }
  const int32_t height = rawHeight < 0 ? -rawHeight : rawHeight;
  const size_t rowBytes = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  FUZZ_CHECK(offset + rowBytes * height <= size, "plughost took a BMP whose pixels run past it");
  d.ok = true;
  d.width = width, d.height = height, d.alpha = masks[3] != 0;
  d.bgra.resize(static_cast<size_t>(width) * height * 4);
  const auto channel = [](uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 255u;
    return (pixel & mask) >> __builtin_ctz(mask);
  };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t stored = rawHeight > 0 ? height - 1 - y : y;
      const uint8_t* p = data + offset + stored * rowBytes + static_cast<size_t>(x) * bits / 8;
      const uint32_t pixel = bits == 32 ? Le32(p) : p[0] | p[1] << 8 | p[2] << 16;
      uint8_t* out = &d.bgra[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = static_cast<uint8_t>(channel(pixel, masks[2]));
      out[1] = static_cast<uint8_t>(channel(pixel, masks[1]));
      out[2] = static_cast<uint8_t>(channel(pixel, masks[0]));
      out[3] = static_cast<uint8_t>(channel(pixel, masks[3]));
    }
  return d;
}

}  // namespace fuzz
