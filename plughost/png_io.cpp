// PNG through libpng's row interface. Read as stored: every bit depth and colour
// type, palettes and transparency expanded to blue-green-red-alpha, 16-bit
// samples scaled to 8 bits with rounding, interlaced files in their passes, and
// no gamma or colour-profile conversion. Decoded rows go straight into the sink.
// libpng reports errors by longjmp: the functions that call it hold nothing that
// needs a destructor between setjmp and the calls, except the guard made before.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "plughost/formats.h"

namespace plughost {
namespace {

// Measured on an 8000 x 6000 photograph-like picture through this libpng and
// zlib: the SUB filter at zlib level 3 wrote it in about half the time of no
// filter at level 6 (the vips command's default) and in half the bytes; the
// adaptive filters saved 2% more bytes at five times the time.
constexpr int kCompressionLevel = 3;
constexpr int kFilters = PNG_FILTER_SUB;

// Deflate expands at most 1032 to 1: a header declaring more pixel bytes than
// the file could hold is refused before the picture is allocated.
constexpr int64_t kMaxDeflateRatio = 1032;

struct Failure {
  char message[256] = "malformed PNG data";
};

extern "C" void PngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}
extern "C" void PngWarning(png_structp, png_const_charp) {}

// libpng's own stdio reader says only "Read Error" when the data ends.
extern "C" void PngRead(png_structp png, png_bytep data, size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) != length)
    png_error(png, std::ferror(file) ? "read error" : "the PNG data ends early");
}

struct ReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

void ReadPng(const ReadSource& source, PixelSink& sink, const Progress& progress) {
  const std::string& name = source.name;
  Failure failure;
  ReadGuard guard;
  guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  if (guard.png == nullptr) throw CommandError(name + ": out of memory");
  guard.info = png_create_info_struct(guard.png);
  if (guard.info == nullptr) throw CommandError(name + ": out of memory");
  png_structp png = guard.png;
  png_infop info = guard.info;
  if (setjmp(png_jmpbuf(png))) throw CommandError(name + ": " + failure.message);

  png_set_read_fn(png, source.file, PngRead);
  png_set_sig_bytes(png, 8);  // read and checked by the caller
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, 8 << 20);
  // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread (libpng reads
  // it through a fixed 1 KiB buffer for its CRC): none changes the pixels as read
  // here, and libpng would otherwise allocate and clear a text, sPLT or pCAL
  // chunk's whole declared length, up to 2 GiB, before finding the data missing
  // (its over-long chunk check is only a warning when reading).
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  CheckPictureSize(width, height, name, source.maxPixels);
  const int64_t storedRow = static_cast<int64_t>(png_get_rowbytes(png, info)) + 1;
  if (source.size >= 0 && storedRow * height > source.size * kMaxDeflateRatio)
    throw CommandError(name + ": the file is too short for the picture its header declares");

  const bool alpha =
      (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4)
    throw CommandError(name + ": unexpected PNG row layout");

  sink.Start(static_cast<int32_t>(width), static_cast<int32_t>(height));
  const int64_t total = static_cast<int64_t>(passes) * height;
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) {
      // An interlaced file is read pass by pass, each pass writing only its own
      // pixels: a row is asked of the sink only once a pass holds pixels of it
      // (libpng writes nothing to the rows it is not given).
      const bool inPass =
          passes == 1 || (PNG_ROW_IN_INTERLACE_PASS(y, pass) && PNG_PASS_COLS(width, pass) != 0);
      png_read_row(png, inPass ? sink.Row(static_cast<int32_t>(y)) : nullptr, nullptr);
      if (progress) progress(static_cast<int64_t>(pass) * height + y + 1, total);
    }
  png_read_end(png, nullptr);
  sink.Finish(alpha);
}

void WritePng(OutputFile& out, PixelSource& source, const Progress& progress) {
  Failure failure;
  WriteGuard guard;
  guard.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  if (guard.png == nullptr) throw CommandError(out.Path() + ": out of memory");
  guard.info = png_create_info_struct(guard.png);
  if (guard.info == nullptr) throw CommandError(out.Path() + ": out of memory");
  png_structp png = guard.png;
  png_infop info = guard.info;
  const bool alpha = source.HasAlpha();
  const int32_t width = source.Width(), height = source.Height();
  if (setjmp(png_jmpbuf(png))) throw CommandError(out.Path() + ": " + failure.message);

  png_init_io(png, out.Stream());
  png_set_compression_level(png, kCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilters);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_set_bgr(png);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the fourth byte
  for (int32_t y = 0; y < height; ++y) {
    // libpng does not write through the row pointer it is given.
    png_write_row(png, const_cast<png_bytep>(source.SourceRow(y)));
    if (progress) progress(y + 1, height);
  }
  png_write_end(png, nullptr);
}

}  // namespace plughost
