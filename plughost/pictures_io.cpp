#include "plughost/pictures_io.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "host/calls.h"
#include "host/pictures.h"
#include "plughost/file_platform.h"
#include "plughost/files.h"

namespace plughost {
namespace {

host::Owned NewPixels(int32_t width, int32_t height, const std::string& what) {
  host::Owned picture{host::NewUnfilledPicture(width, height, 32)};
  if (!picture || host::ViewPicture(picture.get()).firstStoredRow == nullptr)
    throw CommandError("cannot create " + what + " of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels: not enough memory");
  return picture;
}

// The fourth bytes of a 32-bit picture as its mask (mask byte = 255 - alpha, in
// blue, green and red), left 0.
void MoveAlphaToMask(const host::PictureView& view, const host::PictureView& mask) {
  for (int32_t y = 0; y < view.height; ++y) {
    uint8_t* p = view.RowAt(y);
    uint8_t* m = mask.RowAt(y);
    for (int32_t x = 0; x < view.width; ++x, p += 4, m += 4) {
      m[0] = m[1] = m[2] = static_cast<uint8_t>(255 - p[3]);
      m[3] = 0;
      p[3] = 0;
    }
  }
}

// Rows go straight into the picture's own pixels: 32-bit pixels are blue, green,
// red and a fourth byte, which holds alpha until Finish moves it to the mask
// (leaving 0). The pictures are not filled white first: the reader writes every
// byte.
class PictureSink : public PixelSink {
 public:
  void Start(int32_t width, int32_t height) override {
    picture_ = NewPixels(width, height, "a picture");
    view_ = host::ViewPicture(picture_.get());
    PrefaultAhead();
  }
  uint8_t* Row(int32_t y) override { return view_.RowAt(y); }
  // Without alpha the fourth bytes stay as the reader left them: no effect reads
  // them into a colour, and the writers ignore them.
  void Finish(bool alpha) override {
    prefault_.Wait();
    if (!alpha) return;
    host::Owned mask = NewPixels(view_.width, view_.height, "a mask");
    MoveAlphaToMask(view_, host::ViewPicture(mask.get()));
    host::entries::PictureMaskSetter(picture_.get(), mask.get());
  }
  host::Ref Release() { return picture_.release(); }

 private:
  // A big picture's memory gets its pages ahead of the reader, in the order the
  // rows arrive (4 MiB at a time), so that the reader does not wait for them.
  void PrefaultAhead() {
    constexpr int64_t kChunkBytes = int64_t{4} << 20;
    const int64_t rowBytes = view_.rowBytes;
    if (rowBytes * view_.height < 2 * kChunkBytes) return;
    const int32_t chunkRows = static_cast<int32_t>(std::max<int64_t>(1, kChunkBytes / rowBytes));
    std::vector<platform::Prefaulter::Range> ranges;
    for (int32_t y = 0; y < view_.height; y += chunkRows) {
      const int32_t rows = std::min(chunkRows, view_.height - y);
      uint8_t* first = view_.RowAt(y);
      uint8_t* last = view_.RowAt(y + rows - 1);
      ranges.emplace_back(std::min(first, last), static_cast<size_t>(rows) * rowBytes);
    }
    prefault_.Start(std::move(ranges));
  }

  host::Owned picture_;
  host::PictureView view_;
  platform::Prefaulter prefault_;  // stopped before the picture goes
};

// A picture's rows as blue, green, red, alpha, one row at a time.
class PictureSource : public PixelSource {
 public:
  explicit PictureSource(host::Ref picture) : view_(host::ViewPicture(picture)) {
    if (view_.firstStoredRow == nullptr || (view_.depth != 24 && view_.depth != 32))
      throw CommandError("the result is not a 24- or 32-bit picture");
    if (const host::Ref mask = host::PeekPictureMask(picture)) {
      const host::PictureView m = host::ViewPicture(mask);
      if (m.firstStoredRow != nullptr && m.width == view_.width && m.height == view_.height &&
          m.depth >= 24)
        mask_ = m;
    }
    row_.resize(static_cast<size_t>(view_.width) * 4);
  }
  int32_t Width() const override { return view_.width; }
  int32_t Height() const override { return view_.height; }
  bool HasAlpha() const override { return mask_.firstStoredRow != nullptr; }
  const uint8_t* SourceRow(int32_t y) override {
    const uint8_t* s = view_.RowAt(y);
    uint8_t* d = row_.data();
    if (view_.depth == 32) {
      // Word by word, which the compiler turns into vector code; byte 3 is the
      // word's top byte on every target.
      static_assert(std::endian::native == std::endian::little);
      for (int32_t x = 0; x < view_.width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, s + 4 * x, 4);
        pixel |= 0xFF000000u;
        std::memcpy(d + 4 * x, &pixel, 4);
      }
    } else {
      for (int32_t x = 0; x < view_.width; ++x, s += 3, d += 4)
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    }
    if (HasAlpha()) {
      const uint8_t* m = mask_.RowAt(y);
      const int maskStep = mask_.depth / 8;
      // The mask's green byte, as grey masks hold the same value in each.
      for (int32_t x = 0; x < view_.width; ++x, m += maskStep)
        row_[static_cast<size_t>(x) * 4 + 3] = static_cast<uint8_t>(255 - m[1]);
    }
    return row_.data();
  }

 private:
  host::PictureView view_;
  host::PictureView mask_;
  std::vector<uint8_t> row_;
};

// A PictureSink, or, where the reader promises rows in order and the handler
// wants them, one band picture (and mask) reused from band to band.
class BandSink : public PixelSink {
 public:
  BandSink(BandHandler& handler, int64_t bandBytes) : handler_(handler), bandBytes_(bandBytes) {}
  void RowsInOrder(bool alpha) override {
    inOrder_ = true;
    alpha_ = alpha;
  }
  void Start(int32_t width, int32_t height) override {
    banded_ = inOrder_ && handler_.WantBands(width, height, alpha_);
    if (!banded_) return whole_.Start(width, height);
    height_ = height;
    const int64_t rows = bandBytes_ / (int64_t{width} * 4);
    NewBand(width, static_cast<int32_t>(std::clamp<int64_t>(rows, 1, height)));
  }
  uint8_t* Row(int32_t y) override {
    if (!banded_) return whole_.Row(y);
    if (y == first_ + view_.height) {
      Pass();
      first_ = y;
      if (height_ - y < view_.height) NewBand(view_.width, height_ - y);
    }
    if (y < first_ || y >= first_ + view_.height)
      throw CommandError("internal error: the reader asked for a row out of order");
    return view_.RowAt(y - first_);
  }
  void Finish(bool alpha) override {
    if (!banded_) return whole_.Finish(alpha);
    if (alpha != alpha_) throw CommandError("internal error: the reader changed its alpha");
    Pass();
  }

  bool Banded() const { return banded_; }
  host::Ref ReleaseWhole() { return whole_.Release(); }
  void RethrowFailure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void NewBand(int32_t width, int32_t rows) {
    band_.reset();  // the earlier band goes first
    mask_.reset();
    band_ = NewPixels(width, rows, "a band");
    view_ = host::ViewPicture(band_.get());
    if (alpha_) mask_ = NewPixels(width, rows, "a mask");
  }
  // The band read so far to the handler, unless it failed before.
  void Pass() {
    if (failure_) return;
    try {
      if (alpha_) {
        MoveAlphaToMask(view_, host::ViewPicture(mask_.get()));
        host::entries::PictureMaskSetter(band_.get(), mask_.get());
      }
      handler_.Band(band_.get(), first_);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  BandHandler& handler_;
  const int64_t bandBytes_;
  PictureSink whole_;
  bool inOrder_ = false, alpha_ = false, banded_ = false;
  int32_t height_ = 0, first_ = 0;
  host::Owned band_, mask_;
  host::PictureView view_;
  std::exception_ptr failure_;
};

}  // namespace

host::Ref ReadPictureInBands(const std::string& path, BandHandler& handler, int64_t bandBytes,
                             const Progress& progress, ImageMetadata* metadata) {
  BandSink sink(handler, bandBytes);
  ReadImageFile(path, sink, progress, metadata);
  if (!sink.Banded()) return sink.ReleaseWhole();
  sink.RethrowFailure();
  handler.End();
  return nullptr;
}

void WritePictureRows(RowWriter& writer, host::Ref picture) {
  PictureSource source(picture);
  for (int32_t y = 0; y < source.Height(); ++y) writer.Row(source.SourceRow(y));
}

host::Ref ReadPicture(const std::string& path, const Progress& progress, ImageMetadata* metadata) {
  PictureSink sink;
  ReadImageFile(path, sink, progress, metadata);
  return sink.Release();
}

void WritePicture(OutputFile& out, host::Ref picture, const WriteOptions& options,
                  const Progress& progress) {
  PictureSource source(picture);
  WriteOptions chosen = options;
  for (int32_t y = 0; chosen.grey && y < source.Height(); ++y) {
    const uint8_t* p = source.SourceRow(y);
    for (int32_t x = 0; x < source.Width() && chosen.grey; ++x, p += 4)
      chosen.grey = p[0] == p[1] && p[1] == p[2];
  }
  WriteImageFile(out, source, chosen, progress);
}

std::pair<int32_t, int32_t> PictureSize(host::Ref picture) {
  const host::PictureView view = host::ViewPicture(picture);
  return {view.width, view.height};
}

void InvertGrey(host::Ref picture) {
  const host::PictureView view = host::ViewPicture(picture);
  if (view.firstStoredRow == nullptr || (view.depth != 24 && view.depth != 32)) return;
  const int step = view.depth / 8;
  for (int32_t y = 0; y < view.height; ++y) {
    uint8_t* p = view.RowAt(y);
    for (int32_t x = 0; x < view.width; ++x, p += step)
      p[0] = static_cast<uint8_t>(255 - p[0]), p[1] = static_cast<uint8_t>(255 - p[1]),
      p[2] = static_cast<uint8_t>(255 - p[2]);
  }
}

}  // namespace plughost
