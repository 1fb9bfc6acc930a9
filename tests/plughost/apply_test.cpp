// plughost apply end to end: the built command on small picture files, its
// output pixels against the effects' formulas, and its errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "plughost/image_io.h"

namespace plughost {
namespace {

namespace fs = std::filesystem;

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("plughost-apply-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs plughost with the arguments; its exit status, standard error in err.
  int Run(const std::string& arguments, std::string* err = nullptr) const {
    const std::string errPath = Path("stderr.txt");
    const int status =
        std::system((std::string(PLUGHOST) + " " + arguments + " 2>" + errPath).c_str());
    if (err != nullptr) {
      std::ifstream in(errPath);
      err->assign(std::istreambuf_iterator<char>(in), {});
    }
    return WEXITSTATUS(status);
  }

  static Image Random(int32_t w, int32_t h, bool alpha, uint32_t seed) {
    Image image;
    image.width = w;
    image.height = h;
    image.hasAlpha = alpha;
    image.bgra.resize(static_cast<size_t>(w) * h * 4);
    std::mt19937 random(seed);
    for (size_t i = 0; i < image.bgra.size(); ++i)
      image.bgra[i] = (i % 4 == 3 && !alpha) ? 255 : static_cast<uint8_t>(random());
    return image;
  }

  fs::path dir_;
};

int Clamp(int x) {
  return x < 0 ? 0 : x > 255 ? 255 : x;
}

TEST_F(ApplyTest, ToneEffectsFollowTheirFormulasAndKeepTransparency) {
  // The large picture's memory is prepared ahead of the reader.
  Image out;
  for (const auto& [w, h] : {std::pair{7, 5}, std::pair{1500, 1500}}) {
    Image source = Random(w, h, false, 1);
    WriteImage(Path("in.bmp"), source);
    ASSERT_EQ(Run("apply brightness " + Path("in.bmp") + " " + Path("out.bmp") + " --value -40"),
              0);
    out = ReadImage(Path("out.bmp"));
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out.Pixel(x, y)[c], Clamp(source.Pixel(x, y)[c] - 40)) << x << "," << y;
  }

  if (!PngSupported()) GTEST_SKIP() << "no PNG in this build";
  Image alpha = Random(6, 4, true, 2);
  WriteImage(Path("in.png"), alpha);
  ASSERT_EQ(Run("apply invert " + Path("in.png") + " " + Path("out.png") + " --threads 2"), 0);
  out = ReadImage(Path("out.png"));
  ASSERT_TRUE(out.hasAlpha);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.Pixel(x, y)[c], 255 - alpha.Pixel(x, y)[c]);
      ASSERT_EQ(out.Pixel(x, y)[3], alpha.Pixel(x, y)[3]);  // the mask became alpha again
    }
  ASSERT_EQ(Run("apply invert " + Path("in.png") + " " + Path("opaque.png") + " --ignore-alpha"),
            0);
  out = ReadImage(Path("opaque.png"));
  EXPECT_FALSE(out.hasAlpha);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.Pixel(x, y)[c], 255 - alpha.Pixel(x, y)[c]);
}

TEST_F(ApplyTest, BlendScaleAndChannelRoundTrip) {
  Image source = Random(8, 6, false, 3);
  Image fill = Random(3, 3, false, 4);
  WriteImage(Path("in.bmp"), source);
  WriteImage(Path("fill.bmp"), fill);
  ASSERT_EQ(Run("apply blend " + Path("in.bmp") + " " + Path("blend.bmp") + " --fill " +
                Path("fill.bmp") + " --opacity 0.5 --at 2,1"),
            0);
  Image out = ReadImage(Path("blend.bmp"));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) {
        const int s = source.Pixel(x, y)[c];
        const bool covered = x >= 2 && x < 5 && y >= 1 && y < 4;
        const int want = covered ? (fill.Pixel(x - 2, y - 1)[c] * 128 + s * 128) >> 8 : s;
        ASSERT_EQ(out.Pixel(x, y)[c], want) << x << "," << y;
      }

  // A fill mask has the sense of every mask: black shows the fill, white keeps the
  // picture (each darkened by one step, the masked mix being a shift by 8).
  Image mask = Random(3, 3, false, 5);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c)
        mask.bgra[(static_cast<size_t>(y) * 3 + x) * 4 + c] = x == 0 ? 0 : 255;
  WriteImage(Path("mask.bmp"), mask);
  ASSERT_EQ(Run("apply blend " + Path("in.bmp") + " " + Path("masked.bmp") + " --fill " +
                Path("fill.bmp") + " --fill-mask " + Path("mask.bmp") + " --at 2,1"),
            0);
  out = ReadImage(Path("masked.bmp"));
  for (int32_t y = 1; y < 4; ++y)
    for (int32_t x = 2; x < 5; ++x)
      for (int c = 0; c < 3; ++c) {
        const int shown = x == 2 ? fill.Pixel(x - 2, y - 1)[c] : source.Pixel(x, y)[c];
        ASSERT_EQ(out.Pixel(x, y)[c], shown * 255 >> 8) << x << "," << y;
      }

  ASSERT_EQ(Run("apply scale " + Path("in.bmp") + " " + Path("half.bmp") + " --size 4x3"), 0);
  out = ReadImage(Path("half.bmp"));
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 3);

  ASSERT_EQ(Run("apply extract " + Path("in.bmp") + " " + Path("ch.bmp")), 0);
  for (const char* channel : {"red", "green", "blue"})
    EXPECT_TRUE(fs::exists(Path(std::string("ch-") + channel + ".bmp"))) << channel;
  EXPECT_FALSE(fs::exists(Path("ch-alpha.bmp")));  // the source has no transparency
  ASSERT_EQ(Run("apply combine " + Path("ch.bmp") + " " + Path("back.bmp")), 0);
  out = ReadImage(Path("back.bmp"));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.Pixel(x, y)[c], source.Pixel(x, y)[c]);
}

// Transparency: a fill's alpha decides where it shows (times --fill-mask), and
// every effect writes the picture's alpha back.
TEST_F(ApplyTest, TransparencyIsKeptAndAFillsAlphaShowsIt) {
  if (!PngSupported()) GTEST_SKIP() << "no PNG in this build";
  // A logo: opaque in its middle column, transparent at the sides, half in row 1.
  Image logo = Random(3, 3, false, 6);
  logo.hasAlpha = true;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) logo.Pixel(x, y)[3] = x == 1 ? 255 : y == 1 ? 128 : 0;
  WriteImage(Path("logo.png"), logo);
  Image photo = Random(5, 4, false, 7);
  WriteImage(Path("photo.png"), photo);
  ASSERT_EQ(Run("apply blend " + Path("photo.png") + " " + Path("out.png") + " --fill " +
                Path("logo.png") + " --opacity 50% --at 1,1"),
            0);
  Image out = ReadImage(Path("out.png"));
  EXPECT_FALSE(out.hasAlpha);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) {
        const int s = photo.Pixel(x, y)[c];
        const bool covered = x >= 1 && x < 4 && y >= 1;
        const int a = covered ? logo.Pixel(x - 1, y - 1)[3] : 0;
        if (a == 0) {
          // A transparent corner shows the photo (the masked mix may darken it a step).
          ASSERT_NEAR(out.Pixel(x, y)[c], s, 1) << x << "," << y;
        } else {
          // Half opacity, then as much of that as the logo is opaque (a step of rounding).
          const double half = (logo.Pixel(x - 1, y - 1)[c] + s) / 2.0;
          const double want = s + (half - s) * a / 255.0;
          ASSERT_NEAR(out.Pixel(x, y)[c], want, 2.0) << x << "," << y << " alpha " << a;
        }
      }

  // With --fill-mask as well: a mask of white (keep) left half and black (show)
  // right column; where the logo is opaque and the mask black, the fill shows fully.
  Image mask = Random(3, 3, false, 8);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) mask.Pixel(x, y)[c] = x == 2 ? 0 : y == 0 ? 0 : 255;
  WriteImage(Path("mask.png"), mask);
  ASSERT_EQ(Run("apply blend " + Path("photo.png") + " " + Path("masked.png") + " --fill " +
                Path("logo.png") + " --fill-mask " + Path("mask.png")),
            0);
  out = ReadImage(Path("masked.png"));
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(out.Pixel(1, 0)[c], logo.Pixel(1, 0)[c], 1);   // opaque, mask black: fill
    EXPECT_NEAR(out.Pixel(1, 1)[c], photo.Pixel(1, 1)[c], 1);  // opaque, mask white: photo
    EXPECT_NEAR(out.Pixel(2, 0)[c], photo.Pixel(2, 0)[c], 1);  // transparent, mask black
    EXPECT_NEAR(out.Pixel(0, 0)[c], photo.Pixel(0, 0)[c], 1);  // transparent, mask black
  }

  // Onto a picture with alpha: every effect writes its alpha back (scale: as scaled,
  // here to the same size; extract and combine through the alpha file).
  Image clear = Random(6, 4, true, 9);
  for (int32_t x = 0; x < 6; ++x) clear.Pixel(x, 0)[3] = 0;
  WriteImage(Path("clear.png"), clear);
  const std::string fill = " --fill " + Path("logo.png");
  for (const std::string& effect :
       std::vector<std::string>{"brightness --value 10", "contrast --value 20", "sepia --value 20",
                                "colorfilter --red 5", "grayscale", "invert", "scale --size 6x4",
                                "blend --opacity 0.5" + fill, "blend --mode multiply" + fill}) {
    const std::string name = effect.substr(0, effect.find(' '));
    const std::string args =
        effect.find(' ') == std::string::npos ? "" : effect.substr(effect.find(' '));
    ASSERT_EQ(Run("apply " + name + " " + Path("clear.png") + " " + Path("a.png") + args), 0)
        << effect;
    out = ReadImage(Path("a.png"));
    ASSERT_TRUE(out.hasAlpha) << effect;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x)
        ASSERT_EQ(out.Pixel(x, y)[3], clear.Pixel(x, y)[3]) << effect << " " << x << "," << y;
  }
  ASSERT_EQ(Run("apply extract " + Path("clear.png") + " " + Path("ch.png")), 0);
  ASSERT_EQ(Run("apply combine " + Path("ch.png") + " " + Path("back.png")), 0);
  out = ReadImage(Path("back.png"));
  ASSERT_TRUE(out.hasAlpha);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(out.Pixel(x, y)[c], clear.Pixel(x, y)[c]);
}

TEST_F(ApplyTest, FillPaintsRectanglesOfTheGivenSizeThroughARawBitmap) {
  if (!fs::exists(fs::path(PLUGHOST).parent_path() / host::Host::PluginFileName("pixelgrid")))
    GTEST_SKIP() << "pixelgrid is not part of this build";
  ASSERT_EQ(Run("fill " + Path("fill.bmp") +
                " --size 6x4 --background 102030 --rect 1,1,2,3,'#ff8000' --rect 4,0,9,1,00c0ff80"),
            0);
  Image out = ReadImage(Path("fill.bmp"));
  ASSERT_EQ(out.width, 6);
  ASSERT_EQ(out.height, 4);
  ASSERT_TRUE(out.hasAlpha);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const bool first = x >= 1 && x < 3 && y >= 1, second = x >= 4 && y == 0;
      using Bgra = std::array<int, 4>;
      const Bgra want = second  ? Bgra{0xff, 0xc0, 0x00, 0x80}
                        : first ? Bgra{0x00, 0x80, 0xff, 0xff}
                                : Bgra{0x30, 0x20, 0x10, 0xff};
      for (int c = 0; c < 4; ++c) ASSERT_EQ(out.Pixel(x, y)[c], want[c]) << x << "," << y;
    }
  std::string err;
  EXPECT_EQ(Run("fill " + Path("bad.bmp") + " --size 6x4 --rect 1,1,0,3,ff8000", &err), 1);
  EXPECT_NE(err.find("W and H at least 1"), std::string::npos) << err;
}

TEST_F(ApplyTest, BadInputIsExplainedAndLeavesNoFile) {
  WriteImage(Path("in.bmp"), Random(4, 4, false, 5));
  std::ofstream(Path("text.bmp")) << "not a picture";
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"apply brightness IN OUT --value 300",
       "ILLEGAL_INPUT_PARAMETER (4): a parameter is out of range; --value accepts -255 to 255"},
      {"apply sepia IN OUT --value 5", "--value accepts 10 to 55"},
      {"apply grayscale IN OUT --type purple", "--type must be a number or one of: ntsc-pal"},
      {"apply blend IN OUT --fill " + Path("in.bmp") + " --mode nosuch", "--mode must be"},
      {"apply blend IN OUT", "blend needs --fill FILE"},
      {"apply frobnicate IN OUT", "unknown effect frobnicate"},
      {"apply invert " + Path("text.bmp") + " OUT", "not a PNG, JPEG or BMP file"},
      {"apply invert " + Path("missing.bmp") + " OUT", "cannot read"},
      {"apply invert IN " + Path("out.gif"), "the output must end in .png, .jpg, .jpeg or .bmp"},
      {"apply brightness IN OUT --value 1 --bogus 2", "unknown option --bogus"},
      {"apply scale IN OUT", "scale needs --size WxH"},
      {"apply scale IN OUT --size 0x5", "INVALID_SOURCE_IMAGE|ILLEGAL_INPUT_PARAMETER"},
  };
  for (const auto& c : cases) {
    std::string arguments = c.arguments;
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"IN", Path("in.bmp")}, {"OUT", Path("out.bmp")}}) {
      const size_t at = arguments.find(" " + from);
      if (at != std::string::npos) arguments.replace(at + 1, from.size(), to);
    }
    std::string err;
    EXPECT_EQ(Run(arguments, &err), 1) << arguments;
    bool found = false;
    size_t start = 0;
    for (size_t bar; !found; start = bar + 1) {  // "a|b": either message
      bar = c.message.find('|', start);
      found = err.find(c.message.substr(start, bar - start)) != std::string::npos;
      if (bar == std::string::npos) break;
    }
    EXPECT_TRUE(found) << arguments << "\n  said: " << err;
    EXPECT_FALSE(fs::exists(Path("out.bmp"))) << arguments;
    EXPECT_FALSE(fs::exists(Path("out.bmp.plughost-partial"))) << arguments;
  }
}

}  // namespace
}  // namespace plughost
