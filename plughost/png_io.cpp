// PNG through libpng's row interface. Read as stored: every bit depth and colour
// type, palettes and transparency expanded to blue-green-red-alpha, 16-bit
// samples scaled to 8 bits with rounding, interlaced files in their passes, and
// no gamma or colour-profile conversion. Decoded rows go straight into the sink.
// libpng reports errors by longjmp: the functions that call it hold nothing that
// needs a destructor between setjmp and the calls, except the guard made before.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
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

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The inflated profile of an iCCP chunk's data (name, 0, method 0, zlib data);
// empty when it is malformed or inflates to more than kMaxIccBytes.
std::vector<uint8_t> InflateProfile(const std::vector<uint8_t>& chunk) {
  const auto end = std::find(chunk.begin(), chunk.end(), 0);
  if (end == chunk.end() || end - chunk.begin() > 79 || chunk.end() - end < 2 || end[1] != 0)
    return {};
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return {};
  std::vector<uint8_t> profile(kMaxIccBytes + 1);
  z.next_in = const_cast<Bytef*>(&*end + 2);
  z.avail_in = static_cast<uInt>(chunk.end() - end - 2);
  z.next_out = profile.data();
  z.avail_out = static_cast<uInt>(profile.size());
  const int status = inflate(&z, Z_FINISH);
  profile.resize(z.total_out);
  inflateEnd(&z);
  if (status != Z_STREAM_END || profile.size() > kMaxIccBytes) return {};
  return profile;
}

// The bytes libpng reads, watched as they pass: the chunks that say how to show
// the picture (iCCP, sRGB, gAMA, cHRM, eXIf) are kept when their size is within
// its bound and their CRC is right. libpng itself skips them, as every other
// ancillary chunk, so nothing else is allocated for them.
struct Reader {
  std::FILE* file;
  ImageMetadata* metadata;
  uint8_t header[8] = {};  // the chunk's length and type
  size_t headerBytes = 0;
  uint64_t left = 0;  // of the chunk's data and CRC
  bool keep = false;
  std::vector<uint8_t> data;  // data and CRC of a chunk kept

  static size_t Bound(const uint8_t* type) {
    if (std::memcmp(type, "iCCP", 4) == 0) return kMaxIccBytes;
    if (std::memcmp(type, "eXIf", 4) == 0) return kMaxExifBytes;
    if (std::memcmp(type, "sRGB", 4) == 0) return 1;
    if (std::memcmp(type, "gAMA", 4) == 0) return 4;
    if (std::memcmp(type, "cHRM", 4) == 0) return 32;
    return 0;
  }
  void Watch(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      if (headerBytes < 8) {
        const size_t n = std::min(count, 8 - headerBytes);
        std::memcpy(header + headerBytes, bytes, n);
        headerBytes += n, bytes += n, count -= n;
        if (headerBytes < 8) return;
        const uint32_t length = Be32(header);
        left = uint64_t{length} + 4;
        const size_t bound = Bound(header + 4);
        keep = bound != 0 && length <= bound;
        data.clear();
        continue;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count, left));
      if (keep) data.insert(data.end(), bytes, bytes + n);
      left -= n, bytes += n, count -= n;
      if (left == 0) {
        if (keep) Keep();
        headerBytes = 0;
      }
    }
  }
  void Keep() {
    const size_t length = data.size() - 4;
    uLong crc = crc32(0, header + 4, 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(length));
    if (crc != Be32(data.data() + length)) return;
    data.resize(length);
    const uint8_t* type = header + 4;
    if (std::memcmp(type, "iCCP", 4) == 0 && metadata->icc.empty())
      metadata->icc = InflateProfile(data);
    else if (std::memcmp(type, "eXIf", 4) == 0 && metadata->exif.empty())
      metadata->exif = data;
    else if (std::memcmp(type, "sRGB", 4) == 0 && length == 1)
      metadata->srgb = data;
    else if (std::memcmp(type, "gAMA", 4) == 0 && length == 4)
      metadata->gama = data;
    else if (std::memcmp(type, "cHRM", 4) == 0 && length == 32)
      metadata->chrm = data;
  }
};

// libpng's own stdio reader says only "Read Error" when the data ends.
extern "C" void PngRead(png_structp png, png_bytep data, size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, reader->file) != length)
    png_error(png, std::ferror(reader->file) ? "read error" : "the PNG data ends early");
  if (reader->metadata != nullptr) reader->Watch(data, length);
}

// One sample (grey) or two (grey, alpha) a pixel from blue-green-red-alpha rows
// whose pixels are grey.
void GreyRow(const uint8_t* bgra, int32_t width, bool alpha, std::vector<uint8_t>& out) {
  uint8_t* d = out.data();
  for (int32_t x = 0; x < width; ++x, bgra += 4) {
    *d++ = bgra[1];
    if (alpha) *d++ = bgra[3];
  }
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
  Reader reader{source.file, source.metadata, {}, 0, 0, false, {}};
  if (setjmp(png_jmpbuf(png))) throw CommandError(name + ": " + failure.message);

  png_set_read_fn(png, &reader, PngRead);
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
  if (source.metadata != nullptr) source.metadata->grey = (type & PNG_COLOR_MASK_COLOR) == 0;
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

  if (passes == 1) sink.RowsInOrder(alpha);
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

namespace {

// The header and the chunks before the pixels, in a frame of their own: libpng's
// longjmp returns to the caller's setjmp, so this frame holds nothing that needs
// a destructor.
void WritePngHeader(png_structp png, png_infop info, int32_t width, int32_t height, bool alpha,
                    const WriteOptions& options, const std::vector<uint8_t>& profile) {
  const bool grey = options.grey;
  png_set_compression_level(png, kCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilters);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                    : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // The chunks kept from the input, before the pixels, as they were read.
  if (const ImageMetadata* metadata = options.metadata) {
    const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
      if (!data.empty())
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(type), data.data(), data.size());
    };
    chunk("iCCP", profile);
    chunk("sRGB", metadata->srgb);
    chunk("gAMA", metadata->gama);
    chunk("cHRM", metadata->chrm);
    chunk("eXIf", metadata->exif);
  }
  if (!grey) {
    png_set_bgr(png);
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the fourth byte
  }
}

// Each call into libpng sets its own setjmp first, and nothing between that and
// the call needs a destructor.
class PngWriter : public RowWriter {
 public:
  PngWriter(OutputFile& out, int32_t width, int32_t height, bool alpha, const WriteOptions& options,
            const Progress& progress)
      : path_(out.Path()),
        width_(width),
        height_(height),
        alpha_(alpha),
        grey_(options.grey),
        progress_(progress) {
    guard_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure_, PngError, PngWarning);
    if (guard_.png == nullptr) throw CommandError(path_ + ": out of memory");
    guard_.info = png_create_info_struct(guard_.png);
    if (guard_.info == nullptr) throw CommandError(path_ + ": out of memory");
    greyRow_.resize(grey_ ? static_cast<size_t>(width) * (alpha ? 2 : 1) : 0);
    std::vector<uint8_t> profile;  // an ICC profile as iCCP data
    if (options.metadata != nullptr && !options.metadata->icc.empty()) {
      const std::vector<uint8_t>& icc = options.metadata->icc;
      static const char kName[] = "ICC profile";
      uLongf size = compressBound(static_cast<uLong>(icc.size()));
      profile.assign(sizeof kName + 1 + size, 0);
      std::memcpy(profile.data(), kName, sizeof kName);  // the name, its 0 and method 0 follow
      if (compress2(profile.data() + sizeof kName + 1, &size, icc.data(),
                    static_cast<uLong>(icc.size()), 9) != Z_OK)
        throw CommandError(path_ + ": cannot compress the colour profile");
      profile.resize(sizeof kName + 1 + size);
    }
    if (setjmp(png_jmpbuf(guard_.png))) Fail();
    png_init_io(guard_.png, out.Stream());
    WritePngHeader(guard_.png, guard_.info, width, height, alpha, options, profile);
  }
  void Row(const uint8_t* bgra) override {
    // libpng does not write through the row pointer it is given.
    row_ = const_cast<png_bytep>(bgra);
    if (grey_) {
      GreyRow(bgra, width_, alpha_, greyRow_);
      row_ = greyRow_.data();
    }
    WriteRow();
    ++written_;
    if (progress_) progress_(written_, height_);
  }
  void Finish() override {
    if (setjmp(png_jmpbuf(guard_.png))) Fail();
    png_write_end(guard_.png, nullptr);
  }

 private:
  [[noreturn]] void Fail() { throw CommandError(path_ + ": " + failure_.message); }
  void WriteRow() {
    if (setjmp(png_jmpbuf(guard_.png))) Fail();
    png_write_row(guard_.png, row_);
  }

  std::string path_;
  int32_t width_, height_;
  bool alpha_, grey_;
  Progress progress_;
  Failure failure_;
  WriteGuard guard_;
  std::vector<uint8_t> greyRow_;
  png_bytep row_ = nullptr;  // the row being written
  int32_t written_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> StartPng(OutputFile& out, int32_t width, int32_t height, bool alpha,
                                    const WriteOptions& options, const Progress& progress) {
  return std::make_unique<PngWriter>(out, width, height, alpha, options, progress);
}

}  // namespace plughost
