// "BlendEffect" through our host: its registration, the placement, opacity and
// fill mask as a plain per-pixel reference computes them, and its failures.
#include <array>
#include <random>
#include <string>
#include <vector>

#include "host/pictures.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

constexpr const char* kBlend =
    "Apply(source as Picture, fillPicture as Picture,opacity as Double,fillMask as Picture,"
    "location as Point,size as Point) as Picture";
constexpr const char* kApply1 = "Apply(source as Picture) as Picture";

class BlendEffectTest : public HostTest {
 protected:
  void SetUp() override {
    LoadOrFail("lumatone");
    LoadOrFail("shapebase");
  }
  static Ref Point(int32_t x, int32_t y) {
    return New("Point", "Constructor(x as Integer,y as Integer)", x, y);
  }
};

// The plain reference of one output byte of the normal or multiply mode, with
// the opacity weights and the fill mask's red byte m (-1: no mask).
int Expected(int mode, int s, int f, int sourceWeight, int fillWeight, bool opaque, int m) {
  if (mode == 0) {
    const int n = (f * fillWeight + s * sourceWeight) >> 8;
    return m < 0 ? n : ((255 - m) * n + m * s) >> 8;
  }
  const int b = (s * f) >> 8;  // multiply
  const int o = opaque ? b : (s * sourceWeight + b * fillWeight) >> 8;
  if (m < 0) return o;
  return opaque ? (s * m + (255 - m) * b) >> 8 : ((255 - m) * o + m * s) >> 8;
}

TEST_F(BlendEffectTest, RegistersAsTheClassTableGivesIt) {
  const ClassInfo& cls = *host.FindClass("BlendEffect");
  EXPECT_EQ(cls.superclass, host.FindClass("MPImageFilter"));
  EXPECT_EQ(cls.interfaces, std::vector<std::string>{"IGraphicsEffect"});
  if (sizeof(void*) == 4) {
    EXPECT_EQ(cls.dataSize, 32u);
  }
  std::vector<std::string> properties;
  for (const PropertyInfo& p : cls.properties) {
    properties.push_back(p.name + " " + p.type + (p.StoredGet() ? " stored" : " handler"));
    EXPECT_EQ(p.flags, 0u);
    if (sizeof(void*) == 4 && p.StoredGet()) {
      const size_t want = p.name == "Opacity"       ? 8
                          : p.name == "FillPicture" ? 16
                          : p.name == "FillMask"    ? 20
                          : p.name == "Location"    ? 24
                                                    : 28;
      EXPECT_EQ(p.offset, want) << p.name;
    }
  }
  EXPECT_EQ(properties,
            (std::vector<std::string>{"BlendMode Integer handler", "FillPicture Picture stored",
                                      "FillMask Picture stored", "Location Point stored",
                                      "Size Point stored", "Opacity Double stored"}));
  ASSERT_EQ(cls.methods.size(), 2u);
  EXPECT_EQ(cls.methods[0].declaration, kBlend);
  EXPECT_EQ(cls.methods[1].declaration, kApply1);
  const char* const modes[] = {
      "NORMAL",      "MULTIPLY",     "SCREEN",      "OVERLAY",     "DARKEN",       "LIGHTEN",
      "COLOR_DODGE", "COLOR_BURN",   "SOFT_LIGHT",  "HARD_LIGHT",  "DIFFERENCE",   "EXCLUSION",
      "HUE",         "SATURATION",   "COLOR",       "LUMINOSITY",  "PIN_LIGHT",    "SHARP_LIGHT",
      "VIVID_LIGHT", "LINEAR_LIGHT", "POWER_LIGHT", "LINEAR_BURN", "LINEAR_DODGE", "ADD"};
  ASSERT_EQ(cls.constants.size(), 24u);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(cls.constants[i].declaration,
              "MODE_" + std::string(modes[i]) + " = " + std::to_string(i));

  Owned effect{New("BlendEffect")};
  EXPECT_EQ(Get<double>(effect.get(), "Opacity"), 1.0);
  EXPECT_EQ(Get<int32_t>(effect.get(), "BlendMode"), 0);
  Set<int32_t>(effect.get(), "BlendMode", 7);
  EXPECT_EQ(Get<int32_t>(effect.get(), "BlendMode"), 7);
}

// A pixel by stored row: the blend places the fill in storage rows.
const uint8_t* StoredPixel(const PictureView& view, int32_t col, int32_t storedRow) {
  return view.StoredRow(storedRow) + col * (view.depth / 8);
}

// The picture kinds a blend meets: DIB sections (bottom-up, their biHeight
// reported positive) and packed bitmaps stored either way.
struct Orientation {
  PictureStorage storage;
  bool bottomUp;  // of packed bitmaps; DIB sections are always bottom-up
};
constexpr Orientation kOrientations[] = {{PictureStorage::DibSection, true},
                                         {PictureStorage::PackedBitmap, false},
                                         {PictureStorage::PackedBitmap, true}};

// Every pixel of the result against the reference: a fill placed partly off the
// source (left, and top or bottom), clipped by a size, at several opacities and
// depths, with and without a fill mask, for top-down and bottom-up pictures.
// Placement is in storage rows; a bottom-up fill (positive biHeight) counts the
// location's y the other way.
TEST_F(BlendEffectTest, PlacesWeighsAndMasksAsTheReference) {
  struct Case {
    int mode;
    double opacity;
    int32_t depth, fillDepth;
    bool masked;
  } const cases[] = {
      {0, 1.0, 32, 32, false}, {0, 0.3, 24, 32, true}, {1, 1.0, 32, 24, false},
      {1, 0.5, 24, 24, true},  {1, 1.0, 32, 32, true}, {0, 1.7, 32, 24, false},
  };
  const int32_t w = 9, h = 7, x = -2;
  for (const Orientation& o : kOrientations)
    for (const int32_t y : {1, -1})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "storage " << int(o.storage) << (o.bottomUp ? " bottom-up" : " top-down")
                     << " y " << y << " mode " << c.mode << " opacity " << c.opacity << " depth "
                     << c.depth << "/" << c.fillDepth << (c.masked ? " masked" : ""));
        host.Pictures() = {o.storage, o.bottomUp};
        Owned source{RandomPicture(w, h, c.depth, 1)};
        Owned fill{RandomPicture(6, 5, c.fillDepth, 2)};
        Owned mask{c.masked ? RandomPicture(6, 5, 32, 3) : nullptr};
        Owned location{Point(x, y)}, size{Point(5, 4)};  // 5 x 4 of the 6 x 5 fill
        Owned effect{New("BlendEffect")};
        Set<int32_t>(effect.get(), "BlendMode", c.mode);
        Owned result{Call<Ref>(effect.get(), kBlend, source.get(), fill.get(), c.opacity,
                               mask.get(), location.get(), size.get())};
        ASSERT_TRUE(result) << Get<int32_t>(effect.get(), "ErrorCode");
        EXPECT_EQ(PeekPictureMask(result.get()), nullptr);
        const double opacity = c.opacity > 1.0 ? 1.0 : c.opacity;
        const int sourceWeight = static_cast<int>((1.0 - opacity) * 256.0);
        const int fillWeight = static_cast<int>(opacity * 256.0);
        const PictureView s = ViewPicture(source.get()), f = ViewPicture(fill.get()),
                          r = ViewPicture(result.get());
        ASSERT_EQ(f.bottomUp, o.bottomUp);
        const int32_t top = f.bottomUp ? -y : y;  // the fill's first row, in storage rows
        for (int32_t row = 0; row < h; ++row)
          for (int32_t col = 0; col < w; ++col) {
            const uint8_t* sp = StoredPixel(s, col, row);
            const bool covered = col >= 0 && col < x + 5 && row >= top && row < top + 4;
            for (int ch = 0; ch < 3; ++ch) {
              int want = sp[ch];
              if (covered) {
                const uint8_t* fp = StoredPixel(f, col - x, row - top);
                const int m =
                    c.masked ? StoredPixel(ViewPicture(mask.get()), col - x, row - top)[2] : -1;
                want =
                    Expected(c.mode, sp[ch], fp[ch], sourceWeight, fillWeight, opacity == 1.0, m);
              }
              ASSERT_EQ(StoredPixel(r, col, row)[ch], want)
                  << "x " << col << " stored row " << row << " c " << ch;
            }
          }
      }
}

// With bottom-up pictures of equal height, the location's y counts rows from
// the top of the picture, as it shows.
TEST_F(BlendEffectTest, BottomUpPicturesOfEqualHeightCountYFromTheTop) {
  for (const Orientation& o : kOrientations) {
    SCOPED_TRACE(testing::Message() << "storage " << int(o.storage) << " bottom-up " << o.bottomUp);
    host.Pictures() = {o.storage, o.bottomUp};
    Owned source{NewPicture(3, 6, 32)};  // white
    Owned fill{NewPicture(3, 6, 32)};
    const PictureView f = ViewPicture(fill.get());
    for (int32_t row = 0; row < 6; ++row)
      for (int32_t col = 0; col < 3; ++col) f.PixelAt(col, row)[0] = static_cast<uint8_t>(row);
    Owned at{Point(0, 2)};
    Owned effect{New("BlendEffect")};
    Owned result{
        Call<Ref>(effect.get(), kBlend, source.get(), fill.get(), 1.0, nullptr, at.get(), nullptr)};
    ASSERT_TRUE(result);
    const PictureView r = ViewPicture(result.get());
    for (int32_t row = 0; row < 6; ++row)
      EXPECT_EQ(r.PixelAt(1, row)[0], row < 2 ? 255 : row - 2) << "row " << row;
  }
}

TEST_F(BlendEffectTest, OneArgumentFormUsesTheProperties) {
  Owned source{RandomPicture(4, 4, 32, 5)};
  Owned fill{RandomPicture(4, 4, 32, 6)};
  Owned effect{New("BlendEffect")};
  Set<Ref>(effect.get(), "FillPicture", fill.get());
  Set<double>(effect.get(), "Opacity", 0.5);
  Owned at{Point(1, 1)};
  Set<Ref>(effect.get(), "Location", at.get());
  Owned viaProperties{Call<Ref>(effect.get(), kApply1, source.get())};
  Owned direct{
      Call<Ref>(effect.get(), kBlend, source.get(), fill.get(), 0.5, nullptr, at.get(), nullptr)};
  ASSERT_TRUE(viaProperties && direct);
  const PictureView a = ViewPicture(viaProperties.get()), b = ViewPicture(direct.get());
  EXPECT_TRUE(
      std::equal(a.firstStoredRow, a.firstStoredRow + a.rowBytes * a.height, b.firstStoredRow));
}

// A fill or fill mask of 8 or 16 bits is read through a 32-bit copy: the result
// is the one the copy gives, and nothing is read past the pictures' rows.
TEST_F(BlendEffectTest, FillsAndMasksOfOtherDepthsAreConverted) {
  Owned source{RandomPicture(8, 6, 24, 7)};
  for (int32_t depth : {8, 16}) {
    SCOPED_TRACE(depth);
    Owned fill{RandomPicture(8, 6, depth, 8)};
    Owned fillMask{RandomPicture(8, 6, depth, 9)};
    Owned fill32{CallModule<Ref>("LumoraUtilities",
                                 "EnsurePictureBits(src as Picture,depth as Integer) as Picture",
                                 fill.get(), 32)};
    Owned mask32{CallModule<Ref>("LumoraUtilities",
                                 "EnsurePictureBits(src as Picture,depth as Integer) as Picture",
                                 fillMask.get(), 32)};
    Owned effect{New("BlendEffect")};
    Set<int32_t>(effect.get(), "BlendMode", 1);
    Owned got{Call<Ref>(effect.get(), kBlend, source.get(), fill.get(), 0.75, fillMask.get(),
                        nullptr, nullptr)};
    Owned want{Call<Ref>(effect.get(), kBlend, source.get(), fill32.get(), 0.75, mask32.get(),
                         nullptr, nullptr)};
    ASSERT_TRUE(got && want);
    const PictureView a = ViewPicture(got.get()), b = ViewPicture(want.get());
    EXPECT_TRUE(
        std::equal(a.firstStoredRow, a.firstStoredRow + a.rowBytes * a.height, b.firstStoredRow));
  }
}

TEST_F(BlendEffectTest, FailuresGiveTheirCodesAndReleaseEverything) {
  Owned source{RandomPicture(8, 8, 32, 10)};
  Owned fill{RandomPicture(6, 6, 32, 11)};
  Owned effect{New("BlendEffect")};
  const auto code = [&] { return Get<int32_t>(effect.get(), "ErrorCode"); };
  const auto blend = [&](Ref s, Ref f, Ref m) {
    return Call<Ref>(effect.get(), kBlend, s, f, 1.0, m, nullptr, nullptr);
  };
  EXPECT_EQ(blend(nullptr, fill.get(), nullptr), nullptr);
  EXPECT_EQ(code(), 2);
  EXPECT_EQ(blend(source.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(code(), 2);

  // A fill mask smaller than the covered part of the fill is refused.
  Owned smallMask{RandomPicture(6, 5, 32, 12)};
  EXPECT_EQ(blend(source.get(), fill.get(), smallMask.get()), nullptr);
  EXPECT_EQ(code(), 1);
  EXPECT_EQ(host.GetBooks().lockedDescriptions, 0u);

  Owned grey{RandomPicture(8, 8, 16, 13)};  // a source must have 24 or 32 bits
  EXPECT_EQ(blend(grey.get(), fill.get(), nullptr), nullptr);
  EXPECT_EQ(code(), 2);

  Owned locked{RandomPicture(6, 6, 32, 14)};
  FailLockingPicture(locked.get());
  EXPECT_EQ(blend(source.get(), locked.get(), nullptr), nullptr);
  EXPECT_EQ(code(), 2);
  Owned fullMask{RandomPicture(6, 6, 32, 15)};
  FailLockingPicture(fullMask.get());
  EXPECT_EQ(blend(source.get(), fill.get(), fullMask.get()), nullptr);
  EXPECT_EQ(code(), 1);

  host.FailCreating("Picture");
  EXPECT_EQ(blend(source.get(), fill.get(), nullptr), nullptr);
  EXPECT_EQ(code(), 3);
  EXPECT_EQ(host.GetBooks().lockedMemory, 0u);
}

// "Location" and "Size" are read by name; without REALGetPropValueInteger the
// effect reads them through REALGetPropValueInt.
TEST(BlendEffectHost, ReadsPointsThroughEitherPropertyEntry) {
  Host host;
  host.Withhold("REALGetPropValueInteger");
  ASSERT_TRUE(host.Load("lumatone") && host.Load("shapebase"));
  Owned source{NewPicture(4, 4, 32)};
  Owned fill{NewPicture(2, 2, 32)};
  const PictureView f = ViewPicture(fill.get());
  for (int32_t i = 0; i < f.rowBytes * f.height; ++i) f.firstStoredRow[i] = 0;
  Owned at{New("Point", "Constructor(x as Integer,y as Integer)", 2, 1)};
  Owned effect{New("BlendEffect")};
  Owned result{
      Call<Ref>(effect.get(), kBlend, source.get(), fill.get(), 1.0, nullptr, at.get(), nullptr)};
  ASSERT_TRUE(result);
  // A DIB section is bottom-up: y 1 becomes -1, so stored row 0 takes the fill's
  // stored row 1, at columns 2 and 3.
  const PictureView r = ViewPicture(result.get());
  ASSERT_TRUE(r.bottomUp);
  EXPECT_EQ(r.StoredRow(0)[4 * 1], 255);  // white source, left of the fill
  EXPECT_EQ(r.StoredRow(0)[4 * 2], 0);    // black fill from x 2
  EXPECT_EQ(r.StoredRow(0)[4 * 3], 0);
  EXPECT_EQ(r.StoredRow(1)[4 * 2], 255);  // below the fill's last stored row
}

// Where no entry can read a "Point", the location counts as (0, 0) and the size
// as the fill's own, so the whole fill is laid at the top-left stored row.
TEST(BlendEffectHost, UnreadableSizeCoversTheWholeFill) {
  Host host;
  host.Withhold("REALGetPropValueInteger");
  host.Withhold("REALGetPropValueInt");
  ASSERT_TRUE(host.Load("lumatone") && host.Load("shapebase"));
  {
    Owned source{NewPicture(4, 4, 32)};  // white
    Owned fill{NewPicture(2, 2, 32)};
    const PictureView f = ViewPicture(fill.get());
    for (int32_t i = 0; i < f.rowBytes * f.height; ++i) f.firstStoredRow[i] = 0;
    Owned at{New("Point", "Constructor(x as Integer,y as Integer)", 2, 1)};
    Owned size{New("Point", "Constructor(x as Integer,y as Integer)", 1, 1)};
    Owned effect{New("BlendEffect")};
    Owned result{Call<Ref>(effect.get(), kBlend, source.get(), fill.get(), 1.0, nullptr, at.get(),
                           size.get())};
    ASSERT_TRUE(result);
    const PictureView r = ViewPicture(result.get());
    for (int32_t row = 0; row < 4; ++row)
      for (int32_t col = 0; col < 4; ++col)
        EXPECT_EQ(r.StoredRow(row)[4 * col], row < 2 && col < 2 ? 0 : 255)
            << "x " << col << " stored row " << row;
  }
  EXPECT_TRUE(host.GetBooks().Balanced()) << host.GetBooks();
}

}  // namespace
}  // namespace host
