// lumascale through our host, loaded after lumatone: registration, the three
// methods against the formulas on every picture kind and thread count, the
// examples of the effect's description, masks, error codes, progress, and a
// host without lumatone.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/pictures.h"
#include "reference.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

using lumascale::reference::Image;
namespace reference = lumascale::reference;

// The text must match the registered declaration character for character: the same constants
// select the method in the calls below and are compared with the class's method list in the
// registration test.
constexpr const char* kBilinear =
    "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as Integer) as Picture";
constexpr const char* kHorizontal =
    "StretchHorizontal(source as Picture,dstWidth as Integer) as Picture";
constexpr const char* kVertical =
    "StretchVertical(source as Picture,dstHeight as Integer) as Picture";

// What the host's new pictures hold before anything is written.
constexpr uint8_t kNewPictureByte = 0xFF;

// The values ErrorCode is expected to hold after a call. kIllegal stands for arguments refused as
// such (a size of 0 or less, a nil source), kInvalidSource for an existing picture whose depth or
// pixels cannot be used.
enum Code { kNoError = 0, kInvalidMask = 1, kInvalidSource = 2, kNoDestination = 3, kIllegal = 4 };

// The copy of a picture's stored rows, padding included.
Image ImageOf(Ref picture) {
  const PictureView v = ViewPicture(picture);
  // The last argument is the padding, so the image's rowBytes comes out equal to the picture's. A
  // 24-bit row of 30 pixels has 90 pixel bytes; with a rowBytes of 92 the padding is 2.
  Image image(v.width, v.height, v.depth / 8, v.rowBytes - v.width * (v.depth / 8));
  // One flat copy is enough because both sides have the same row length. Rows stay in storage
  // order, also for bottom-up pictures, which is the order ExpectPicture compares in.
  std::copy(v.firstStoredRow, v.firstStoredRow + v.rowBytes * v.height, image.bytes.begin());
  return image;
}

// A 4-byte copy of an image's bytes 0 to 2 (what the 32-bit conversion of a
// mask holds there).
Image As32(const Image& image) {
  // Byte 3 stays at the constructor's fill of 0. That does not affect the expected results, since
  // the reference formulas read bytes 0 to 2 only and take byte 3 of the output from their fill
  // argument.
  Image out(image.width, image.height, 4);
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) out.At(x, y)[c] = image.At(x, y)[c];
  return out;
}

// The caller has to take ownership of the returned reference. Padding and fourth bytes are random
// too, so a scaler that mixed them into its result would differ from the reference.
Ref RandomPicture(int32_t w, int32_t h, int32_t depth, std::mt19937& rng) {
  Ref picture = NewPicture(w, h, depth);
  const PictureView v = ViewPicture(picture);
  for (int32_t i = 0; i < v.rowBytes * h; ++i) v.firstStoredRow[i] = static_cast<uint8_t>(rng());
  return picture;
}

// The entry point is looked up by name in the current host and cast by hand, so the name in the
// string and the function type must be changed together.
void SetMask(Ref picture, Ref mask) {
  auto setter = reinterpret_cast<hostbind::entry_type::PictureMaskSetter>(
      Host::Current().Resolve("PictureMaskSetter"));
  setter(picture, mask);
}

// Every stored byte of picture: pixels as in expected (which has no padding),
// padding as the host made it.
void ExpectPicture(Ref picture, const Image& expected) {
  // A failed ASSERT in here returns from this helper only; the calling test goes on with its next
  // line.
  ASSERT_NE(picture, nullptr);
  const PictureView v = ViewPicture(picture);
  ASSERT_EQ(v.width, expected.width);
  ASSERT_EQ(v.height, expected.height);
  ASSERT_EQ(v.depth / 8, expected.bytesPerPixel);
  const int32_t pixelBytes = v.width * (v.depth / 8);
  for (int32_t r = 0; r < v.height; ++r) {
    const uint8_t* row = v.StoredRow(r);
    // At(0, r)[i] walks the whole row bytewise, which is valid because i stays below the pixel
    // bytes. For 32-bit pictures this also compares each fourth byte with the fill the reference
    // was given.
    for (int32_t i = 0; i < pixelBytes; ++i)
      ASSERT_EQ(row[i], expected.At(0, r)[i]) << "stored row " << r << " byte " << i;
    for (int32_t i = pixelBytes; i < v.rowBytes; ++i)
      ASSERT_EQ(row[i], kNewPictureByte) << "padding of stored row " << r;
  }
}

// Each test gets a fresh host setup and one ScaleEffect, which keeps its property values and error
// code from call to call within the test. Tests that loop therefore have to set IgnoreMask or the
// hint back themselves.
class ScaleTest : public HostTest {
 protected:
  void SetUp() override {
    // The order matters: ScaleEffect derives from MPImageFilter, which lumatone registers, so
    // lumascale loaded first would fail to register its class.
    LoadOrFail("lumatone");
    LoadOrFail("lumascale");
    // front() is evaluated only when the assertion fails, so it is never called on an empty list.
    ASSERT_TRUE(host.Errors().empty()) << host.Errors().front();
    effect = Owned{New("ScaleEffect")};
    ASSERT_TRUE(effect);
  }
  void TearDown() override {
    // The effect is released before the base class tears down, so that no object of the plugin is
    // still held at that point.
    effect.reset();
    HostTest::TearDown();
  }

  int32_t ErrorCode() { return Get<int32_t>(effect.get(), "ErrorCode"); }
  // The three wrappers return a bare reference that the caller must own; the tests put it into an
  // Owned at once. ErrorCode describes the latest call, so it has to be read before the next one.
  Ref Bilinear(Ref source, int32_t w, int32_t h) {
    return Call<Ref>(effect.get(), kBilinear, source, w, h);
  }
  Ref Horizontal(Ref source, int32_t w) { return Call<Ref>(effect.get(), kHorizontal, source, w); }
  Ref Vertical(Ref source, int32_t h) { return Call<Ref>(effect.get(), kVertical, source, h); }

  Owned effect;
  // The fixed seed gives each test the same pictures on every run, as the fixture is built anew
  // for each test.
  std::mt19937 rng{7};
};

TEST_F(ScaleTest, RegistersScaleEffectUnderMPImageFilter) {
  EXPECT_EQ(host.PluginVersion("lumascale"), 13);
  const auto classes = host.Classes("lumascale");
  ASSERT_EQ(classes.size(), 1u);
  const ClassInfo& cls = *classes[0];
  EXPECT_EQ(cls.name, "ScaleEffect");
  ASSERT_NE(cls.superclass, nullptr);
  EXPECT_EQ(cls.superclass->name, "MPImageFilter");
  EXPECT_EQ(cls.flags, 4u);
  // The class's own data is a single byte, the IgnoreMask flag at offset 0, read and written
  // directly. It owns nothing, which fits the missing destructor below.
  EXPECT_EQ(cls.dataSize, 1u);
  EXPECT_TRUE(cls.interfaces.empty());
  EXPECT_EQ(cls.destructor, nullptr);
  ASSERT_EQ(cls.properties.size(), 1u);
  const PropertyInfo& ignore = cls.properties[0];
  EXPECT_EQ(ignore.name, "IgnoreMask");
  EXPECT_EQ(ignore.type, "Boolean");
  EXPECT_EQ(ignore.flags, 0u);
  EXPECT_TRUE(ignore.StoredGet() && ignore.StoredSet());
  EXPECT_EQ(ignore.offset, 0u);
  std::vector<std::string> methods;
  for (const MethodInfo& m : cls.methods) {
    methods.push_back(m.declaration);
    EXPECT_EQ(m.flags, 0u);
  }
  // Comparing whole vectors fixes the order of registration as well as the texts.
  EXPECT_EQ(methods, (std::vector<std::string>{kBilinear, kHorizontal, kVertical}));

  // A new object: IgnoreMask false, and the MPImageFilter part initialised.
  EXPECT_FALSE(Get<bool>(effect.get(), "IgnoreMask"));
  EXPECT_EQ(ErrorCode(), kNoError);
  EXPECT_EQ(Get<int32_t>(effect.get(), "MultiprocessingHint"), 0);
}

TEST_F(ScaleTest, RegistersOnlyOnPictureHosts) {
  // The effect belongs to the host that RestartHost is about to replace, so it must be let go
  // first.
  effect.reset();
  for (double version : {2010.99, 100.0, 2011.0, 99.0}) {
    RestartHost();
    host.SetVersion(version);
    LoadOrFail("lumatone");
    LoadOrFail("lumascale");
    // 100.0 is accepted as a special case although it lies below 2011. Of the four versions, 100.0
    // and 2011.0 register, while 99.0 and 2010.99 do not.
    const bool registers = version == 100.0 || version >= 2011.0;
    EXPECT_EQ(host.FindClass("ScaleEffect") != nullptr, registers) << version;
    // Declining to register on such a host is silent: the class is absent, but no error is
    // recorded.
    EXPECT_TRUE(host.Errors().empty()) << version;
  }
}

// A plain TEST, because the ScaleTest fixture would load lumatone before the body runs.
TEST(ScaleWithoutLumatone, RegistrationFailsCleanly) {
  Host host;
  // Load succeeds even though the class cannot be registered; the failure shows up only in the
  // host's error list.
  ASSERT_TRUE(host.Load("lumascale")) << host.LastError();
  EXPECT_EQ(host.FindClass("ScaleEffect"), nullptr);
  ASSERT_EQ(host.Errors().size(), 1u);
  EXPECT_NE(host.Errors()[0].find("MPImageFilter"), std::string::npos) << host.Errors()[0];
  // Loading lumatone afterwards works; the host's books stay balanced.
  ASSERT_TRUE(host.Load("lumatone")) << host.LastError();
  EXPECT_NE(host.FindClass("MPImageFilter"), nullptr);
  EXPECT_TRUE(host.GetBooks().Balanced()) << host.GetBooks();
}

// The examples of the effect's description.
TEST_F(ScaleTest, DescribedExamples) {
  // Reducing a 10-pixel row to 4 (step 2.5), each channel its own row of values.
  Owned row{NewPicture(10, 1, 32)};
  const int p[3][10] = {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90},
                        {255, 254, 3, 7, 100, 1, 1, 2, 200, 201},
                        {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  for (int x = 0; x < 10; ++x)
    for (int c = 0; c < 3; ++c)
      ViewPicture(row.get()).PixelAt(x, 0)[c] = static_cast<uint8_t>(p[c][x]);
  Owned reduced{Horizontal(row.get(), 4)};
  ASSERT_TRUE(reduced);
  for (int c = 0; c < 3; ++c) {
    const int* q = p[c];
    // Source pixels 2 and 7 straddle an output edge and give half their weight to each side.
    // Channel 0 works out as (0 + 10 + 10) / 2.5 = 8, then 32, 58 and 82.
    const double want[4] = {(q[0] + q[1] + 0.5 * q[2]) / 2.5, (0.5 * q[2] + q[3] + q[4]) / 2.5,
                            (q[5] + q[6] + 0.5 * q[7]) / 2.5, (0.5 * q[7] + q[8] + q[9]) / 2.5};
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(ViewPicture(reduced.get()).PixelAt(x, 0)[c], reference::R(want[x]))
          << "channel " << c << " x " << x;
  }

  // Enlarging 0, 100 to four pixels: 0, 50, 100, 100 (the edge repeats).
  Owned pair{NewPicture(2, 1, 24)};
  for (int c = 0; c < 3; ++c) {
    ViewPicture(pair.get()).PixelAt(0, 0)[c] = 0;
    ViewPicture(pair.get()).PixelAt(1, 0)[c] = 100;
  }
  Owned grown{Horizontal(pair.get(), 4)};
  ASSERT_TRUE(grown);
  // The step is 2 / 4 = 0.5, so the outputs sample positions 0, 0.5, 1 and 1.5. At 1.5 the right
  // neighbour would be pixel 2, which does not exist, so pixel 1 is used twice and gives 100.
  const int want[4] = {0, 50, 100, 100};
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ViewPicture(grown.get()).PixelAt(x, 0)[c], want[x]);

  // The own size gives a copy of bytes 0 to 2; byte 3 keeps the new picture's.
  Owned source{RandomPicture(23, 19, 32, rng)};
  Owned same{Bilinear(source.get(), 23, 19)};
  ASSERT_TRUE(same);
  EXPECT_EQ(ErrorCode(), kNoError);
  const PictureView a = ViewPicture(source.get()), b = ViewPicture(same.get());
  for (int32_t y = 0; y < 19; ++y)
    for (int32_t x = 0; x < 23; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(b.PixelAt(x, y)[c], a.PixelAt(x, y)[c]);
      ASSERT_EQ(b.PixelAt(x, y)[3], kNewPictureByte);
    }
}

// Every method and direction on every kind of picture the host makes, with
// several thread counts: each result byte as the formulas give it.
TEST_F(ScaleTest, MatchesTheFormulasOnEveryPictureKind) {
  const struct {
    const char* name;
    int32_t w, h;  // destination; 0 keeps the source's
    int method;    // 0 BilinearScale, 1 StretchHorizontal, 2 StretchVertical
  } ops[] = {
      {"grow both", 61, 40, 0},       {"shrink both", 13, 9, 0}, {"grow x, shrink y", 50, 7, 0},
      {"shrink x, grow y", 7, 50, 0}, {"same size", 0, 0, 0},    {"wider", 80, 0, 1},
      {"narrower", 11, 0, 1},         {"taller", 0, 47, 2},      {"shorter", 0, 5, 2},
  };
  const PictureStorage storages[] = {PictureStorage::DibSection, PictureStorage::PackedBitmap,
                                     PictureStorage::PackedBitmapKind0};
  const int32_t hints[] = {1, 2, 0, 8, -1};
  int run = 0;
  for (PictureStorage storage : storages)
    for (bool bottomUp : {false, true})
      for (int32_t depth : {24, 32}) {
        // This must come before RandomPicture, as it decides how the host lays out the pictures it
        // makes from here on.
        host.Pictures() = {storage, bottomUp};
        Owned source{RandomPicture(30, 22, depth, rng)};  // 24-bit rows are padded
        const Image image = ImageOf(source.get());
        for (const auto& op : ops) {
          const int32_t w = op.w == 0 ? 30 : op.w, h = op.h == 0 ? 22 : op.h;
          // The counter runs on across picture kinds. With nine operations and five hints, an
          // operation's hint index moves by 4 (mod 5) from one kind to the next, so five kinds in
          // a row give it all five hints.
          const int32_t hint = hints[run++ % 5];
          SCOPED_TRACE(std::string(op.name) + ", " + std::to_string(depth) + " bits, storage " +
                       std::to_string(static_cast<int>(storage)) + (bottomUp ? ", bottom-up" : "") +
                       ", hint " + std::to_string(hint));
          Set<int32_t>(effect.get(), "MultiprocessingHint", hint);
          Owned result;
          Image expected;
          if (op.method == 0) {
            result = Owned{Bilinear(source.get(), w, h)};
            expected = reference::BilinearScale(image, w, h, kNewPictureByte);
          } else if (op.method == 1) {
            result = Owned{Horizontal(source.get(), w)};
            expected = reference::StretchHorizontal(image, w, kNewPictureByte);
          } else {
            result = Owned{Vertical(source.get(), h)};
            expected = reference::StretchVertical(image, h, kNewPictureByte);
          }
          EXPECT_EQ(ErrorCode(), kNoError);
          ExpectPicture(result.get(), expected);
          // The source has no mask, so the result must not gain one.
          EXPECT_EQ(PeekPictureMask(result.get()), nullptr);
        }
      }
}

TEST_F(ScaleTest, MasksAreScaledAlongsideUnlessIgnored) {
  for (int32_t maskDepth : {24, 32}) {
    Owned source{RandomPicture(30, 20, 24, rng)};
    Owned mask{RandomPicture(30, 20, maskDepth, rng)};
    SetMask(source.get(), mask.get());
    // The expected mask is built from a 4-byte image even for a 24-bit mask, because the result's
    // mask is 32-bit in both cases.
    const Image maskImage = As32(ImageOf(mask.get()));
    const struct {
      int method;
      // For the one-direction methods the other size repeats the source's 30 or 20; it only serves
      // the trace text, since the call does not take it.
      int32_t w, h;
    } ops[] = {{0, 45, 31}, {0, 11, 6}, {0, 40, 10}, {1, 7, 20},
               {1, 33, 20}, {2, 30, 3}, {2, 30, 41}};
    for (const auto& op : ops) {
      SCOPED_TRACE(std::to_string(maskDepth) + "-bit mask, method " + std::to_string(op.method) +
                   " to " + std::to_string(op.w) + "x" + std::to_string(op.h));
      // Needed on each pass, because the previous one left IgnoreMask at true.
      Set<bool>(effect.get(), "IgnoreMask", false);
      Owned result{op.method == 0   ? Bilinear(source.get(), op.w, op.h)
                   : op.method == 1 ? Horizontal(source.get(), op.w)
                                    : Vertical(source.get(), op.h)};
      ASSERT_TRUE(result);
      EXPECT_EQ(ErrorCode(), kNoError);
      const Image expected =
          op.method == 0   ? reference::BilinearScale(maskImage, op.w, op.h, kNewPictureByte)
          : op.method == 1 ? reference::StretchHorizontal(maskImage, op.w, kNewPictureByte)
                           : reference::StretchVertical(maskImage, op.h, kNewPictureByte);
      // The mask is only peeked at, not owned, so it may be used only while result is alive.
      const Ref resultMask = PeekPictureMask(result.get());
      ExpectPicture(resultMask, expected);
      // The source keeps its own mask.
      EXPECT_EQ(PeekPictureMask(source.get()), mask.get());

      Set<bool>(effect.get(), "IgnoreMask", true);
      Owned plain{op.method == 0   ? Bilinear(source.get(), op.w, op.h)
                  : op.method == 1 ? Horizontal(source.get(), op.w)
                                   : Vertical(source.get(), op.h)};
      ASSERT_TRUE(plain);
      EXPECT_EQ(PeekPictureMask(plain.get()), nullptr);
    }
  }
}

TEST_F(ScaleTest, FailuresSetTheirCodeAndASuccessResetsIt) {
  Owned source{RandomPicture(12, 10, 32, rng)};
  Owned grey{NewPicture(12, 10, 8)};
  Owned locked{RandomPicture(12, 10, 24, rng)};
  FailLockingPicture(locked.get());
  const struct {
    const char* name;
    // The call is stored and run later, inside the loop, so that ErrorCode can be read straight
    // after it.
    std::function<Ref()> call;
    int32_t code;
  } cases[] = {
      {"width 0", [&] { return Bilinear(source.get(), 0, 5); }, kIllegal},
      {"negative height", [&] { return Bilinear(source.get(), 5, -3); }, kIllegal},
      {"nil source", [&] { return Bilinear(nullptr, 5, 5); }, kIllegal},
      {"stretch to 0", [&] { return Horizontal(source.get(), 0); }, kIllegal},
      {"stretch to -1", [&] { return Vertical(source.get(), -1); }, kIllegal},
      {"nil stretch", [&] { return Vertical(nullptr, 4); }, kIllegal},
      {"8-bit source", [&] { return Bilinear(grey.get(), 20, 20); }, kInvalidSource},
      {"8-bit stretch", [&] { return Horizontal(grey.get(), 3); }, kInvalidSource},
      {"pixels cannot be locked", [&] { return Vertical(locked.get(), 20); }, kInvalidSource},
      {"pixels cannot be locked, reduced", [&] { return Bilinear(locked.get(), 2, 2); },
       kInvalidSource},
      // The host makes pictures up to 65536 pixels wide: a wider one cannot be locked.
      {"destination too wide", [&] { return Horizontal(source.get(), 70000); }, kNoDestination},
      {"destination too tall", [&] { return Bilinear(source.get(), 5, 70000); }, kNoDestination},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful call before each case clears the previous code. Otherwise a case that set no
    // code at all could pass on the one left by its predecessor.
    Owned ok{Bilinear(source.get(), 3, 30)};
    ASSERT_TRUE(ok);
    EXPECT_EQ(ErrorCode(), kNoError);
    Owned result{c.call()};
    EXPECT_FALSE(result);
    EXPECT_EQ(ErrorCode(), c.code);
  }
  Owned ok{Horizontal(source.get(), 3)};
  EXPECT_TRUE(ok);
  EXPECT_EQ(ErrorCode(), kNoError);
}

TEST_F(ScaleTest, APictureThatCannotBeCreatedFailsEveryMethod) {
  Owned source{RandomPicture(12, 10, 24, rng)};
  host.FailCreating("Picture");
  for (int method = 0; method < 3; ++method) {
    // 20x20 enlarges the 12x10 source, which keeps BilinearScale to a single pass. A reduction in
    // both directions would end with a different code, as checked below.
    Owned result{method == 0   ? Bilinear(source.get(), 20, 20)
                 : method == 1 ? Horizontal(source.get(), 3)
                               : Vertical(source.get(), 3)};
    EXPECT_FALSE(result);
    EXPECT_EQ(ErrorCode(), kNoDestination) << method;
  }
  // The two-pass reduction: the horizontal pass fails, and the vertical pass,
  // given no picture, reports its argument.
  Owned reduced{Bilinear(source.get(), 3, 3)};
  EXPECT_FALSE(reduced);
  EXPECT_EQ(ErrorCode(), kIllegal);
}

TEST_F(ScaleTest, AMaskThatCannotBeUsedFailsTheCallAndReleasesEverything) {
  for (PictureStorage storage : {PictureStorage::DibSection, PictureStorage::PackedBitmap}) {
    host.Pictures().storage = storage;
    for (int32_t maskDepth : {24, 32}) {
      SCOPED_TRACE(std::to_string(maskDepth) + "-bit mask, storage " +
                   std::to_string(static_cast<int>(storage)));
      Owned source{RandomPicture(20, 20, 32, rng)};
      Owned mask{RandomPicture(20, 20, maskDepth, rng)};
      SetMask(source.get(), mask.get());
      // Only the mask refuses to be locked; the source stays usable, so the code must be
      // kInvalidMask and not kInvalidSource.
      FailLockingPicture(mask.get());
      for (int method = 0; method < 3; ++method) {
        Owned result{method == 0   ? Bilinear(source.get(), 30, 30)
                     : method == 1 ? Horizontal(source.get(), 5)
                                   : Vertical(source.get(), 5)};
        EXPECT_FALSE(result) << method;
        EXPECT_EQ(ErrorCode(), kInvalidMask) << method;
      }
      // Ignored, the mask is not touched.
      Set<bool>(effect.get(), "IgnoreMask", true);
      Owned ignored{Bilinear(source.get(), 30, 30)};
      EXPECT_TRUE(ignored);
      EXPECT_EQ(ErrorCode(), kNoError);
      // The effect is shared by all iterations. Left at true, the next one would skip its mask and
      // the expected failures would not happen.
      Set<bool>(effect.get(), "IgnoreMask", false);
    }
  }
}

// Progress counts the work items: destination rows, source rows, or, for the
// vertical reduction, source columns.
TEST_F(ScaleTest, ProgressCountsTheWorkItems) {
  Owned recorder{host.NewProgressRecorder()};
  Set<Ref>(effect.get(), "ProgressHandler", recorder.get());
  // One thread makes the sequence of progress calls predictable, so the complete list can be
  // compared.
  Set<int32_t>(effect.get(), "MultiprocessingHint", 1);
  Owned source{RandomPicture(250, 30, 24, rng)};
  Owned result{Vertical(source.get(), 10)};
  ASSERT_TRUE(result);
  std::vector<std::pair<int32_t, int32_t>> calls;
  for (const ProgressCall& call : host.ProgressCalls(recorder.get()))
    calls.emplace_back(call.value, call.total);
  using Calls = std::vector<std::pair<int32_t, int32_t>>;
  // Reducing 30 rows to 10 works by columns, so the total is the width, 250. Reports come at each
  // full hundred, and the final count appears twice.
  EXPECT_EQ(calls, (Calls{{100, 250}, {200, 250}, {250, 250}, {250, 250}}));

  Set<int32_t>(effect.get(), "MultiprocessingHint", 2);
  // Enlarging counts destination rows, hence 40. With two threads only the last report is
  // compared, and back() also skips the entries left from the first run.
  Owned grown{Bilinear(source.get(), 300, 40)};
  ASSERT_TRUE(grown);
  EXPECT_EQ(host.ProgressCalls(recorder.get()).back().value, 40);
  EXPECT_EQ(host.ProgressCalls(recorder.get()).back().total, 40);
  // The recorder is released when this test body ends, but the effect lives until TearDown, so the
  // handler is detached first.
  Set<Ref>(effect.get(), "ProgressHandler", nullptr);
}

}  // namespace
}  // namespace host
