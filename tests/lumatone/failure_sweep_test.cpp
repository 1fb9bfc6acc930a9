// Every picture effect with each host allocation of its call failing in turn,
// then each picture description lock: the call reports one of its error codes,
// writes nothing half-way, and leaves the books as they were.
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/pictures.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

constexpr const char* kApply3 =
    "Apply(source as Picture,value as Integer,mask as Picture) as Picture";
constexpr const char* kApplyInPlace3 =
    "ApplyInPlace(source as Picture, value as Integer,mask as Picture)";
constexpr const char* kGrayApply =
    "Apply(source as Picture,grayscaleTypeValue as Integer,mask as Picture) as Picture";
constexpr const char* kGrayApplyInPlace =
    "ApplyInPlace(source as Picture,grayscaleTypeValue as Integer,mask as Picture)";
constexpr const char* kBlend =
    "Apply(source as Picture, fillPicture as Picture,opacity as Double,fillMask as Picture,"
    "location as Point,size as Point) as Picture";
constexpr const char* kBilinear =
    "BilinearScale(source as Picture,dstWidth as Integer,dstHeight as Integer) as Picture";
constexpr const char* kExtract = "ExtractChannels(source as Picture,flags as Integer)";
constexpr const char* kCombineChannels4 =
    "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel,alpha as "
    "ImageChannel) as Picture";
constexpr const char* kCombinePictures4 =
    "CombineChannels(red as Picture,green as Picture,blue as Picture,alpha as Picture) as Picture";

bool SameBooks(const Books& a, const Books& b) {
  return a.objects == b.objects && a.strings == b.strings && a.arrays == b.arrays &&
         a.lockedDescriptions == b.lockedDescriptions && a.lockedMemory == b.lockedMemory;
}

class FailureSweepTest : public HostTest {
 protected:
  void SetUp() override {
    LoadOrFail("lumatone");
    LoadOrFail("shapebase");
    LoadOrFail("lumascale");
    LoadOrFail("lumamix");
  }

  static std::vector<uint8_t> Bytes(Ref picture) {
    const PictureView v = ViewPicture(picture);
    return {v.firstStoredRow, v.firstStoredRow + v.rowBytes * v.height};
  }
  void SetMask(Ref picture, Ref mask) {
    reinterpret_cast<hostbind::entry_type::PictureMaskSetter>(host.Resolve("PictureMaskSetter"))(
        picture, mask);
  }

  enum class Failing { Allocation, Lock };

  // Runs call() once undisturbed (it must succeed), counting the allocations or
  // description locks it makes, then once with each of them failing in turn.
  // Every failing run must leave ErrorCode at one of codes and the books as
  // they were; check() sees the outcome of each failing run. A failed
  // REALLockPictureDescription is followed by lockPictureDescription, which may
  // succeed: a lock sweep lets a call succeed then, but some lock must fail it.
  void Sweep(Failing failing, Ref effect, const std::set<int32_t>& codes,
             const std::function<Owned()>& call,
             const std::function<void(int32_t code, Ref result)>& check = {}) {
    Sweep(
        failing, [effect] { return Get<int32_t>(effect, "ErrorCode"); }, codes, call, check);
  }
  // The same, with the error code read by errorCode() after each call.
  void Sweep(Failing failing, const std::function<int32_t()>& errorCode,
             const std::set<int32_t>& codes, const std::function<Owned()>& call,
             const std::function<void(int32_t code, Ref result)>& check = {}) {
    const Books before = host.GetBooks();
    const auto made = [&] {
      return failing == Failing::Allocation ? host.Allocations() : host.DescriptionLocksMade();
    };
    const size_t first = made();
    size_t count = 0;
    {
      Owned ok = call();
      count = made() - first;
      ASSERT_EQ(errorCode(), 0);
      if (check) check(0, ok.get());
    }
    ASSERT_GT(count, 0u);
    size_t failedCalls = 0;
    for (size_t k = 1; k <= count; ++k) {
      SCOPED_TRACE(testing::Message() << (failing == Failing::Allocation ? "allocation " : "lock ")
                                      << k << " of " << count);
      if (failing == Failing::Allocation)
        host.FailAllocation(k);
      else
        host.FailLock(k);
      {
        Owned result = call();
        host.FailAllocation(0);
        host.FailLock(0);
        const int32_t code = errorCode();
        if (code != 0 || failing == Failing::Allocation) {
          ++failedCalls;
          EXPECT_TRUE(codes.count(code) == 1) << "ErrorCode " << code;
          // Only a refused mask gives a result: the new picture, unprocessed.
          if (code != 1) {
            EXPECT_EQ(result.get(), nullptr);
          }
        }
        if (check) check(code, result.get());
      }
      EXPECT_TRUE(SameBooks(host.GetBooks(), before)) << host.GetBooks();
    }
    EXPECT_GT(failedCalls, 0u);
  }
};

// The tone effects, new picture and in place, with a mask argument.
TEST_F(FailureSweepTest, ToneEffects) {
  // Packed pictures: REALLockPictureDescription refuses them, so a failed lock is
  // the one of lockPictureDescription that follows.
  host.Pictures().storage = PictureStorage::PackedBitmap;
  struct Tone {
    const char* cls;
    int32_t value;
    const char* apply;
    const char* applyInPlace;
  } const tones[] = {{"BrightnessEffect", 40, kApply3, kApplyInPlace3},
                     {"ContrastEffect", 30, kApply3, kApplyInPlace3},
                     {"SepiaEffect", 30, kApply3, kApplyInPlace3},
                     {"GrayscaleEffect", 1, kGrayApply, kGrayApplyInPlace}};
  Owned source{RandomPicture(8, 20, 32, 1)};
  Owned mask{RandomPicture(8, 20, 32, 2)};
  for (const Tone& t : tones) {
    SCOPED_TRACE(t.cls);
    Owned effect{New(t.cls)};
    const auto apply = [&] {
      return Owned{Call<Ref>(effect.get(), t.apply, source.get(), t.value, mask.get())};
    };
    Sweep(Failing::Allocation, effect.get(), {3}, apply);
    Sweep(Failing::Lock, effect.get(), {1, 2, 3}, apply);

    Owned picture{RandomPicture(8, 20, 32, 3)};
    std::vector<uint8_t> original;
    Sweep(
        Failing::Lock, effect.get(), {1, 2},
        [&] {
          original = Bytes(picture.get());
          Call<void>(effect.get(), t.applyInPlace, picture.get(), t.value, mask.get());
          return Owned{};
        },
        [&](int32_t code, Ref) {
          if (code != 0) {
            EXPECT_EQ(Bytes(picture.get()), original);
          }
        });
  }
}

TEST_F(FailureSweepTest, Blend) {
  // Packed pictures: REALLockPictureDescription refuses them, so a failed lock is
  // the one of lockPictureDescription that follows.
  host.Pictures().storage = PictureStorage::PackedBitmap;
  Owned source{RandomPicture(8, 20, 24, 4)};
  Owned fill{RandomPicture(6, 10, 32, 5)};
  Owned fillMask{RandomPicture(6, 10, 32, 6)};
  Owned at{New("Point", "Constructor(x as Integer,y as Integer)", 1, 2)};
  Owned effect{New("BlendEffect")};
  Set<int32_t>(effect.get(), "BlendMode", 3);
  const auto blend = [&] {
    return Owned{Call<Ref>(effect.get(), kBlend, source.get(), fill.get(), 0.5, fillMask.get(),
                           at.get(), nullptr)};
  };
  Sweep(Failing::Allocation, effect.get(), {3}, blend);
  Sweep(Failing::Lock, effect.get(), {1, 2, 3}, blend);
}

// Enlarging a masked source makes the destination and the destination mask;
// a 24-bit mask is first converted to 32 bits. A reduction runs two passes, the
// second of which reports ILLEGAL_INPUT_PARAMETER when the first made nothing.
TEST_F(FailureSweepTest, Scale) {
  // Packed pictures: REALLockPictureDescription refuses them, so a failed lock is
  // the one of lockPictureDescription that follows.
  host.Pictures().storage = PictureStorage::PackedBitmap;
  for (const int32_t maskDepth : {32, 24}) {
    SCOPED_TRACE(testing::Message() << "mask depth " << maskDepth);
    Owned source{RandomPicture(8, 20, 32, 7)};
    Owned mask{RandomPicture(8, 20, maskDepth, 8)};
    SetMask(source.get(), mask.get());
    Owned effect{New("ScaleEffect")};
    const auto scale = [&](int32_t w, int32_t h) {
      return [&, w, h] { return Owned{Call<Ref>(effect.get(), kBilinear, source.get(), w, h)}; };
    };
    Sweep(Failing::Allocation, effect.get(), {1, 3}, scale(12, 30));
    Sweep(Failing::Lock, effect.get(), {1, 2, 3}, scale(12, 30));
    Sweep(Failing::Allocation, effect.get(), {1, 3, 4}, scale(5, 9));
    Sweep(Failing::Lock, effect.get(), {1, 2, 3, 4}, scale(5, 9));
  }
}

TEST_F(FailureSweepTest, Channels) {
  Owned source{RandomPicture(8, 20, 32, 9)};
  Owned mask{RandomPicture(8, 20, 24, 10)};
  SetMask(source.get(), mask.get());
  // Each extraction on a new mixer made outside the call, so that what an
  // earlier one kept is not counted.
  Owned extractor, spare{New("ImageChannelMixer")};
  const auto kept = [&] {
    int32_t set = 0;
    for (const char* name :
         {"RedChannel", "GreenChannel", "BlueChannel", "AlphaChannel", "RedChannelPicture",
          "GreenChannelPicture", "BlueChannelPicture", "AlphaChannePicture"})
      set += Owned{Get<Ref>(extractor.get(), name)} ? 1 : 0;
    return set;
  };
  const auto extract = [&] {
    extractor = std::move(spare);
    Call<void>(extractor.get(), kExtract, source.get(), 0xFF);
    return Owned{};
  };
  // A failed extraction keeps no channel or picture half made.
  const auto nothingKept = [&](int32_t code, Ref) {
    if (code != 0) {
      EXPECT_EQ(kept(), 0);
    }
    extractor.reset();
    spare = Owned{New("ImageChannelMixer")};
  };
  for (const Failing failing : {Failing::Allocation, Failing::Lock})
    Sweep(
        failing, [&] { return Get<int32_t>(extractor.get(), "ErrorCode"); }, {1, 2, 3}, extract,
        nothingKept);
  spare.reset();

  Owned mixer{New("ImageChannelMixer")};
  Owned channels[4];
  for (int i = 0; i < 4; ++i)
    channels[i] =
        Owned{New("ImageChannel", "Constructor(width as Integer,height as Integer)", 8, 20)};
  const auto combineChannels = [&] {
    return Owned{Call<Ref>(mixer.get(), kCombineChannels4, channels[0].get(), channels[1].get(),
                           channels[2].get(), channels[3].get())};
  };
  Sweep(Failing::Allocation, mixer.get(), {3}, combineChannels);
  Sweep(Failing::Lock, mixer.get(), {3}, combineChannels);

  Owned pictures[4];
  for (int i = 0; i < 4; ++i) pictures[i] = Owned{RandomPicture(8, 20, 32, 11 + i)};
  const auto combinePictures = [&] {
    return Owned{Call<Ref>(mixer.get(), kCombinePictures4, pictures[0].get(), pictures[1].get(),
                           pictures[2].get(), pictures[3].get())};
  };
  Sweep(Failing::Allocation, mixer.get(), {3}, combinePictures);
  Sweep(Failing::Lock, mixer.get(), {2, 3}, combinePictures);
}

}  // namespace
}  // namespace host
