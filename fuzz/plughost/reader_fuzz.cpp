// libFuzzer target for one picture reader (READER_BMP, READER_PNG or READER_JPEG).
// Each input is read three ways: as a file of known size, as a pipe (no size,
// no seeking, arriving in pieces) and through another decoder. The reader must
// keep to the sink's contract (Start once, rows in range, every row asked for,
// Finish once), give the same outcome and picture both ways (different canary
// bytes, so an unwritten byte shows), and, where it gives a picture, give the
// other decoder's picture byte for byte: libpng's simplified API for PNG,
// TurboJPEG (or libjpeg set up apart) for JPEG, a plain decode for BMP. Where
// only TurboJPEG takes an input, plughost's refusal must be one of its limits.
#include <cstdint>
#include <cstring>

#include "fuzz/plughost/references.h"

namespace {

#if defined(READER_PNG)
constexpr uint8_t kMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
fuzz::Decoded Reference(const uint8_t* data, size_t size) {
  return fuzz::PngReference(data, size);
}
#elif defined(READER_JPEG)
constexpr uint8_t kMagic[] = {0xFF, 0xD8, 0xFF};
fuzz::Decoded Reference(const uint8_t* data, size_t size) {
  return fuzz::JpegReference(data, size);
}
#else
constexpr uint8_t kMagic[] = {'B', 'M'};
fuzz::Decoded Reference(const uint8_t* data, size_t size) {
  return fuzz::BmpReference(data, size);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) return 0;
  fuzz::Counted().inputs++;
  // The pipe hands out pieces of a size taken from the input's last byte.
  const size_t piece = 1 + data[size - 1] % 64 * 67;
  const fuzz::Decoded file = fuzz::ReadThroughPlughost(data, size, false, 0x5A);
  const fuzz::Decoded pipe = fuzz::ReadThroughPlughost(data, size, true, 0xA5, piece);
  fuzz::CheckSameDecode(file, pipe);
#if defined(READER_BMP)
  if (!file.ok) return 0;
  fuzz::Counted().decoded++;
  fuzz::CheckSamePixels(file, Reference(data, size), "plain BMP decode");
#else
  const fuzz::Decoded reference = Reference(data, size);
  if (file.ok) {
    fuzz::Counted().decoded++;
    FUZZ_CHECK(reference.ok, "plughost decoded a picture the other decoder refused: %s",
               reference.error.c_str());
    fuzz::CheckSamePixels(file, reference, "the other decoder");
  } else if (reference.ok) {
#if defined(READER_JPEG)
    // TurboJPEG, told to stop at a warning, is as strict as plughost.
    FUZZ_CHECK(fuzz::OwnLimit(file.error), "the other decoder took a file plughost refused: %s",
               file.error.c_str());
#endif
    // libpng's simplified API reads nothing after the image data, where plughost
    // reads to IEND and refuses a damaged chunk there too.
    fuzz::Counted().referenceOnly++;
  }
#endif
  return 0;
}
