// What the plughost fuzz targets share: a sink that checks how a reader uses it
// and keeps every row apart (ASan sees a write past a row's end), a stream that
// behaves as a pipe (no seeking, no size), decodes of the same bytes through
// other decoders (libpng's simplified API, TurboJPEG or libjpeg set up apart,
// and a plain BMP decode), and counts of the checks made, printed at exit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plughost/files.h"
#include "plughost/formats.h"

namespace fuzz {

// Pictures above this are refused by every decode of a fuzz input (the readers'
// own limit, lowered), so that a valid file of a few bytes cannot make an input
// cost a gigabyte.
inline constexpr int64_t kFuzzMaxPixels = int64_t{1} << 20;

struct Counts {
  uint64_t inputs = 0;
  uint64_t decoded = 0;        // inputs a reader turned into a picture
  uint64_t pixelsChecked = 0;  // pixels compared with another decode
  uint64_t pipeChecked = 0;    // pictures compared with their decode through a pipe
  uint64_t rowsChecked = 0;    // rows seen written
  uint64_t written = 0;        // pictures written and read back
  uint64_t referenceOnly = 0;  // inputs only the other decoder took
};

inline Counts& Counted() {
  static Counts counts;
  static const bool registered = [] {
    std::atexit([] {
      const Counts& c = counts;
      std::fprintf(stderr,
                   "fuzz: %llu inputs, %llu decoded, %llu pictures written and read back, "
                   "%llu rows seen written, %llu pixels compared with another decoder, %llu "
                   "pictures compared with their pipe decode, %llu inputs only the other "
                   "decoder took\n",
                   static_cast<unsigned long long>(c.inputs),
                   static_cast<unsigned long long>(c.decoded),
                   static_cast<unsigned long long>(c.written),
                   static_cast<unsigned long long>(c.rowsChecked),
                   static_cast<unsigned long long>(c.pixelsChecked),
                   static_cast<unsigned long long>(c.pipeChecked),
                   static_cast<unsigned long long>(c.referenceOnly));
    });
    return true;
  }();
  (void)registered;
  return counts;
}

// A decoded picture: blue, green, red, alpha, rows top first.
struct Decoded {
  bool ok = false;
  std::string error;
  int32_t width = 0, height = 0;
  bool alpha = false;
  std::vector<uint8_t> bgra;
};

// Every row its own allocation, filled with a canary byte: a reader that leaves
// a byte unwritten shows when two decodes with different canaries differ.
class CheckingSink : public plughost::PixelSink {
 public:
  explicit CheckingSink(uint8_t canary) : canary_(canary) {}
  // The promise bands rely on: each row asked for once, top-down, and the alpha
  // Finish gets.
  void RowsInOrder(bool alpha) override {
    FUZZ_CHECK(!started_ && !inOrder_, "RowsInOrder after Start, or twice");
    inOrder_ = true;
    promisedAlpha_ = alpha;
  }
  void Start(int32_t width, int32_t height) override {
    FUZZ_CHECK(!started_, "Start called twice");
    FUZZ_CHECK(width >= 1 && height >= 1 && int64_t{width} * height <= kFuzzMaxPixels,
               "Start(%d, %d) beyond the limit the reader was given", width, height);
    started_ = true;
    width_ = width;
    rows_.assign(static_cast<size_t>(height),
                 std::vector<uint8_t>(static_cast<size_t>(width) * 4, canary_));
    asked_.assign(static_cast<size_t>(height), false);
  }
  uint8_t* Row(int32_t y) override {
    FUZZ_CHECK(started_ && !finished_, "Row(%d) outside Start ... Finish", y);
    FUZZ_CHECK(y >= 0 && static_cast<size_t>(y) < rows_.size(), "Row(%d) of %zu rows", y,
               rows_.size());
    FUZZ_CHECK(!inOrder_ || y == next_, "Row(%d) after a promise of rows in order (next %d)", y,
               next_);
    next_ = y + 1;
    asked_[static_cast<size_t>(y)] = true;
    return rows_[static_cast<size_t>(y)].data();
  }
  void Finish(bool alpha) override {
    FUZZ_CHECK(started_ && !finished_, "Finish without Start, or twice");
    finished_ = true;
    alpha_ = alpha;
    FUZZ_CHECK(!inOrder_ || alpha == promisedAlpha_, "Finish(%d) after a promise of alpha %d",
               alpha, promisedAlpha_);
    for (size_t y = 0; y < asked_.size(); ++y)
      FUZZ_CHECK(asked_[y], "row %zu of %zu never asked for", y, asked_.size());
    Counted().rowsChecked += asked_.size();
  }
  // The picture, once Finish was called.
  Decoded Result() const {
    Decoded d;
    FUZZ_CHECK(finished_, "the reader returned without Finish");
    d.ok = true;
    d.width = width_;
    d.height = static_cast<int32_t>(rows_.size());
    d.alpha = alpha_;
    for (const auto& row : rows_) d.bgra.insert(d.bgra.end(), row.begin(), row.end());
    return d;
  }

 private:
  uint8_t canary_;
  bool started_ = false, finished_ = false, alpha_ = false;
  bool inOrder_ = false, promisedAlpha_ = false;
  int32_t width_ = 0, next_ = 0;
  std::vector<std::vector<uint8_t>> rows_;
  std::vector<bool> asked_;
};

// A read-only stream over bytes that cannot seek and hands out at most `piece`
// bytes a read, as a pipe does.
class PipeStream {
 public:
  PipeStream(const uint8_t* data, size_t size, size_t piece)
      : data_(data), size_(size), piece_(piece == 0 ? 1 : piece) {
    cookie_io_functions_t io = {};
    io.read = [](void* self, char* buffer, size_t n) -> ssize_t {
      auto* p = static_cast<PipeStream*>(self);
      n = std::min({n, p->piece_, p->size_ - p->at_});
      std::memcpy(buffer, p->data_ + p->at_, n);
      p->at_ += n;
      return static_cast<ssize_t>(n);
    };
    file_ = fopencookie(this, "rb", io);
    FUZZ_CHECK(file_ != nullptr, "fopencookie failed");
  }
  ~PipeStream() { std::fclose(file_); }
  std::FILE* File() const { return file_; }

 private:
  const uint8_t* data_;
  size_t size_, piece_, at_ = 0;
  std::FILE* file_ = nullptr;
};

// One decode through ReadImageStream: of a file of known size (fmemopen) or,
// with pipe set, of a pipe-like stream.
inline Decoded ReadThroughPlughost(const uint8_t* data, size_t size, bool pipe, uint8_t canary,
                                   size_t piece = 4096) {
  CheckingSink sink(canary);
  Decoded d;
  // The metadata is read too, so that its bounded readers are fuzzed with the pixels'.
  plughost::ImageMetadata metadata;
  try {
    if (pipe) {
      PipeStream stream(data, size, piece);
      plughost::ReadImageStream(stream.File(), -1, "input", sink, {}, kFuzzMaxPixels, &metadata);
    } else {
      std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
      FUZZ_CHECK(file != nullptr, "fmemopen failed");
      try {
        plughost::ReadImageStream(file, static_cast<int64_t>(size), "input", sink, {},
                                  kFuzzMaxPixels, &metadata);
      } catch (...) {
        std::fclose(file);
        throw;
      }
      std::fclose(file);
    }
  } catch (const plughost::CommandError& e) {
    d.error = e.what();
    return d;
  }
  return sink.Result();
}

// The two decodes agree: the same outcome, and on success the same picture (the
// canaries differ, so an unwritten byte shows).
inline void CheckSameDecode(const Decoded& file, const Decoded& pipe) {
  FUZZ_CHECK(file.ok == pipe.ok, "by size: %s; through a pipe: %s",
             file.ok ? "a picture" : file.error.c_str(),
             pipe.ok ? "a picture" : pipe.error.c_str());
  if (!file.ok) return;
  FUZZ_CHECK(file.width == pipe.width && file.height == pipe.height && file.alpha == pipe.alpha,
             "pipe decode differs in size or alpha");
  for (size_t i = 0; i < file.bgra.size(); ++i)
    FUZZ_CHECK(file.bgra[i] == pipe.bgra[i],
               "pixel byte %zu: %d by size, %d through a pipe (a byte left unwritten?)", i,
               file.bgra[i], pipe.bgra[i]);
  Counted().pipeChecked++;
}

// Ours against another decoder's picture, byte for byte.
inline void CheckSamePixels(const Decoded& ours, const Decoded& reference, const char* what) {
  FUZZ_CHECK(ours.width == reference.width && ours.height == reference.height,
             "%s: %dx%d, ours %dx%d", what, reference.width, reference.height, ours.width,
             ours.height);
  FUZZ_CHECK(ours.alpha == reference.alpha, "%s: alpha %d, ours %d", what, reference.alpha,
             ours.alpha);
  for (size_t i = 0; i < ours.bgra.size(); ++i)
    FUZZ_CHECK(ours.bgra[i] == reference.bgra[i], "%s: pixel %zu byte %zu: %d, ours %d", what,
               i / 4, i % 4, reference.bgra[i], ours.bgra[i]);
  Counted().pixelsChecked += ours.bgra.size() / 4;
}

// True when a reader's error is one of plughost's own limits, which another
// decoder need not share.
inline bool OwnLimit(const std::string& error) {
  for (const char* limit : {"outside what plughost handles", "more than plughost allows",
                            "scans are not supported", "CMYK JPEG files are not supported"})
    if (error.find(limit) != std::string::npos) return true;
  return false;
}

}  // namespace fuzz
