#include "pixelgrid/raw_bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pixelgrid {
namespace {

constexpr uint8_t kUntouched = 0x5A;

// A bitmap of one layout over bytes owned by the test, every byte kUntouched.
// Guard bytes before and after the block show writes outside it.
struct TestBitmap {
  static constexpr size_t kGuard = 64;

  TestBitmap(int32_t format, int32_t width, int32_t height, int32_t rowBytes = 0) {
    InitRawBitmap(data);
    const std::optional<BitmapShape> shape = PrepareWrap(data, width, height, rowBytes, format);
    if (!shape) {
      ADD_FAILURE() << "format " << format << " " << width << "x" << height << " rejected";
      return;
    }
    bytes.assign(kGuard + static_cast<size_t>(shape->blockBytes) + kGuard, kUntouched);
    Attach(data, *shape, bytes.data() + kGuard, nullptr);
  }

  // The block's bytes, without the guards.
  std::vector<uint8_t> Block() const { return {bytes.begin() + kGuard, bytes.end() - kGuard}; }
  bool GuardsUntouched() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kUntouched || bytes[bytes.size() - 1 - i] != kUntouched) return false;
    return true;
  }

  RawBitmapData data;
  std::vector<uint8_t> bytes;
};

// The layouts as the format's description gives them: byte positions within a
// pixel, -1 where the layout has no such channel.
struct LayoutCase {
  int32_t format;
  int32_t channels, pixelBytes;
  int red, green, blue, alpha;  // red is the grey byte in grey layouts
};
const LayoutCase kLayoutCases[] = {
    {0, 1, 1, 0, -1, -1, -1}, {1, 2, 2, 0, -1, -1, 1}, {2, 2, 2, 1, -1, -1, 0},
    {3, 3, 3, 0, 1, 2, -1},   {4, 3, 3, 2, 1, 0, -1},  {5, 4, 4, 0, 1, 2, 3},
    {6, 4, 4, 1, 2, 3, 0},    {7, 4, 4, 2, 1, 0, 3},   {8, 4, 4, 3, 2, 1, 0},
    {9, 3, 4, 0, 1, 2, -1},   {10, 3, 4, 1, 2, 3, -1}, {11, 3, 4, 2, 1, 0, -1},
    {12, 3, 4, 3, 2, 1, -1},
};

TEST(RawBitmapLayouts, EveryLayoutWritesItsChannelsAtTheirBytesAndNothingElse) {
  const Color color = MakeColor(0x11, 0x22, 0x33, 0x44);
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    const int32_t rowBytes = 3 * c.pixelBytes + 3;  // padding after every row
    TestBitmap b(c.format, 3, 2, rowBytes);
    EXPECT_EQ(b.data.channels, c.channels);
    EXPECT_EQ(b.data.pixelBytes, c.pixelBytes);
    EXPECT_EQ(b.data.imageFormat, c.format);

    StorePixel(b.data, 1, 1, color);
    std::vector<uint8_t> expected(static_cast<size_t>(2 * rowBytes), kUntouched);
    const size_t at = static_cast<size_t>(rowBytes + c.pixelBytes);
    const bool grey = c.green < 0;
    expected[at + c.red] = 0x22;
    if (!grey) {
      expected[at + c.green] = 0x33;
      expected[at + c.blue] = 0x44;
    }
    if (c.alpha >= 0) expected[at + c.alpha] = 0xEE;  // opacity 255 - 0x11
    EXPECT_EQ(b.Block(), expected);
    EXPECT_TRUE(b.GuardsUntouched());

    const uint8_t t = c.alpha >= 0 ? 0x11 : 0;
    const Color back = grey ? MakeColor(t, 0x22, 0x22, 0x22) : MakeColor(t, 0x22, 0x33, 0x44);
    EXPECT_EQ(LoadPixel(b.data, 1, 1), back);
  }
}

TEST(RawBitmapLayouts, TableMatchesTheFormatValues) {
  const char* const names[] = {"g",    "gA",   "Ag",   "RGB",  "BGR",  "RGBA", "ARGB",
                               "BGRA", "ABGR", "RGBX", "XRGB", "BGRX", "XBGR"};
  for (int32_t f = 0; f < kFormatCount; ++f) {
    ASSERT_NE(LayoutOf(f), nullptr);
    EXPECT_STREQ(LayoutOf(f)->name, names[f]);
  }
  for (int32_t f : {-1, 13, 255, INT_MIN, INT_MAX}) EXPECT_EQ(LayoutOf(f), nullptr) << f;
  // The fill of four-byte RGB layouts relies on the X byte being first or last.
  for (const PixelLayout& l : kLayouts)
    if (l.pixelBytes == 4 && l.channels == 3) {
      const int unnamed = 6 - (l.red + l.green + l.blue);
      EXPECT_TRUE(unnamed == 0 || unnamed == 3) << l.name;
    }
  EXPECT_EQ(DefaultFormat(1), 0);
  EXPECT_EQ(DefaultFormat(2), 1);
  EXPECT_EQ(DefaultFormat(3), 3);
  EXPECT_EQ(DefaultFormat(4), 5);
}

// Store then load for each channel count: what is kept, what is made up.
TEST(RawBitmapColors, ConversionsPerChannelCount) {
  struct Case {
    int32_t format;
    Color stored;
    std::vector<uint8_t> bytes;  // the pixel after the store
    Color loaded;
  };
  const Case cases[] = {
      // grey keeps only red and loads opaque grey
      {0, MakeColor(0x80, 200, 0, 0), {200}, MakeColor(0, 200, 200, 200)},
      {0, MakeColor(0, 7, 250, 250), {7}, MakeColor(0, 7, 7, 7)},
      // grey with alpha: A = 255 - T both ways
      {1, MakeColor(0x80, 200, 10, 20), {200, 0x7F}, MakeColor(0x80, 200, 200, 200)},
      {2, MakeColor(0, 200, 0, 0), {255, 200}, MakeColor(0, 200, 200, 200)},
      // RGB: transparency is dropped and loads as opaque
      {3, MakeColor(0xFF, 1, 2, 3), {1, 2, 3}, MakeColor(0, 1, 2, 3)},
      {4, MakeColor(0x40, 1, 2, 3), {3, 2, 1}, MakeColor(0, 1, 2, 3)},
      // RGBA family: opaque black, fully transparent, half
      {5, MakeColor(0, 0, 0, 0), {0, 0, 0, 255}, MakeColor(0, 0, 0, 0)},
      {6, MakeColor(0, 10, 20, 30), {255, 10, 20, 30}, MakeColor(0, 10, 20, 30)},
      {7, MakeColor(0xFF, 9, 8, 7), {7, 8, 9, 0}, MakeColor(0xFF, 9, 8, 7)},
      {8, MakeColor(0x7F, 1, 2, 3), {0x80, 3, 2, 1}, MakeColor(0x7F, 1, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    TestBitmap b(c.format, 1, 1);
    StorePixel(b.data, 0, 0, c.stored);
    EXPECT_EQ(b.Block(), c.bytes);
    EXPECT_EQ(LoadPixel(b.data, 0, 0), c.loaded);
  }
}

TEST(RawBitmapColors, EveryTransparencyAndGreyRoundTrips) {
  TestBitmap argb(6, 1, 1);
  TestBitmap ag(2, 1, 1);
  TestBitmap g(0, 1, 1);
  for (int v = 0; v < 256; ++v) {
    const auto u = static_cast<uint8_t>(v);
    const Color c = MakeColor(u, 3, 4, 5);
    StorePixel(argb.data, 0, 0, c);
    EXPECT_EQ(argb.Block()[0], 255 - v);
    EXPECT_EQ(LoadPixel(argb.data, 0, 0), c);
    StorePixel(ag.data, 0, 0, MakeColor(u, u, 0, 0));
    EXPECT_EQ(LoadPixel(ag.data, 0, 0), MakeColor(u, u, u, u));
    g.data.pixels[0] = u;
    EXPECT_EQ(LoadPixel(g.data, 0, 0), MakeColor(0, u, u, u));
  }
}

// The fill routines copy rows and pixels in bulk; they must write exactly the
// bytes that storing each pixel on its own writes, and no X byte or padding.
TEST(RawBitmapFill, FillEqualsStoringEveryPixel) {
  const FillBounds rects[] = {{0, 0, 6, 4}, {3, 2, 3, 2}, {1, 1, 5, 1},
                              {2, 0, 2, 4}, {0, 3, 6, 4}, {4, 1, 6, 3}};
  const Color colors[] = {MakeColor(0, 0x12, 0x34, 0x56), MakeColor(0xFF, 1, 2, 3),
                          MakeColor(0x33, 0xFE, 0x00, 0x81),
                          MakeColor(0, 0xFF, 0xFF, 0xFF)};  // one byte repeated
  for (const LayoutCase& c : kLayoutCases) {
    for (const FillBounds& r : rects) {
      for (Color color : colors) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " rect " + std::to_string(r.left) +
                     "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
                     std::to_string(r.bottom));
        const int32_t rowBytes = 7 * c.pixelBytes + 5;
        TestBitmap filled(c.format, 7, 5, rowBytes);
        TestBitmap stored(c.format, 7, 5, rowBytes);
        // Distinct bytes everywhere, so a copied X or padding byte shows.
        for (size_t i = 0; i < filled.bytes.size(); ++i)
          filled.bytes[i] = stored.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        filled.data.ops->fill(filled.data, r, color);
        for (int32_t y = r.top; y <= r.bottom; ++y)
          for (int32_t x = r.left; x <= r.right; ++x) StorePixel(stored.data, x, y, color);
        EXPECT_EQ(filled.bytes, stored.bytes);
      }
    }
  }
}

TEST(RawBitmapFill, BoundsAreInclusiveAndClipped) {
  struct Case {
    int32_t x, y, width, height;
    std::optional<FillBounds> bounds;  // on a 5 x 4 bitmap
  };
  const Case cases[] = {
      {0, 0, 1, 1, FillBounds{0, 0, 1, 1}},  // 2 x 2 pixels, not 1 x 1
      {2, 1, 0, 0, FillBounds{2, 1, 2, 1}},  // one pixel
      {-3, 0, 5, 0, FillBounds{0, 0, 2, 0}},
      {0, 0, 4, 3, FillBounds{0, 0, 4, 3}},
      {3, 2, 10, 10, FillBounds{3, 2, 4, 3}},
      {-2, -2, 2, 2, FillBounds{0, 0, 0, 0}},
      {-2, -2, 1, 1, std::nullopt},                // right and bottom -1
      {5, 0, 1, 1, std::nullopt},                  // x = Width
      {0, 4, 1, 1, std::nullopt},                  // y = Height
      {0, -5, 3, 4, std::nullopt},                 // bottom -1
      {4, 0, -1, 0, FillBounds{4, 0, 3, 0}},       // negative width: empty span
      {3, 0, INT_MAX, 0, FillBounds{3, 0, 4, 0}},  // x + width is exact, not wrapped
      {INT_MIN, 0, INT_MAX, 0, std::nullopt},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.width) +
                 "x" + std::to_string(c.height));
    const std::optional<FillBounds> got = ClipFill(5, 4, c.x, c.y, c.width, c.height);
    ASSERT_EQ(got.has_value(), c.bounds.has_value());
    if (!got) continue;
    EXPECT_EQ(got->left, c.bounds->left);
    EXPECT_EQ(got->top, c.bounds->top);
    EXPECT_EQ(got->right, c.bounds->right);
    EXPECT_EQ(got->bottom, c.bounds->bottom);
  }
}

// Which pixels of a bitmap differ from untouched, as rows of '#' and '.'.
std::vector<std::string> Picture(const TestBitmap& b) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < b.data.height; ++y) {
    std::string row;
    for (int32_t x = 0; x < b.data.width; ++x)
      row += b.data.pixels[y * b.data.rowBytes + x * b.data.pixelBytes] == kUntouched ? '.' : '#';
    rows.push_back(row);
  }
  return rows;
}

TEST(RawBitmapFill, FillRectOnABitmap) {
  struct Case {
    int32_t x, y, width, height;
    std::vector<std::string> picture;
  };
  const Case cases[] = {
      {0, 0, 1, 1, {"##...", "##...", ".....", "....."}},
      {-3, 0, 5, 0, {"###..", ".....", ".....", "....."}},
      {3, 2, 9, 9, {".....", ".....", "...##", "...##"}},
      {5, 0, 3, 3, {".....", ".....", ".....", "....."}},
      {2, 1, -1, 2, {".....", ".....", ".....", "....."}},
      {1, 1, 2, -1, {".....", ".....", ".....", "....."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.width) +
                 "x" + std::to_string(c.height));
    TestBitmap b(0, 5, 4);
    FillRect(b.data, c.x, c.y, c.width, c.height, MakeColor(0, 1, 1, 1));
    EXPECT_EQ(Picture(b), c.picture);
    EXPECT_TRUE(b.GuardsUntouched());
  }
}

TEST(RawBitmapAccess, OutsideTheBitmapNothingIsReadOrWritten) {
  TestBitmap b(5, 3, 2, 14);
  const std::vector<uint8_t> before = b.bytes;
  const int32_t points[][2] = {{-1, 0},      {0, -1},      {3, 0},
                               {0, 2},       {3, 2},       {-1, 1},
                               {INT_MIN, 0}, {0, INT_MAX}, {INT_MAX, INT_MIN}};
  for (const auto& p : points) {
    EXPECT_EQ(LoadPixel(b.data, p[0], p[1]), kNoPixel) << p[0] << "," << p[1];
    StorePixel(b.data, p[0], p[1], MakeColor(0, 9, 9, 9));
  }
  EXPECT_EQ(b.bytes, before);

  // An invalid bitmap has no pixels: a rejected shape leaves it without a block.
  RawBitmapData invalid;
  InitRawBitmap(invalid);
  EXPECT_FALSE(PrepareWrap(invalid, 0, 2, 0, 7).has_value());
  EXPECT_EQ(LoadPixel(invalid, 0, 0), kNoPixel);
  StorePixel(invalid, 0, 0, 0);
  FillRect(invalid, 0, 0, 10, 10, 0);
  EXPECT_FALSE(invalid.isValid);
}

TEST(RawBitmapConstruction, NewBitmapRules) {
  struct Case {
    int32_t width, height, channels;
    int64_t rowBytes;
    std::optional<int32_t> blockBytes;
  };
  const Case cases[] = {
      {3, 2, 4, 12, 24},
      {3, 2, 3, 10, 20},  // rows longer than their pixels
      {1, 1, 1, 1, 1},
      {3, 2, 4, 11, std::nullopt},  // rowBytes < width x channels
      {3, 2, 5, 15, std::nullopt},
      {3, 2, 0, 12, std::nullopt},
      {0, 2, 4, 12, std::nullopt},
      {3, 0, 4, 12, std::nullopt},
      {-3, 2, 4, 12, std::nullopt},
      {1, 1, 1, INT_MAX, INT_MAX},
      {1, 2, 1, INT_MAX, std::nullopt},                 // height x rowBytes over 32 bits
      {65536, 65536, 4, 65536 * 4, std::nullopt},       // likewise
      {1 << 30, 1, 4, int64_t{1} << 32, std::nullopt},  // rowBytes itself over 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.channels) + " rowBytes " + std::to_string(c.rowBytes));
    const std::optional<BitmapShape> shape =
        PlanNewBitmap(c.width, c.height, c.channels, c.rowBytes);
    ASSERT_EQ(shape.has_value(), c.blockBytes.has_value());
    if (!shape) continue;
    EXPECT_EQ(shape->blockBytes, *c.blockBytes);
    EXPECT_EQ(shape->rowBytes, c.rowBytes);
    EXPECT_EQ(shape->width, c.width);
    EXPECT_EQ(shape->height, c.height);
  }
}

TEST(RawBitmapConstruction, WrapRulesAndTheFieldsARejectionKeeps) {
  struct Case {
    int32_t width, height, rowBytes, format;
    std::optional<int32_t> rowBytesUsed;
    int32_t channels, pixelBytes, imageFormat;  // after the call, from an initial bitmap
  };
  const Case cases[] = {
      {2, 2, 0, 4, 6, 3, 3, 4},  // rowBytes 0: PixelBytes x width
      {2, 2, 9, 9, 9, 3, 4, 9},
      {0, 2, 0, 7, std::nullopt, 4, 4, 7},  // rejected, layout fields kept
      {2, 2, 7, 5, std::nullopt, 4, 4, 5},  // rowBytes < PixelBytes x width
      {2, -1, 0, 1, std::nullopt, 2, 2, 1},
      {65536, 65536, 0, 6, std::nullopt, 4, 4, 6},  // block size over 32 bits
      {INT_MAX, 1, 0, 0, INT_MAX, 1, 1, 0},
      {INT_MAX, 1, 0, 1, std::nullopt, 2, 2, 1},  // PixelBytes x width over 32 bits
      {2, 2, 0, 13, std::nullopt, 0, 0, 0},       // no such format: nothing set
      {2, 2, 0, -1, std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rowBytes " +
                 std::to_string(c.rowBytes) + " format " + std::to_string(c.format));
    RawBitmapData data;
    InitRawBitmap(data);
    const std::optional<BitmapShape> shape =
        PrepareWrap(data, c.width, c.height, c.rowBytes, c.format);
    ASSERT_EQ(shape.has_value(), c.rowBytesUsed.has_value());
    if (shape) {
      EXPECT_EQ(shape->rowBytes, *c.rowBytesUsed);
    }
    EXPECT_EQ(data.channels, c.channels);
    EXPECT_EQ(data.pixelBytes, c.pixelBytes);
    EXPECT_EQ(data.imageFormat, c.imageFormat);
    EXPECT_FALSE(data.isValid);
    EXPECT_EQ(data.width, 0);
    EXPECT_EQ(data.rowBytes, 0);
  }

  // A format out of range clears the offsets an earlier call set, nothing else.
  RawBitmapData data;
  InitRawBitmap(data);
  PrepareWrap(data, 0, 1, 0, 8);
  EXPECT_EQ(data.redOffset, 3);
  PrepareWrap(data, 1, 1, 0, 13);
  EXPECT_EQ(data.redOffset + data.greenOffset + data.blueOffset + data.alphaOffset, 0);
  EXPECT_EQ(data.imageFormat, 8);
  EXPECT_EQ(data.channels, 4);
  EXPECT_EQ(data.ops, &kFourChannelOps);
}

}  // namespace
}  // namespace pixelgrid
