// Progress handlers that change the effect under them: at its first OnProgress a
// handler clears "ProgressHandler", "Mask", "FillPicture" or "FillMask". The run
// keeps what it uses alive to its end, the handler among it, the result is the
// one an undisturbed run gives, and the books balance.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/pictures.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

constexpr const char* kApply1 = "Apply(source as Picture) as Picture";
constexpr const char* kApplyInPlace1 = "ApplyInPlace(source as Picture)";
constexpr int32_t kWidth = 16, kRows = 250;  // three single-threaded chunks of rows

class ReentryTest : public HostTest {
 protected:
  void SetUp() override {
    LoadOrFail("lumatone");
    LoadOrFail("shapebase");
    LoadOrFail("lumascale");
    LoadOrFail("lumamix");
  }
  void TearDown() override {
    host.SetProgressListener(nullptr);
    HostTest::TearDown();
  }

  static Ref RandomPicture(int32_t w, int32_t h, uint32_t seed) {
    return host::RandomPicture(w, h, 32, seed);
  }

  // A new picture that the effect's property alone holds; the reference is
  // returned for watching only.
  static Ref SetHeldPicture(Ref effect, const char* property, int32_t w, int32_t h, uint32_t seed) {
    Owned picture{RandomPicture(w, h, seed)};
    Set<Ref>(effect, property, picture.get());
    return picture.get();
  }

  // Runs run() with a progress recorder that only the effect holds. At the
  // recorder's first call the listed properties of the effect become nil. Every
  // call must find the recorder and the watched values still alive.
  void RunClearing(Ref effect, const std::vector<std::string>& clear, std::vector<Ref> watched,
                   const std::function<void()>& run) {
    Set<int32_t>(effect, "MultiprocessingHint", 1);  // progress after every 100 rows
    {
      Owned recorder{host.NewProgressRecorder()};
      Set<Ref>(effect, "ProgressHandler", recorder.get());
      watched.push_back(recorder.get());
    }
    int calls = 0, callsWithFreedValues = 0;
    host.SetProgressListener([&](int32_t, int32_t) {
      for (Ref value : watched)
        if (host.RefCount(value) == 0) ++callsWithFreedValues;
      if (calls++ == 0)
        for (const std::string& name : clear) Set<Ref>(effect, name, Ref{nullptr});
    });
    run();
    host.SetProgressListener(nullptr);
    EXPECT_GE(calls, 2);
    EXPECT_EQ(callsWithFreedValues, 0);
    for (const std::string& name : clear) EXPECT_EQ(Owned{Get<Ref>(effect, name)}.get(), nullptr);
  }

  static bool SamePixels(Ref a, Ref b) {
    const PictureView x = ViewPicture(a), y = ViewPicture(b);
    return x.rowBytes == y.rowBytes && x.height == y.height &&
           std::equal(x.firstStoredRow, x.firstStoredRow + x.rowBytes * x.height, y.firstStoredRow);
  }
};

struct ToneCase {
  const char* cls;
  const char* valueProperty;  // null: none
  int32_t value;
};
constexpr ToneCase kTones[] = {
    {"BrightnessEffect", "BrightnessValue", 40},
    {"ContrastEffect", "ContrastValue", 30},
    {"SepiaEffect", "SepiaValue", 30},
    {"ColorFilterEffect", "Red", -60},
    {"InvertEffect", nullptr, 0},
    {"GrayscaleEffect", "GrayscaleType", 1},
};

// The one-argument forms read "Mask" from the effect; the handler clears it and
// itself while the masked workers still have rows to do.
TEST_F(ReentryTest, ToneEffectsKeepTheirMaskAndHandlerToTheEnd) {
  for (const ToneCase& c : kTones)
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.cls << (inPlace ? " in place" : ""));
      Owned source{RandomPicture(kWidth, kRows, 1)};
      Owned effect{New(c.cls)};
      if (c.valueProperty != nullptr) Set<int32_t>(effect.get(), c.valueProperty, c.value);
      const Ref mask = SetHeldPicture(effect.get(), "Mask", kWidth, kRows, 2);

      Owned want, got;
      if (inPlace) {
        want = Owned{RandomPicture(kWidth, kRows, 1)};
        got = Owned{RandomPicture(kWidth, kRows, 1)};
        Call<void>(effect.get(), kApplyInPlace1, want.get());
        RunClearing(effect.get(), {"Mask", "ProgressHandler"}, {mask},
                    [&] { Call<void>(effect.get(), kApplyInPlace1, got.get()); });
      } else {
        want = Owned{Call<Ref>(effect.get(), kApply1, source.get())};
        RunClearing(effect.get(), {"Mask", "ProgressHandler"}, {mask},
                    [&] { got = Owned{Call<Ref>(effect.get(), kApply1, source.get())}; });
      }
      EXPECT_EQ(Get<int32_t>(effect.get(), "ErrorCode"), 0);
      ASSERT_TRUE(want && got);
      EXPECT_TRUE(SamePixels(want.get(), got.get()));
    }
}

TEST_F(ReentryTest, BlendKeepsItsFillFillMaskAndHandlerToTheEnd) {
  Owned source{RandomPicture(kWidth, kRows, 3)};
  Owned effect{New("BlendEffect")};
  Set<int32_t>(effect.get(), "BlendMode", 1);
  Set<double>(effect.get(), "Opacity", 0.5);
  const Ref fill = SetHeldPicture(effect.get(), "FillPicture", kWidth, kRows, 4);
  const Ref fillMask = SetHeldPicture(effect.get(), "FillMask", kWidth, kRows, 5);
  Owned want{Call<Ref>(effect.get(), kApply1, source.get())};
  Owned got;
  RunClearing(effect.get(), {"FillPicture", "FillMask", "ProgressHandler"}, {fill, fillMask},
              [&] { got = Owned{Call<Ref>(effect.get(), kApply1, source.get())}; });
  EXPECT_EQ(Get<int32_t>(effect.get(), "ErrorCode"), 0);
  ASSERT_TRUE(want && got);
  EXPECT_TRUE(SamePixels(want.get(), got.get()));
}

// lumascale and lumamix run on lumatone's engine: their handler may drop itself.
TEST_F(ReentryTest, ScaleAndChannelsKeepTheirHandlerToTheEnd) {
  Owned source{RandomPicture(kWidth, kRows, 6)};
  Owned scale{New("ScaleEffect")};
  const auto scaled = [&] {
    return Owned{Call<Ref>(scale.get(),
                           "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as "
                           "Integer) as Picture",
                           source.get(), kWidth * 2, kRows + 10)};
  };
  Owned want = scaled(), got;
  RunClearing(scale.get(), {"ProgressHandler"}, {}, [&] { got = scaled(); });
  ASSERT_TRUE(want && got);
  EXPECT_TRUE(SamePixels(want.get(), got.get()));

  Owned mixer{New("ImageChannelMixer")};
  RunClearing(mixer.get(), {"ProgressHandler"}, {}, [&] {
    Call<void>(mixer.get(), "ExtractChannels(source as Picture,flags as Integer)", source.get(),
               0x17);
  });
  EXPECT_EQ(Get<int32_t>(mixer.get(), "ErrorCode"), 0);
  Owned red{Get<Ref>(mixer.get(), "RedChannelPicture")};
  ASSERT_TRUE(red);
  EXPECT_EQ(ViewPicture(red.get()).PixelAt(3, 7)[0], ViewPicture(source.get()).PixelAt(3, 7)[2]);
}

}  // namespace
}  // namespace host
