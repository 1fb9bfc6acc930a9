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

// Fixture that gives each test its own scratch directory and runs the built command as a separate
// process. Tests pass pictures to it as files, so what they compare has gone through the command's
// own reading, effect and writing.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the directory name, so two tests running at the same time do not
    // overwrite each other's in.bmp or stderr.txt.
    dir_ = fs::temp_directory_path() /
           ("plughost-apply-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name. Without this, an old
    // output file could satisfy a check or break one that expects no file. remove_all accepts a
    // path that does not exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs after a failed ASSERT too, since that only returns from the test body, so the pictures of
  // a failing test are gone afterwards.
  void TearDown() override { fs::remove_all(dir_); }

  // Only builds the name and creates nothing. The result goes into command lines unquoted, so it
  // must hold no spaces or shell characters.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs plughost with the arguments; its exit status, standard error in err.
  int Run(const std::string& arguments, std::string* err = nullptr) const {
    const std::string errPath = Path("stderr.txt");
    // std::system hands the line to the shell, which splits the arguments, strips quotes such as
    // those in '#ff8000' and does the redirection. The redirection empties stderr.txt first, so
    // err holds the messages of this run alone.
    const int status =
        std::system((std::string(PLUGHOST) + " " + arguments + " 2>" + errPath).c_str());
    if (err != nullptr) {
      std::ifstream in(errPath);
      err->assign(std::istreambuf_iterator<char>(in), {});
    }
    // std::system returns a wait status, not the exit code: on Linux an exit code of 2 arrives as
    // 512. The macro takes the code out so that callers can compare with 0, 1 or 2.
    return WEXITSTATUS(status);
  }

  // The same size, alpha flag and seed give the same picture, so a failure can be repeated. An
  // opaque picture gets 255 in every fourth byte and draws no number for it, so the flag also
  // changes the colours that follow from a given seed.
  static Image Random(int32_t w, int32_t h, bool alpha, uint32_t seed) {
    Image image;
    image.width = w;
    image.height = h;
    image.hasAlpha = alpha;
    // The width is widened first, so the whole product is computed in size_t and not in 32 bits.
    image.bgra.resize(static_cast<size_t>(w) * h * 4);
    std::mt19937 random(seed);
    for (size_t i = 0; i < image.bgra.size(); ++i)
      image.bgra[i] = (i % 4 == 3 && !alpha) ? 255 : static_cast<uint8_t>(random());
    return image;
  }

  fs::path dir_;
};

// Limits a result to the range of a byte, as the brightness effect is expected to: 30 - 40 gives 0
// and not 246, which wrapping around would give.
int Clamp(int x) {
  return x < 0 ? 0 : x > 255 ? 255 : x;
}

TEST_F(ApplyTest, ToneEffectsFollowTheirFormulasAndKeepTransparency) {
  // The large picture's memory is prepared ahead of the reader.
  Image out;
  // The same check at two very different sizes: 35 pixels, and 2,250,000 pixels that take
  // 9,000,000 bytes as BGRA.
  for (const auto& [w, h] : {std::pair{7, 5}, std::pair{1500, 1500}}) {
    Image source = Random(w, h, false, 1);
    WriteImage(Path("in.bmp"), source);
    // ASSERT and not EXPECT, because the lines below read the output file, which is of no use if
    // the command failed.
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

  // The BMP half above has already run at this point, and a failure there has already ended the
  // test. Only the alpha checks need PNG.
  if (!PngSupported()) GTEST_SKIP() << "no PNG in this build";
  Image alpha = Random(6, 4, true, 2);
  WriteImage(Path("in.png"), alpha);
  ASSERT_EQ(Run("apply invert " + Path("in.png") + " " + Path("out.png") + " --threads 2"), 0);
  out = ReadImage(Path("out.png"));
  ASSERT_TRUE(out.hasAlpha);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // The match is exact at every alpha value, so colours must pass through without being
      // multiplied by alpha: a byte of 200 becomes 55 even where the pixel is nearly transparent.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.Pixel(x, y)[c], 255 - alpha.Pixel(x, y)[c]);
      ASSERT_EQ(out.Pixel(x, y)[3], alpha.Pixel(x, y)[3]);  // the mask became alpha again
    }
  // With the option the output is opaque, yet the colours are still the plain inverse of the
  // stored ones, not mixed with any background.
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
        // The 3x3 fill placed at 2,1 covers columns 2 to 4 and rows 1 to 3. Pixels outside must
        // equal the source exactly.
        const bool covered = x >= 2 && x < 5 && y >= 1 && y < 4;
        // Opacity 0.5 is a weight of 128 out of 256 for each side, and the shift rounds down: fill
        // 201 over source 100 gives 301 * 128 >> 8 = 150, not 151.
        const int want = covered ? (fill.Pixel(x - 2, y - 1)[c] * 128 + s * 128) >> 8 : s;
        ASSERT_EQ(out.Pixel(x, y)[c], want) << x << "," << y;
      }

  // A fill mask has the sense of every mask: black shows the fill, white keeps the
  // picture (each darkened by one step, the masked mix being a shift by 8).
  Image mask = Random(3, 3, false, 5);
  // Makes the first column black and the other two white, replacing the random colours. The index
  // steps over four bytes a pixel and c stops at 2, so alpha stays 255.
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
        // Picture column 2 lies under mask column 0, the black one, so the fill is expected there
        // and the source in columns 3 and 4.
        const int shown = x == 2 ? fill.Pixel(x - 2, y - 1)[c] : source.Pixel(x, y)[c];
        // The product is taken before the shift: 200 * 255 >> 8 is 199 and 255 becomes 254, while
        // 0 stays 0.
        ASSERT_EQ(out.Pixel(x, y)[c], shown * 255 >> 8) << x << "," << y;
      }

  ASSERT_EQ(Run("apply scale " + Path("in.bmp") + " " + Path("half.bmp") + " --size 4x3"), 0);
  out = ReadImage(Path("half.bmp"));
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 3);

  // The output name serves as a pattern: ch.bmp yields ch-red.bmp, ch-green.bmp and ch-blue.bmp.
  ASSERT_EQ(Run("apply extract " + Path("in.bmp") + " " + Path("ch.bmp")), 0);
  for (const char* channel : {"red", "green", "blue"})
    EXPECT_TRUE(fs::exists(Path(std::string("ch-") + channel + ".bmp"))) << channel;
  EXPECT_FALSE(fs::exists(Path("ch-alpha.bmp")));  // the source has no transparency
  // combine is given the same ch.bmp name that extract was given. Every colour byte must come back
  // unchanged, which would also reveal two swapped channels.
  ASSERT_EQ(Run("apply combine " + Path("ch.bmp") + " " + Path("back.bmp")), 0);
  out = ReadImage(Path("back.bmp"));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.Pixel(x, y)[c], source.Pixel(x, y)[c]);
}

TEST_F(ApplyTest, OneSideOrAPercentageKeepsTheAspectRatio) {
  // At 16x12 the height is three quarters of the width, which puts cases on both sides of the
  // rounding: width 3 gives 2.25 and so 2, width 2 gives 1.5 and so 2, width 1 gives 0.75 and so
  // 1.
  WriteImage(Path("in.bmp"), Random(16, 12, false, 6));
  // The side that follows is rounded to nearest, halves up, and is at least 1.
  const struct {
    // A percentage applies to each side of the source, not to a side already rounded: 10% gives
    // 1.6 and 1.2, so 2x1, whereas deriving the height from the rounded width of 2 would give 2.
    const char* options;
    int32_t width, height;
  } cases[] = {
      {"--width 4", 4, 3},       {"--height 6", 8, 6},
      {"--size 8x", 8, 6},       {"--size x3", 4, 3},
      {"--width 3", 3, 2},       {"--width 2", 2, 2},
      {"--size 1x", 1, 1},       {"--width 40", 40, 30},
      {"--size 50%", 8, 6},      {"--size 50%x25%", 8, 3},
      {"--width 10%", 2, 1},     {"--size 12.5%", 2, 2},
      {"--size 5x7", 5, 7},      {"--width 5 --height 7", 5, 7},
      {"--height 200%", 32, 24},
  };
  for (const auto& c : cases) {
    // Each case overwrites out.bmp, so the exit status has to be checked before the file is read,
    // or the previous case's picture could be measured.
    ASSERT_EQ(Run("apply scale " + Path("in.bmp") + " " + Path("out.bmp") + " " + c.options), 0)
        << c.options;
    const Image out = ReadImage(Path("out.bmp"));
    EXPECT_EQ(out.width, c.width) << c.options;
    EXPECT_EQ(out.height, c.height) << c.options;
  }
  // The same scaling as the size given in full.
  ASSERT_EQ(Run("apply scale " + Path("in.bmp") + " " + Path("full.bmp") + " --size 4x3"), 0);
  ASSERT_EQ(Run("apply scale " + Path("in.bmp") + " " + Path("out.bmp") + " --width 4"), 0);
  // Compares whole pixel buffers, so a derived side must lead to the same pixels and not merely
  // the same dimensions.
  EXPECT_EQ(ReadImage(Path("out.bmp")).bgra, ReadImage(Path("full.bmp")).bgra);
}

TEST_F(ApplyTest, GravityPlacesTheFillFromAnEdgeOrTheCentre) {
  const Image source = Random(10, 7, false, 7);
  const Image fill = Random(3, 2, false, 8);
  WriteImage(Path("in.bmp"), source);
  WriteImage(Path("fill.bmp"), fill);
  // --at 1,1 counts from the edge named, into the picture; from the centre,
  // right and down (centre: half the picture less half the fill, each halved on
  // its own). --size 2x keeps the fill's height.
  const struct {
    // Worked for the 10x7 picture and 3x2 fill at 1,1: south-east gives 10 - 3 - 1 = 6 and 7 - 2 -
    // 1 = 4. Center gives 5 - 1 + 1 = 5 across, where halving the difference of 7 in one go would
    // give 4.
    const char* options;
    // The rectangle expected to be covered, in picture coordinates. For east with 50%, the fill's
    // 3x2 becomes 2x1, with 1.5 rounded up, so it starts at 10 - 2 = 8 and 3 - 0 = 3.
    int32_t x, y, w, h;
  } cases[] = {
      {"--gravity north-west --at 1,1", 1, 1, 3, 2},  {"--gravity north --at 1,1", 5, 1, 3, 2},
      {"--gravity NorthEast --at 1,1", 6, 1, 3, 2},   {"--gravity west --at 1,1", 1, 3, 3, 2},
      {"--gravity center --at 1,1", 5, 3, 3, 2},      {"--gravity east --at 1,1", 6, 3, 3, 2},
      {"--gravity south-west --at 1,1", 1, 4, 3, 2},  {"--gravity south --at 1,1", 5, 4, 3, 2},
      {"--gravity south-east --at 1,1", 6, 4, 3, 2},  {"--gravity southeast", 7, 5, 3, 2},
      {"--gravity centre --at -1,-2", 3, 0, 3, 2},    {"--at 2,1", 2, 1, 3, 2},
      {"--gravity south-east --size 2x", 8, 5, 2, 2}, {"--gravity east --size 50%", 8, 3, 2, 1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run("apply blend " + Path("in.bmp") + " " + Path("out.bmp") + " --fill " +
                  Path("fill.bmp") + " " + c.options),
              0)
        << c.options;
    Image out = ReadImage(Path("out.bmp"));
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        const bool covered = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        // The row stride stays 3, the fill's full width, even when c.w is 2: --size cuts a piece
        // from the fill's top left corner and does not scale it.
        const uint8_t* want = covered ? fill.bgra.data() + ((y - c.y) * 3 + (x - c.x)) * 4
                                      : source.bgra.data() + (y * 10 + x) * 4;
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(out.Pixel(x, y)[k], want[k]) << c.options << " at " << x << "," << y;
      }
  }
  // An opacity as a percentage is the same opacity.
  for (const char* opacity : {"0.5", "50%"})
    ASSERT_EQ(Run("apply blend " + Path("in.bmp") + " " + Path(std::string(opacity) + ".bmp") +
                  " --fill " + Path("fill.bmp") + " --opacity " + opacity),
              0);
  // The opacity text doubles as the file name, which keeps both results for this comparison.
  EXPECT_EQ(ReadImage(Path("0.5.bmp")).bgra, ReadImage(Path("50%.bmp")).bgra);
}

// Transparency: a fill's alpha decides where it shows (times --fill-mask), and
// every effect writes the picture's alpha back.
TEST_F(ApplyTest, TransparencyIsKeptAndAFillsAlphaShowsIt) {
  if (!PngSupported()) GTEST_SKIP() << "no PNG in this build";
  // A logo: opaque in its middle column, transparent at the sides, half in row 1.
  Image logo = Random(3, 3, false, 6);
  // Random made the picture opaque. The flag has to be set as well as the alpha bytes, so that the
  // written PNG carries them.
  logo.hasAlpha = true;
  // The middle column is 255 in all rows, the sides are 128 in row 1 and 0 in rows 0 and 2, so
  // each kind of pixel occurs.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) logo.Pixel(x, y)[3] = x == 1 ? 255 : y == 1 ? 128 : 0;
  WriteImage(Path("logo.png"), logo);
  Image photo = Random(5, 4, false, 7);
  WriteImage(Path("photo.png"), photo);
  ASSERT_EQ(Run("apply blend " + Path("photo.png") + " " + Path("out.png") + " --fill " +
                Path("logo.png") + " --opacity 50% --at 1,1"),
            0);
  Image out = ReadImage(Path("out.png"));
  // The fill's alpha steers the mix only. An opaque photo must not gain transparency from it.
  EXPECT_FALSE(out.hasAlpha);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) {
        const int s = photo.Pixel(x, y)[c];
        // No lower limit on y is needed: the logo's three rows start at row 1 and end on row 3,
        // the photo's last.
        const bool covered = x >= 1 && x < 4 && y >= 1;
        const int a = covered ? logo.Pixel(x - 1, y - 1)[3] : 0;
        if (a == 0) {
          // A transparent corner shows the photo (the masked mix may darken it a step).
          ASSERT_NEAR(out.Pixel(x, y)[c], s, 1) << x << "," << y;
        } else {
          // Half opacity, then as much of that as the logo is opaque (a step of rounding).
          const double half = (logo.Pixel(x - 1, y - 1)[c] + s) / 2.0;
          // For example, logo 200 over photo 100 gives half = 150, and alpha 128 then gives 100 +
          // 50 * 128 / 255, about 125.1.
          const double want = s + (half - s) * a / 255.0;
          ASSERT_NEAR(out.Pixel(x, y)[c], want, 2.0) << x << "," << y << " alpha " << a;
        }
      }

  // With --fill-mask as well: a mask of white (keep) left half and black (show)
  // right column; where the logo is opaque and the mask black, the fill shows fully.
  Image mask = Random(3, 3, false, 8);
  // The top row and the right column become black, the other four pixels white. Together with the
  // logo's alpha this gives opaque and transparent pixels under black, and an opaque one under
  // white.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) mask.Pixel(x, y)[c] = x == 2 ? 0 : y == 0 ? 0 : 255;
  WriteImage(Path("mask.png"), mask);
  // Without --at or --gravity the fill lies at the picture's top left corner, so logo, mask and
  // photo share coordinates in the checks below.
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
  // A fully transparent row makes sure that alpha 0 is tested whatever the random bytes are. The
  // extract and combine check at the end also wants the colours under it unchanged.
  for (int32_t x = 0; x < 6; ++x) clear.Pixel(x, 0)[3] = 0;
  WriteImage(Path("clear.png"), clear);
  const std::string fill = " --fill " + Path("logo.png");
  for (const std::string& effect :
       std::vector<std::string>{"brightness --value 10", "contrast --value 20", "sepia --value 20",
                                "colorfilter --red 5", "grayscale", "invert", "scale --size 6x4",
                                "blend --opacity 0.5" + fill, "blend --mode multiply" + fill}) {
    // Splits at the first space, because the file names must go between the effect's name and its
    // options: "sepia --value 20" becomes "sepia" and " --value 20".
    const std::string name = effect.substr(0, effect.find(' '));
    // The options keep their leading space and can be appended as they are. An effect without
    // options is handled apart because substr throws when its start is npos.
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
  // All four channels are compared here, alpha included.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(out.Pixel(x, y)[c], clear.Pixel(x, y)[c]);
}

TEST_F(ApplyTest, FillPaintsRectanglesOfTheGivenSizeThroughARawBitmap) {
  // The fill command depends on this plugin, which is looked for in the directory of the command
  // itself.
  if (!fs::exists(fs::path(PLUGHOST).parent_path() / host::Host::PluginFileName("pixelgrid")))
    GTEST_SKIP() << "pixelgrid is not part of this build";
  // Covers the accepted colour forms: six digits are RRGGBB and opaque, with or without #, and
  // eight digits end in alpha. The second rectangle is 9 wide from column 4 of 6, so it has to be
  // cut at the edge.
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
      // Expected bytes are in memory order, blue first: 00c0ff80 becomes ff, c0, 00, 80. The
      // translucent rectangle replaces the background and is not mixed with it.
      const Bgra want = second  ? Bgra{0xff, 0xc0, 0x00, 0x80}
                        : first ? Bgra{0x00, 0x80, 0xff, 0xff}
                                : Bgra{0x30, 0x20, 0x10, 0xff};
      for (int c = 0; c < 4; ++c) ASSERT_EQ(out.Pixel(x, y)[c], want[c]) << x << "," << y;
    }
  std::string err;
  EXPECT_EQ(Run("fill " + Path("bad.bmp") + " --size 6x4 --rect 1,1,0,3,ff8000", &err), 2);
  EXPECT_NE(err.find("W and H at least 1"), std::string::npos) << err;
  // A colour is quoted as it was typed.
  EXPECT_EQ(Run("fill " + Path("bad.bmp") + " --size 6x4 --background navy", &err), 2);
  EXPECT_NE(err.find("not \"navy\""), std::string::npos) << err;
  EXPECT_EQ(Run("fill " + Path("bad.bmp") + " --sise 6x4", &err), 2);
  EXPECT_NE(err.find("unknown option --sise (did you mean --size?)"), std::string::npos) << err;
  // All three failing commands above named this file, and none of them may have created it.
  EXPECT_FALSE(fs::exists(Path("bad.bmp")));
}

// "--option=VALUE" is "--option VALUE", and after "--" every argument is an
// operand, even one that starts with a dash.
TEST_F(ApplyTest, OptionsTakeEqualsAndEndAtDoubleDash) {
  Image source = Random(5, 3, false, 6);
  WriteImage(Path("-in.bmp"), source);
  const std::string in = Path("-in.bmp");
  for (const std::string& arguments :
       {"apply brightness " + in + " " + Path("a.bmp") + " --value=-40",
        "apply brightness --value -40 --quiet -- " + in + " " + Path("a.bmp"),
        "apply brightness -q --value=-40 " + in + " -- " + Path("a.bmp")}) {
    // Without this, a command that exits with 0 but writes nothing would pass on the file of the
    // spelling before it.
    fs::remove(Path("a.bmp"));
    std::string err;
    ASSERT_EQ(Run(arguments, &err), 0) << arguments << "\n  said: " << err;
    Image out = ReadImage(Path("a.bmp"));
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out.Pixel(x, y)[c], Clamp(source.Pixel(x, y)[c] - 40)) << arguments;
  }
}

TEST_F(ApplyTest, BadInputIsExplainedAndLeavesNoFile) {
  WriteImage(Path("in.bmp"), Random(4, 4, false, 5));
  // Not a picture: a case with it as INPUT shows its usage error was found
  // before the input was decoded.
  std::ofstream(Path("text.bmp")) << "not a picture";
  // A directory whose name ends like a picture's, so the extension alone does not reject it and
  // the error has to come from opening it.
  fs::create_directory(Path("folder.bmp"));
  const std::string text = Path("text.bmp");
  // Exit status 2 for a usage error, 1 for a failure.
  const struct {
    int status;
    // The words IN and OUT stand for the paths of in.bmp and out.bmp, put in by the loop below.
    // Other files are spelled out in full.
    std::string arguments;
    // Text that must occur somewhere in standard error, not the whole of it.
    std::string message;
  } cases[] = {
      {2, "apply brightness " + text + " OUT --value 300",
       "--value 300: brightness takes -255 to 255"},
      {2, "apply sepia " + text + " OUT --value 5", "--value 5: sepia takes 10 to 55"},
      {2, "apply grayscale " + text + " OUT --type purple",
       "--type must be a number or one of: ntsc-pal"},
      {2, "apply blend " + text + " OUT --fill " + Path("in.bmp") + " --mode nosuch",
       "--mode must be"},
      {2, "apply blend " + text + " OUT", "blend needs --fill FILE"},
      {2, "apply frobnicate IN OUT", "unknown effect frobnicate"},
      {1, "apply invert " + text + " OUT", "not a PNG, JPEG or BMP file"},
      {1, "apply invert " + Path("missing.bmp") + " OUT", "cannot read"},
      {1, "apply invert " + Path("folder.bmp") + " OUT", "folder.bmp is a directory"},
      {1, "apply blend IN OUT --fill " + Path("folder.bmp"), "folder.bmp is a directory"},
      {1, "apply invert " + text + " " + Path("nosuch/out.bmp"), "cannot write"},
      {2, "apply invert IN " + Path("out.gif"), "the output must end in .png, .jpg, .jpeg or .bmp"},
      // Unknown options come first, with the nearest accepted one, wherever
      // they stand; one before the operands takes none of them as its value.
      {2, "apply brightness " + text + " OUT --value 1 --bogus 2", "unknown option --bogus"},
      {2, "apply brightness " + text + " OUT --valeu 10",
       "unknown option --valeu (did you mean --value?)"},
      {2, "apply brightness --valeu " + text + " OUT",
       "unknown option --valeu (did you mean --value?)"},
      {2, "apply scale " + text + " OUT --hieght 3",
       "unknown option --hieght (did you mean --height?)"},
      {2, "apply invert IN OUT --ignore-alpha=yes", "--ignore-alpha takes no value"},
      {2, "apply brightness IN OUT --value", "--value needs a value"},
      {2, "apply invert IN OUT extra", "unexpected operand \"extra\""},
      {2, "apply invert IN -- OUT --quiet", "unexpected operand \"--quiet\""},
      {2, "apply brightness " + text + " OUT --value 5 --threads 9",
       "--threads 9: the effects take -1 to 8"},
      {2, "apply invert " + text + " OUT --quality 0", "--quality 0: JPEG quality is 1 to 100"},
      {2, "apply scale " + text + " OUT", "scale needs --size WxH"},
      {2, "apply scale " + text + " OUT --size 0x5",
       "--size: the width must be from 1 to 32767, not 0"},
      {2, "apply scale " + text + " OUT --size 40000x", "1 to 32767 pixels a side"},
      {2, "apply scale " + text + " OUT --height -3", "the height must be from 1 to 32767, not -3"},
      {2, "apply scale IN OUT --size 200",
       "--size must be WxH, Wx, xH or a percentage such as 50%"},
      {2, "apply scale IN OUT --size 50x25%", "both sides in pixels or both as percentages"},
      {2, "apply scale IN OUT --size 0%", "a percentage must be above 0%"},
      {2, "apply scale IN OUT --width 1000000%", "1 to 32767 pixels a side"},
      {2, "apply blend " + text + " OUT --fill " + Path("in.bmp") + " --opacity 150%",
       "--opacity must be from 0 to 1, or 0% to 100%"},
      {2, "apply blend " + text + " OUT --fill " + Path("in.bmp") + " --gravity up",
       "--gravity must be one of north-west, north, north-east, west, center"},
      {2, "apply blend IN OUT --fill " + Path("in.bmp") + " --size 5x1",
       "--size: the width must be from 1 to 4 (the fill's width), not 5"},
  };
  for (const auto& c : cases) {
    std::string arguments = c.arguments;
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"IN", Path("in.bmp")}, {"OUT", Path("out.bmp")}}) {
      // The space in the search keeps a match to the start of an argument, and at + 1 leaves that
      // space in place. Only the first match is replaced, and a case without the word stays as it
      // is.
      const size_t at = arguments.find(" " + from);
      if (at != std::string::npos) arguments.replace(at + 1, from.size(), to);
    }
    std::string err;
    // EXPECT lets the remaining cases run after a failure, so one run reports every wrong message.
    EXPECT_EQ(Run(arguments, &err), c.status) << arguments << "\n  said: " << err;
    bool found = false;
    size_t start = 0;
    // For "a|b", the first pass looks for "a"; if that is absent, start moves past the bar and the
    // second pass looks for "b", with bar at npos, which ends the loop. A message without a bar is
    // searched for whole in one pass.
    for (size_t bar; !found; start = bar + 1) {  // "a|b": either message
      bar = c.message.find('|', start);
      found = err.find(c.message.substr(start, bar - start)) != std::string::npos;
      if (bar == std::string::npos) break;
    }
    EXPECT_TRUE(found) << arguments << "\n  said: " << err;
    EXPECT_FALSE(fs::exists(Path("out.bmp"))) << arguments;
    // Neither the output nor a partly written file beside it may remain, whether the error came
    // from the arguments or from reading the input.
    EXPECT_FALSE(fs::exists(Path("out.bmp.plughost-partial"))) << arguments;
  }
}

}  // namespace
}  // namespace plughost
