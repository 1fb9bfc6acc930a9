// "RawBitmap" driven through our host: every constructor with sizes, channel
// counts, row distances and formats in and out of range (sizes whose byte count
// leaves 32 bits too), blocks wrapped in every layout, pixels read and assigned
// inside and outside the bitmap, rectangles filled anywhere, and the program
// writing into the block itself. A shadow copy of the block is the reference:
// after every call the block must equal it byte for byte, and a valid bitmap's
// block must hold its rows. Books after every input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Input;
using host::Ref;

constexpr const char* kNew2 = "Constructor(width as Integer,height as Integer)";
constexpr const char* kNew3 = "Constructor(width as Integer,height as Integer,channels as Integer)";
constexpr const char* kNew4 =
    "Constructor(width as Integer,height as Integer,channels as Integer,rowBytes as Integer)";
constexpr const char* kWrap =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmapFormat)";
constexpr const char* kPixel = "Pixel(x as Integer, y as Integer) as Color";
constexpr const char* kFillRect =
    "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)";

// The thirteen layouts: channels, bytes per pixel, red (grey), green, blue,
// alpha offsets (-1: none).
struct Layout {
  int channels, bytes, red, green, blue, alpha;
};
constexpr Layout kLayouts[13] = {{1, 1, 0, -1, -1, -1}, {2, 2, 0, -1, -1, 1}, {2, 2, 1, -1, -1, 0},
                                 {3, 3, 0, 1, 2, -1},   {3, 3, 2, 1, 0, -1},  {4, 4, 0, 1, 2, 3},
                                 {4, 4, 1, 2, 3, 0},    {4, 4, 2, 1, 0, 3},   {4, 4, 3, 2, 1, 0},
                                 {3, 4, 0, 1, 2, -1},   {3, 4, 1, 2, 3, -1},  {3, 4, 2, 1, 0, -1},
                                 {3, 4, 3, 2, 1, -1}};

struct Bitmap {
  host::Owned ref;
  bool valid = false;
  int32_t width = 0, height = 0, rowBytes = 0, format = 0;
  Layout layout{};
  host::Owned block;
  uint8_t* bytes = nullptr;
  std::vector<uint8_t> shadow;
};

uint32_t Load(const Layout& l, const uint8_t* p) {
  const uint32_t t = l.alpha < 0 ? 0 : 255u - p[l.alpha];
  if (l.channels <= 2) return t << 24 | uint32_t{p[l.red]} * 0x010101u;
  return t << 24 | uint32_t{p[l.red]} << 16 | uint32_t{p[l.green]} << 8 | p[l.blue];
}

void Store(const Layout& l, uint8_t* p, uint32_t colour) {
  p[l.red] = static_cast<uint8_t>(colour >> 16);
  if (l.channels >= 3) {
    p[l.green] = static_cast<uint8_t>(colour >> 8);
    p[l.blue] = static_cast<uint8_t>(colour);
  }
  if (l.alpha >= 0) p[l.alpha] = static_cast<uint8_t>(255 - (colour >> 24));
}

int32_t Dimension(Input& in) {
  static constexpr int32_t kEdges[] = {0,       -1,    INT32_MIN, INT32_MAX,
                                       1 << 20, 65536, 46341,     1 << 16 | 1};
  return in.Byte() % 16 == 0 ? kEdges[in.Byte() % 8] : in.Range(1, 24);
}

void ExpectBlock(const Bitmap& b, const char* after) {
  if (b.bytes == nullptr) return;
  FUZZ_CHECK(std::equal(b.shadow.begin(), b.shadow.end(), b.bytes),
             "the block differs from its shadow after %s", after);
}

// The bitmap as its constructor should leave it; the block as it must be.
void Construct(Input& in, Bitmap& b) {
  b.ref = host::Owned{host::New("RawBitmap")};
  const int form = in.Byte() % 4;
  const int32_t w = Dimension(in), hgt = Dimension(in);
  if (form < 3) {
    const int32_t channels = form == 0 ? 4 : in.Byte() % 8 == 0 ? in.Range(-1, 6) : in.Range(1, 4);
    const int64_t minimum = int64_t{w} * channels;
    const int32_t rowBytes =
        form == 2 && in.Bool()
            ? static_cast<int32_t>(static_cast<uint32_t>(minimum) + in.Range(-1, 5))
        : form == 2 ? in.Integer(0, 100)
                    : static_cast<int32_t>(minimum);
    // Blocks between 16 MB and 2 GB are valid but too slow to make here.
    const int64_t need = int64_t{hgt} * rowBytes;
    if (w >= 1 && rowBytes >= minimum && need > 1 << 24 && need <= INT32_MAX) return;
    if (form == 0) host::Call(b.ref.get(), kNew2, w, hgt);
    if (form == 1) host::Call(b.ref.get(), kNew3, w, hgt, channels);
    if (form == 2) host::Call(b.ref.get(), kNew4, w, hgt, channels, rowBytes);
    // Sizes whose rows do not fit the Integer the caller computed, or that no
    // block can hold, are the implementer's to refuse; everything else is valid.
    const bool fits = form == 2 || minimum <= INT32_MAX;
    const bool wanted =
        w >= 1 && hgt >= 1 && channels >= 1 && channels <= 4 && fits && rowBytes >= minimum;
    b.valid = host::Get<bool>(b.ref.get(), "IsValid");
    FUZZ_CHECK(b.valid == wanted || (wanted && need > 1 << 24),
               "form %d %dx%d channels %d rowBytes %d: IsValid %d", form, w, hgt, channels,
               rowBytes, b.valid);
    static constexpr int kFormatOf[] = {0, 0, 1, 3, 5};
    if (b.valid) {
      b.format = kFormatOf[channels];
      b.width = w;
      b.height = hgt;
      b.rowBytes = rowBytes;
    }
  } else {
    const int32_t format = in.Byte() % 8 == 0 ? in.Integer(-1, 14) : in.Range(0, 12);
    int32_t rowBytes = in.Bool() ? 0 : in.Integer(0, 100);
    const bool withBlock = in.Byte() % 4 != 0;
    const bool known = format >= 0 && format <= 12;
    const Layout l = known ? kLayouts[format] : Layout{};
    const int64_t minimum = int64_t{w} * l.bytes;
    if (rowBytes == 0 && minimum <= INT32_MAX) rowBytes = static_cast<int32_t>(minimum);
    const bool wanted = known && w >= 1 && hgt >= 1 && rowBytes >= minimum;
    // A wrapped block must hold the rows: the caller's duty, so the fuzzer
    // wraps only blocks that do, and no block for sizes it cannot make.
    const int64_t need = int64_t{hgt} * rowBytes;
    if (!withBlock && wanted && need > 1 << 24 && need <= INT32_MAX) return;  // too slow to make
    host::Owned block;
    if (withBlock && (!wanted || need <= 1 << 16)) {
      const int32_t extra = in.Range(0, 16);
      const int32_t size = wanted ? static_cast<int32_t>(need) + extra : extra;
      block = host::Owned{host::New("MemoryBlock", "Constructor(bytes as Integer)", size)};
      auto* p = static_cast<uint8_t*>(host::Call<void*>(block.get(), "Operator_Convert() As Ptr"));
      for (int32_t i = 0; i < size; ++i) p[i] = in.Byte();
    } else if (withBlock) {
      return;
    }
    host::Call(b.ref.get(), kWrap, block.get(), w, hgt, rowBytes, format);
    b.valid = host::Get<bool>(b.ref.get(), "IsValid");
    const bool small = need <= 1 << 20;
    FUZZ_CHECK(b.valid == wanted || (wanted && !block && !small),
               "wrap %dx%d rowBytes %d format %d: IsValid %d", w, hgt, rowBytes, format, b.valid);
    if (known) {
      FUZZ_CHECK(host::Get<int32_t>(b.ref.get(), "ImageFormat") == format &&
                     host::Get<int32_t>(b.ref.get(), "Channels") == l.channels &&
                     host::Get<int32_t>(b.ref.get(), "PixelBytes") == l.bytes,
                 "wrap: layout fields of format %d", format);
    }
    if (b.valid) {
      b.format = format;
      b.width = w;
      b.height = hgt;
      b.rowBytes = rowBytes;
      host::Owned held{host::Get<Ref>(b.ref.get(), "MemoryBlock")};
      if (block) FUZZ_CHECK(held.get() == block.get(), "wrap: not the given block");
    }
  }
  FUZZ_CHECK(host::Get<int32_t>(b.ref.get(), "HorizontalResolution") == 72 &&
                 host::Get<int32_t>(b.ref.get(), "VerticalResolution") == 72,
             "resolutions");
  if (!b.valid) {
    host::Owned held{host::Get<Ref>(b.ref.get(), "MemoryBlock")};
    FUZZ_CHECK(!held, "an invalid bitmap with a block");
    return;
  }
  b.layout = kLayouts[b.format];
  FUZZ_CHECK(host::Get<int32_t>(b.ref.get(), "Width") == b.width &&
                 host::Get<int32_t>(b.ref.get(), "Height") == b.height &&
                 host::Get<int32_t>(b.ref.get(), "RowBytes") == b.rowBytes &&
                 host::Get<int32_t>(b.ref.get(), "ImageFormat") == b.format,
             "valid bitmap's fields");
  b.block = host::Owned{host::Get<Ref>(b.ref.get(), "MemoryBlock")};
  FUZZ_CHECK(b.block, "a valid bitmap without a block");
  const int32_t size = host::Get<int32_t>(b.block.get(), "Size");
  FUZZ_CHECK(size >= 0 && int64_t{size} >= int64_t{b.height} * b.rowBytes,
             "a %dx%d bitmap of %d-byte rows over a block of %d bytes", b.width, b.height,
             b.rowBytes, size);
  // Blocks beyond a megabyte are checked for their size only.
  if (size > 1 << 20) return;
  b.bytes = static_cast<uint8_t*>(host::Call<void*>(b.block.get(), "Operator_Convert() As Ptr"));
  b.shadow.assign(b.bytes, b.bytes + size);
}

uint32_t Colour(Input& in) {
  switch (in.Byte() % 4) {
    case 0:
      return 0;
    case 1:
      return 0xFFFFFFFFu;
    default:
      return in.U32();
  }
}

void Step(Input& in, Bitmap& b) {
  const Layout& l = b.layout;
  const bool outside = in.Byte() % 8 == 0;
  const int32_t x = outside ? in.Integer(-3, b.width + 3) : in.Range(0, std::max(b.width - 1, 0));
  const int32_t y = outside ? in.Integer(-3, b.height + 3) : in.Range(0, std::max(b.height - 1, 0));
  const bool inside = b.valid && x >= 0 && y >= 0 && x < b.width && y < b.height;
  uint8_t* pixel = inside ? &b.shadow[static_cast<size_t>(y) * b.rowBytes + x * l.bytes] : nullptr;
  switch (in.Byte() % 4) {
    case 0: {
      const uint32_t got = host::Call<uint32_t>(b.ref.get(), kPixel, x, y);
      if (inside)
        FUZZ_CHECK(got == Load(l, pixel), "Pixel(%d, %d) of format %d: %08x, expected %08x", x, y,
                   b.format, got, Load(l, pixel));
      ExpectBlock(b, "a Pixel read");
      break;
    }
    case 1: {
      const uint32_t colour = Colour(in);
      host::Assign(b.ref.get(), kPixel, colour, x, y);
      if (inside) Store(l, pixel, colour);
      ExpectBlock(b, "a Pixel assignment");
      break;
    }
    case 2: {
      const int32_t fx = in.Integer(-4, 28), fy = in.Integer(-4, 28);
      const int32_t fw = in.Integer(-2, 28), fh = in.Integer(-2, 28);
      const uint32_t colour = Colour(in);
      host::Call(b.ref.get(), kFillRect, fx, fy, fw, fh, colour);
      if (b.valid) {
        const int64_t left = std::max(fx, 0), top = std::max(fy, 0);
        const int64_t right = std::min<int64_t>(int64_t{fx} + fw, b.width - 1);
        const int64_t bottom = std::min<int64_t>(int64_t{fy} + fh, b.height - 1);
        for (int64_t r = top; r <= bottom; ++r)
          for (int64_t c = left; c <= right; ++c)
            Store(l, &b.shadow[static_cast<size_t>(r) * b.rowBytes + c * l.bytes], colour);
      }
      ExpectBlock(b, "FillRect");
      break;
    }
    default:
      // The program writes into the block itself.
      if (!b.shadow.empty()) {
        const size_t at = in.U32() % b.shadow.size();
        b.shadow[at] = b.bytes[at] = in.Byte();
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"pixelgrid"});
  Input in(data, size);
  {
    Bitmap b;
    Construct(in, b);
    if (b.ref && (!b.valid || b.bytes != nullptr))
      for (int calls = 0; calls < 32 && !in.Done(); ++calls, ++fuzz::CallCount()) Step(in, b);
  }
  fuzz::CheckBooks(h);
  return 0;
}
