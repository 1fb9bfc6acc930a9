// Reading and writing picture files: BMP (read and written here: its pixels are
// DIB rows), PNG through libpng and JPEG through libjpeg-turbo where the build
// has them. Readers deliver rows to a sink and writers take them from a source,
// one row at a time, so that no whole-picture copy is made on the way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plughost {

class OutputFile;

// One limit for every picture plughost reads, makes or writes: at most 32767
// pixels a side and 2^28 pixels in all (1 GiB at 4 bytes a pixel).
inline constexpr int64_t kMaxSide = 32767;
inline constexpr int64_t kMaxPixels = int64_t{1} << 28;
// Throws CommandError naming `what` unless width x height is within the limit
// (or within maxPixels, a lower limit a caller may set).
void CheckPictureSize(int64_t width, int64_t height, const std::string& what,
                      int64_t maxPixels = kMaxPixels);

// Where a reader puts a picture: rows (0 is the top) of 4 bytes per pixel,
// blue, green, red, alpha (255 opaque). The rows' memory starts unset: a reader
// writes every byte of every row before Finish, or throws.
class PixelSink {
 public:
  virtual ~PixelSink() = default;
  // Called just before Start by a reader whose rows arrive top-down, each once
  // and whole before the next is asked for; alpha: what Finish will be told.
  virtual void RowsInOrder(bool alpha) { (void)alpha; }
  // Called once, with a size within the limit, before any row.
  virtual void Start(int32_t width, int32_t height) = 0;
  // Row y's memory; a reader may write a row more than once (interlacing).
  virtual uint8_t* Row(int32_t y) = 0;
  // Called once after the last row; alpha: the file carries transparency.
  virtual void Finish(bool alpha) = 0;
};

// Where a writer takes a picture from, in the same row format.
class PixelSource {
 public:
  virtual ~PixelSource() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual bool HasAlpha() const = 0;
  // Row y; valid until the next call.
  virtual const uint8_t* SourceRow(int32_t y) = 0;
};

// The share of a phase done (rows so far, rows in all), for a progress bar.
using Progress = std::function<void(int64_t done, int64_t total)>;

// What a file says about how to show its pixels, kept from input to output where
// the output's format holds it (BMP holds none). Each part has a fixed bound, and
// a larger one in a file is skipped: EXIF 65527 bytes (what a JPEG APP1 segment
// holds), an ICC profile 1 MiB.
inline constexpr size_t kMaxExifBytes = 65527;
inline constexpr size_t kMaxIccBytes = size_t{1} << 20;
struct ImageMetadata {
  std::vector<uint8_t> exif;  // the TIFF structure: PNG's eXIf, JPEG's APP1 after "Exif\0\0"
  std::vector<uint8_t> icc;   // an ICC profile (PNG iCCP inflated, JPEG APP2 joined)
  std::vector<uint8_t> srgb, gama, chrm;  // PNG only: these chunks' data as read
  bool grey = false;                      // the file stores grey pixels (PNG grey, greyscale JPEG)
  friend bool operator==(const ImageMetadata&, const ImageMetadata&) = default;
};

struct WriteOptions {
  int quality = 90;    // JPEG, 1 to 100
  std::string format;  // "png", "jpeg" or "bmp"; empty: by the output's extension
  const ImageMetadata* metadata = nullptr;  // written where the format holds it
  bool grey = false;  // every pixel is grey: PNG and JPEG store one sample a pixel
};

// By the file's signature, from the stream's position on; the stream never has
// to seek. size is the byte count from there (-1 when unknown, as for a pipe).
// With a size, a header whose picture the data cannot hold is refused before the
// picture is allocated; without one, rows are held as they arrive and the sink
// gets the picture only once it is complete, so a stream that stops early costs
// memory in proportion to what it delivered. name is used in messages; pictures
// above maxPixels are refused. Throws CommandError for an unreadable or
// malformed file.
// metadata, when given, gets what the file carries.
void ReadImageStream(std::FILE* file, int64_t size, const std::string& name, PixelSink& sink,
                     const Progress& progress = {}, int64_t maxPixels = kMaxPixels,
                     ImageMetadata* metadata = nullptr);
void ReadImageFile(const std::string& path, PixelSink& sink, const Progress& progress = {},
                   ImageMetadata* metadata = nullptr);

// The format a file is written in: format ("png", "jpeg" or "jpg", "bmp", any
// case) when given, which standard output ("-") needs and a named file's extension
// must agree with; else the extension. Throws CommandError unless this build
// writes it.
std::string OutputFormat(const std::string& path, const std::string& format = "");
// Throws CommandError unless path ends in an extension this build can write.
void CheckOutputName(const std::string& path, const std::string& format = "");
// In OutputFormat(out's path, options.format); the caller commits out.
void WriteImageFile(OutputFile& out, PixelSource& source, const WriteOptions& options = {},
                    const Progress& progress = {});

// A picture written as its rows come, top-down, in the same row format: PNG and
// JPEG. Row is called once for each row, then Finish; the caller commits the file.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void Row(const uint8_t* bgra) = 0;
  virtual void Finish() = 0;
};
// A writer for a width x height picture (alpha: with its alpha) in
// OutputFormat(out's path, options.format); null for BMP, whose rows are stored
// bottom-up and so are written from a whole picture only.
std::unique_ptr<RowWriter> StartRowWriter(OutputFile& out, int32_t width, int32_t height,
                                          bool alpha, const WriteOptions& options = {},
                                          const Progress& progress = {});

bool PngSupported();
bool JpegSupported();

// A whole picture in memory, for tests and tools.
struct Image : PixelSink, PixelSource {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgra;
  bool hasAlpha = false;  // the file carried transparency

  uint8_t* Pixel(int32_t x, int32_t y) { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }

  void Start(int32_t w, int32_t h) override;
  uint8_t* Row(int32_t y) override { return Pixel(0, y); }
  const uint8_t* SourceRow(int32_t y) override { return Pixel(0, y); }
  void Finish(bool alpha) override { hasAlpha = alpha; }
  int32_t Width() const override { return width; }
  int32_t Height() const override { return height; }
  bool HasAlpha() const override { return hasAlpha; }
};

Image ReadImage(const std::string& path);
void WriteImage(const std::string& path, const Image& image, const WriteOptions& options = {});

}  // namespace plughost
