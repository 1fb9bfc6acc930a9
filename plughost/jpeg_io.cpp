// JPEG through libjpeg-turbo: decoded straight to blue-green-red-alpha rows
// (grey and colour files; CMYK is refused), encoded from them with a quality of
// 1 to 100. A damaged or truncated file is an error, not a picture patched with
// grey. libjpeg reports errors by longjmp, as in png_io.cpp.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "plughost/formats.h"

namespace plughost {
namespace {

// Baseline JPEG needs at least two bits for each 8 x 8 block of a component, so
// a file holds at most some 256 pixels a byte; headers declaring far more than
// that, beyond a small allowance, are refused before the picture is allocated.
constexpr int64_t kMaxPixelsPerByte = 512;
constexpr int64_t kPixelAllowance = int64_t{1} << 22;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "malformed JPEG data";
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (level -1) are damaged data: stop, as for an error.
extern "C" void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) JpegErrorExit(cinfo);
}

struct DecompressGuard {
  jpeg_decompress_struct cinfo;
  volatile bool created = false;
  ~DecompressGuard() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

struct CompressGuard {
  jpeg_compress_struct cinfo;
  volatile bool created = false;
  ~CompressGuard() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

}  // namespace

void ReadJpeg(std::FILE* file, int64_t size, const std::string& name, PixelSink& sink,
              const Progress& progress) {
  ErrorManager errors;
  DecompressGuard guard;
  jpeg_decompress_struct& cinfo = guard.cinfo;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JpegErrorExit;
  errors.base.emit_message = JpegMessage;
  if (setjmp(errors.jump)) throw CommandError(name + ": " + errors.message);
  jpeg_create_decompress(&cinfo);
  guard.created = true;
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  CheckPictureSize(cinfo.image_width, cinfo.image_height, name);
  if (size >= 0 && static_cast<int64_t>(cinfo.image_width) * cinfo.image_height >
                       size * kMaxPixelsPerByte + kPixelAllowance)
    throw CommandError(name + ": the file is too short for the picture its header declares");
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
    throw CommandError(name + ": CMYK JPEG files are not supported");
  cinfo.out_color_space = JCS_EXT_BGRA;  // the fourth byte is 255
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const int32_t width = static_cast<int32_t>(cinfo.output_width);
  const int32_t height = static_cast<int32_t>(cinfo.output_height);
  sink.Start(width, height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = sink.Row(static_cast<int32_t>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (progress) progress(cinfo.output_scanline, height);
  }
  jpeg_finish_decompress(&cinfo);
  sink.Finish(false);
}

void WriteJpeg(OutputFile& out, PixelSource& source, int quality, const Progress& progress) {
  ErrorManager errors;
  CompressGuard guard;
  jpeg_compress_struct& cinfo = guard.cinfo;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JpegErrorExit;
  const int32_t width = source.Width(), height = source.Height();
  if (setjmp(errors.jump)) throw CommandError(out.Path() + ": " + errors.message);
  jpeg_create_compress(&cinfo);
  guard.created = true;
  jpeg_stdio_dest(&cinfo, out.Stream());
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg does not write through the row pointer it is given.
    JSAMPROW row =
        const_cast<JSAMPROW>(source.SourceRow(static_cast<int32_t>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
    if (progress) progress(cinfo.next_scanline, height);
  }
  jpeg_finish_compress(&cinfo);
}

}  // namespace plughost
