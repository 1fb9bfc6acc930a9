/*
 * Routes pictures between files and memory, choosing the format code for each direction. Reading
 * goes by content: ReadImageStream takes the first bytes, matches a signature and passes those
 * bytes on in a ReadSource, with a GrowingSink before the caller's sink when the size is unknown.
 * Writing goes by name: OutputFormat settles the format from the path and the option, and
 * StartRowWriter makes the writer, or returns null for BMP, which WriteImageFile then hands to
 * WriteBmp. PNG and JPEG depend on build macros, so a format not built in ends in an error.
 */
#include "plughost/image_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "plughost/files.h"
#include "plughost/formats.h"

namespace plughost {
namespace {

std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("/\\");
  // A point before the last slash belongs to a directory: "a.b/file" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// For a stream of unknown size: each row gets memory of its own when the reader
// first asks for it, and the sink gets the picture, row by row, only once the
// reader has finished. A stream that stops early so costs the rows it delivered,
// not the picture its header declared; a complete one costs one copy of the rows.
class GrowingSink : public PixelSink {
 public:
  // Holds a reference, so the wrapped sink must outlive this one.
  explicit GrowingSink(PixelSink& sink) : sink_(sink) {}
  void Start(int32_t width, int32_t height) override {
    width_ = width;
    // Allocates only empty pointers, one a row; pixel memory waits for Row.
    rows_.resize(static_cast<size_t>(height));
  }
  uint8_t* Row(int32_t y) override {
    std::unique_ptr<uint8_t[]>& row = rows_[static_cast<size_t>(y)];
    // A row asked for again keeps its memory and contents, which interlaced passes rely on. New
    // memory is left unset, as PixelSink allows.
    if (row == nullptr) row.reset(new uint8_t[static_cast<size_t>(width_) * 4]);
    return row.get();
  }
  void Finish(bool alpha) override {
    const int32_t height = static_cast<int32_t>(rows_.size());
    // The wrapped sink first hears of the picture here, so a reader that throws earlier leaves it
    // untouched.
    sink_.Start(width_, height);
    for (int32_t y = 0; y < height; ++y) {
      std::unique_ptr<uint8_t[]>& row = rows_[static_cast<size_t>(y)];
      if (row == nullptr) throw CommandError("internal error: the reader left a row unread");
      std::memcpy(sink_.Row(y), row.get(), static_cast<size_t>(width_) * 4);
      // Freed as soon as it is copied, so the held rows shrink while the sink fills.
      row.reset();
    }
    sink_.Finish(alpha);
  }

 private:
  PixelSink& sink_;
  int32_t width_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> rows_;
};

}  // namespace

void CheckPictureSize(int64_t width, int64_t height, const std::string& what, int64_t maxPixels) {
  // A caller can lower the limit but not raise it above kMaxPixels.
  maxPixels = std::min(maxPixels, kMaxPixels);
  // The sides are tested before the product, so width * height cannot overflow. Both limits count:
  // 32767 x 8192 is 268427264 pixels and passes, while 32767 x 8193 is 268460031 and exceeds 2^28.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      width * height > maxPixels)
    throw CommandError(what + ": a picture of " + std::to_string(width) + " x " +
                       std::to_string(height) +
                       " pixels is outside what plughost handles (1 to 32767 pixels a side, "
                       "at most " +
                       std::to_string(maxPixels) + " pixels)");
}

bool PngSupported() {
#if defined(PLUGHOST_HAVE_PNG)
  return true;
#else
  return false;
#endif
}

bool JpegSupported() {
#if defined(PLUGHOST_HAVE_JPEG)
  return true;
#else
  return false;
#endif
}

void ReadImageStream(std::FILE* file, int64_t size, const std::string& name, PixelSink& sink,
                     const Progress& progress, int64_t maxPixels, ImageMetadata* metadata) {
  ReadSource source;
  source.metadata = metadata;
  source.file = file;
  source.size = size;
  source.name = name;
  source.maxPixels = maxPixels;
  // These bytes are gone from the stream, which may be a pipe, so the reader must take them from
  // head. A short read is no error by itself; the signature tests below check got before they
  // trust a byte.
  source.headBytes = std::fread(source.head, 1, sizeof source.head, file);
  if (source.headBytes < sizeof source.head && std::ferror(file))
    throw CommandError("cannot read " + name + ": " + std::strerror(errno));
  // Lives on this stack frame, which is enough because the reader has finished with its sink when
  // it returns.
  GrowingSink growing(sink);
  PixelSink& target = size < 0 ? growing : sink;
  const size_t got = source.headBytes;
  const uint8_t* magic = source.head;
  if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') return ReadBmp(source, target, progress);
  if (got == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
#if defined(PLUGHOST_HAVE_PNG)
    return ReadPng(source, target, progress);
#else
    throw CommandError(name + ": this build reads BMP files only");
#endif
  }
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
#if defined(PLUGHOST_HAVE_JPEG)
    return ReadJpeg(source, target, progress);
#else
    throw CommandError(name + ": this build does not read JPEG files");
#endif
  }
  throw CommandError(name + ": not a PNG, JPEG or BMP file");
}

void ReadImageFile(const std::string& path, PixelSink& sink, const Progress& progress,
                   ImageMetadata* metadata) {
  InputFile input(path);
  // kMaxPixels is the default, spelled out only to reach the metadata parameter after it.
  ReadImageStream(input.Stream(), input.Size(), input.Name(), sink, progress, kMaxPixels, metadata);
}

std::string OutputFormat(const std::string& path, const std::string& format) {
  const auto canonical = [](std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // One name for both spellings lets --format jpeg agree with a path ending in .JPG.
    return name == "jpg" ? std::string("jpeg") : name;
  };
  const std::string chosen = canonical(format);
  if (!format.empty() && chosen != "png" && chosen != "jpeg" && chosen != "bmp")
    throw CommandError("--format must be png, jpeg or bmp, not \"" + format + '"');
  std::string kind = chosen;
  if (path == "-") {
    if (kind.empty())
      throw CommandError(
          "writing a picture to standard output (-) needs --format png, jpeg or bmp");
  } else {
    const std::string ext = canonical(Extension(path));
    // A named file needs a known extension even when format is given; only "-" relies on format
    // alone.
    if (ext != "bmp" && ext != "png" && ext != "jpeg")
      throw CommandError(path + ": the output must end in .png, .jpg, .jpeg or .bmp");
    if (!kind.empty() && kind != ext)
      throw CommandError(path + ": --format " + format + " disagrees with the file's extension");
    kind = ext;
  }
  if (kind == "png" && !PngSupported())
    throw CommandError(path + ": this build writes BMP files only");
  if (kind == "jpeg" && !JpegSupported())
    throw CommandError(path + ": this build does not write JPEG files");
  return kind;
}

void CheckOutputName(const std::string& path, const std::string& format) {
  // Called for its exceptions; the format itself is not needed.
  OutputFormat(path, format);
}

void WriteImageFile(OutputFile& out, PixelSource& source, const WriteOptions& options,
                    const Progress& progress) {
  std::unique_ptr<RowWriter> writer =
      StartRowWriter(out, source.Width(), source.Height(), source.HasAlpha(), options, progress);
  if (writer == nullptr) return WriteBmp(out, source, progress);
  // Each row is used at once, because SourceRow's pointer holds only until the next call.
  for (int32_t y = 0; y < source.Height(); ++y) writer->Row(source.SourceRow(y));
  writer->Finish();
}

std::unique_ptr<RowWriter> StartRowWriter(OutputFile& out, int32_t width, int32_t height,
                                          bool alpha, const WriteOptions& options,
                                          const Progress& progress) {
  const std::string kind = OutputFormat(out.Path(), options.format);
#if defined(PLUGHOST_HAVE_PNG)
  if (kind == "png") return StartPng(out, width, height, alpha, options, progress);
#endif
#if defined(PLUGHOST_HAVE_JPEG)
  if (kind == "jpeg") return StartJpeg(out, width, height, alpha, options, progress);
#endif
  (void)width, (void)height, (void)alpha, (void)options, (void)progress;
  // Reached for "bmp" only: OutputFormat has already thrown for a format this build lacks.
  return nullptr;
}

void Image::Start(int32_t w, int32_t h) {
  width = w;
  height = h;
  // assign replaces any earlier picture, so an Image can be read into again.
  bgra.assign(static_cast<size_t>(w) * h * 4, 0);
}

Image ReadImage(const std::string& path) {
  Image image;
  ReadImageFile(path, image);
  return image;
}

void WriteImage(const std::string& path, const Image& image, const WriteOptions& options) {
  OutputFile out(path);
  // SourceRow is not const in PixelSource, hence the cast; Image's version only returns a pointer
  // into bgra.
  Image& source = const_cast<Image&>(image);  // reading rows changes nothing
  WriteImageFile(out, source, options);
  // An exception while writing skips this, so an unfinished picture is not committed.
  out.Commit();
}

}  // namespace plughost
