// libFuzzer target for one picture reader (READER_BMP, READER_PNG or READER_JPEG):
// any input either gives a picture within the limit or a CommandError, and never
// reads or writes outside its buffers (ASan, UBSan).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "plughost/files.h"
#include "plughost/formats.h"

namespace {

// Rows of exactly the picture's width, so that a write past a row's end shows;
// one row buffer serves every row, so huge declared sizes cost no memory.
class RowSink : public plughost::PixelSink {
 public:
  void Start(int32_t width, int32_t height) override {
    row_.assign(static_cast<size_t>(width) * 4, 0);
    height_ = height;
  }
  uint8_t* Row(int32_t y) override {
    if (y < 0 || y >= height_) __builtin_trap();
    return row_.data();
  }
  void Finish(bool) override {}

 private:
  std::vector<uint8_t> row_;
  int32_t height_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  RowSink sink;
  try {
#if defined(READER_BMP)
    plughost::ReadBmp(file, static_cast<int64_t>(size), "input", sink, {});
#elif defined(READER_PNG)
    plughost::ReadPng(file, static_cast<int64_t>(size), "input", sink, {});
#else
    plughost::ReadJpeg(file, static_cast<int64_t>(size), "input", sink, {});
#endif
  } catch (const plughost::CommandError&) {
  }
  std::fclose(file);
  return 0;
}
