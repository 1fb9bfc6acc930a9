// lumatone through our host: registration, the tone effects against their
// formulas on every picture kind, masks, "IgnoreAlpha", error codes, progress,
// the utilities, and the engine as other libraries reach it through FilterBase.
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "host/pictures.h"
#include "pictures/filter_base.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

using pictures::FilterBase;

// These strings serve twice: Call finds a method by its declaration, and the registration test
// compares them with the registered text. Their uneven spacing after commas is therefore part of
// what is checked.
constexpr const char* kApply1 = "Apply(source as Picture) as Picture";
constexpr const char* kInPlace1 = "ApplyInPlace(source as Picture)";
constexpr const char* kValueApply =
    "Apply(source as Picture,value as Integer,mask as Picture) as Picture";
constexpr const char* kValueInPlace =
    "ApplyInPlace(source as Picture, value as Integer,mask as Picture)";
constexpr const char* kFilterApply =
    "Apply(source as Picture,red as Integer, green as Integer, blue as Integer,mask as Picture) "
    "as Picture";
constexpr const char* kFilterInPlace =
    "ApplyInPlace(source as Picture, red as Integer, green as Integer, blue as Integer,mask as "
    "Picture)";
constexpr const char* kGreyApply =
    "Apply(source as Picture,grayscaleTypeValue as Integer,mask as Picture) as Picture";
constexpr const char* kGreyInPlace =
    "ApplyInPlace(source as Picture,grayscaleTypeValue as Integer,mask as Picture)";
constexpr const char* kInvertApply = "Apply(source as Picture,mask as Picture) as Picture";
constexpr const char* kInvertInPlace = "ApplyInPlace(source as Picture,mask as Picture)";

using Bgr = std::array<int, 3>;
int Clamp(int x) {
  return x < 0 ? 0 : x > 255 ? 255 : x;
}
// Narrows to float first, then clamps, then cuts. The order matters, since rounding to float can
// lift a value just under a whole number up to it.
int Tone(double x) {
  float f = static_cast<float>(x);
  return static_cast<int>(f < 0 ? 0.0f : f > 255 ? 255.0f : f);
}
// Takes a pixel in memory order, blue at 0 and red at 2, and cuts the sum toward zero.
int Ntsc(const uint8_t* s) {
  return static_cast<int>(0.299 * s[2] + 0.587 * s[1] + 0.114 * s[0]);
}

// One effect with its arguments: how to run it, and its formula.
struct Effect {
  // The text up to the first space must be the registered class name, because ClassOf uses it to
  // create the object.
  std::string name;
  std::function<Ref(Ref effect, Ref source, Ref mask)> apply;
  std::function<void(Ref effect, Ref source, Ref mask)> inPlace;
  // Gives the colour in memory order without any mask; ExpectApplied does the mixing.
  std::function<Bgr(const uint8_t* s)> formula;
};

// Builds the entry for an effect with a single integer argument. Only the grey effect names that
// argument differently in its declaration, so any other class, including one from another library,
// falls to the common strings.
Effect Valued(const char* cls, int value, std::function<Bgr(const uint8_t*)> formula) {
  const char* apply = std::string(cls) == "GrayscaleEffect" ? kGreyApply : kValueApply;
  const char* inPlace = std::string(cls) == "GrayscaleEffect" ? kGreyInPlace : kValueInPlace;
  return {std::string(cls) + " " + std::to_string(value),
          [=](Ref e, Ref s, Ref m) { return Call<Ref>(e, apply, s, value, m); },
          [=](Ref e, Ref s, Ref m) { Call(e, inPlace, s, value, m); }, formula};
}

// The order of this list is relied on: the mask test takes index 3 as brightness 90 and the last
// entry as invert. New entries must not shift either of them.
std::vector<Effect> Effects() {
  std::vector<Effect> effects;
  for (int v : {-255, -37, 0, 90, 255})
    effects.push_back(Valued("BrightnessEffect", v, [v](const uint8_t* s) {
      return Bgr{Clamp(s[0] + v), Clamp(s[1] + v), Clamp(s[2] + v)};
    }));
  for (int v : {-100, -30, 0, 55, 100}) {
    // The squared scale, computed once per value: 55 gives 1.55 * 1.55 = 2.4025.
    const double f = ((v + 100.0) / 100.0) * ((v + 100.0) / 100.0);
    effects.push_back(Valued("ContrastEffect", v, [f](const uint8_t* s) {
      Bgr e;
      for (int c = 0; c < 3; ++c) {
        // Distance from 128 is scaled, so 128 itself never moves; the clamp comes before the cut
        // to an integer.
        double x = (s[c] - 128) * f + 128;
        e[c] = static_cast<int>(x < 0 ? 0.0 : x > 255 ? 255.0 : x);
      }
      return e;
    }));
  }
  effects.push_back(Valued("GrayscaleEffect", 0, [](const uint8_t* s) {
    const int y = Ntsc(s);
    return Bgr{y, y, y};
  }));
  effects.push_back(Valued("GrayscaleEffect", 1, [](const uint8_t* s) {
    const int y = static_cast<int>(0.2125 * s[2] + 0.7154 * s[1] + 0.0721 * s[0]);
    return Bgr{y, y, y};
  }));
  effects.push_back(Valued("GrayscaleEffect", 2, [](const uint8_t* s) {
    const int y = (s[0] + s[1] + s[2]) / 3;
    return Bgr{y, y, y};
  }));
  // Type 3 is the weighted average, and numbers that name no type, here 7 and -1, are expected to
  // act the same way and not to fail.
  for (int type : {3, 7, -1})
    effects.push_back(Valued("GrayscaleEffect", type, [](const uint8_t* s) {
      const int y = (3 * s[2] + 4 * s[1] + 2 * s[0]) / 9;
      return Bgr{y, y, y};
    }));
  // Both ends of the accepted range and one value inside it.
  for (int v : {10, 33, 55})
    effects.push_back(Valued("SepiaEffect", v, [v](const uint8_t* s) {
      const int y = Ntsc(s);
      return Bgr{Tone(y - 1.105 * v), Tone(y - 0.272 * v), Tone(y + 0.956 * v)};
    }));
  // The call takes red, green, blue while the formula answers blue first. The last triple lowers
  // red by 80 and raises green by 200 and blue by 13.
  for (auto [r, g, b] : {std::array<int, 3>{0, 0, 0}, {255, 0, 0}, {-80, 200, 13}})
    effects.push_back(
        {"ColorFilterEffect",
         [=](Ref e, Ref s, Ref m) { return Call<Ref>(e, kFilterApply, s, r, g, b, m); },
         [=](Ref e, Ref s, Ref m) { Call(e, kFilterInPlace, s, r, g, b, m); },
         [=](const uint8_t* s) {
           return Bgr{Clamp(s[0] + b), Clamp(s[1] + g), Clamp(s[2] + r)};
         }});
  effects.push_back({"InvertEffect",
                     [](Ref e, Ref s, Ref m) { return Call<Ref>(e, kInvertApply, s, m); },
                     [](Ref e, Ref s, Ref m) { Call(e, kInvertInPlace, s, m); },
                     [](const uint8_t* s) {
                       return Bgr{255 - s[0], 255 - s[1], 255 - s[2]};
                     }});
  return effects;
}

std::string ClassOf(const Effect& effect) {
  // "BrightnessEffect -255" is cut to "BrightnessEffect". A name without a space is kept whole,
  // since find then returns npos and substr takes everything.
  return effect.name.substr(0, effect.name.find(' '));
}

class LumatoneTest : public HostTest {
 protected:
  // The library is loaded before each test. A test that restarts the host has to load it again
  // itself, after setting up what the host offers.
  void SetUp() override { LoadOrFail("lumatone"); }

  // A picture of random bytes (fourth bytes and padding included).
  Ref RandomPicture(int32_t w, int32_t h, int32_t depth, uint32_t seed) {
    Ref picture = NewPicture(w, h, depth);
    const PictureView view = ViewPicture(picture);
    // The generator's sequence is fixed by its seed, so the same size, depth and seed make the
    // same bytes again. Tests use this to get a second copy of a picture.
    std::mt19937 random(seed);
    for (int32_t i = 0; i < view.rowBytes * h; ++i)
      view.firstStoredRow[i] = static_cast<uint8_t>(random());
    return picture;
  }
  // Copies the bytes in storage order, padding included. Row r of this vector is the r-th stored
  // row, which in a bottom-up picture is not row r as seen.
  static std::vector<uint8_t> Bytes(Ref picture) {
    const PictureView v = ViewPicture(picture);
    return {v.firstStoredRow, v.firstStoredRow + v.rowBytes * v.height};
  }
  static void SetPixel(Ref picture, int32_t x, int32_t y, Bgr c) {
    uint8_t* p = ViewPicture(picture).PixelAt(x, y);
    // Only the three colour bytes are written; a fourth byte keeps its value.
    for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(c[i]);
  }
  static Bgr PixelOf(Ref picture, int32_t x, int32_t y) {
    const uint8_t* p = ViewPicture(picture).PixelAt(x, y);
    return {p[0], p[1], p[2]};
  }
  static int32_t ErrorCode(Ref effect) { return Get<int32_t>(effect, "ErrorCode"); }

  // Checks every pixel of result against the formula (with the mask mixing
  // rule when mask is given): bytes 0 ... 2 only; fourth bytes and padding
  // are expected as in untouched.
  static void ExpectApplied(const std::vector<uint8_t>& source, Ref result,
                            const std::vector<uint8_t>& untouched, const Effect& effect,
                            Ref mask = nullptr) {
    // Walks the result byte by byte, so padding and fourth bytes are judged along with the
    // colours. The source bytes are addressed with the result's row length, so both pictures need
    // the same size and depth.
    const PictureView v = ViewPicture(result);
    const int bpp = v.depth / 8;
    const std::vector<uint8_t> got = Bytes(result);
    for (int32_t r = 0; r < v.height; ++r) {
      for (int32_t i = 0; i < v.rowBytes; ++i) {
        const size_t at = static_cast<size_t>(r) * v.rowBytes + i;
        // At 24 bits and width 7 a row has 24 bytes: byte 20 is x 6, channel 2, while byte 22
        // gives x 7, which is beyond the width and so padding.
        const int32_t x = i / bpp, c = i % bpp;
        if (x >= v.width || c == 3) {
          ASSERT_EQ(got[at], untouched[at])
              << effect.name << ": byte not to be written, row " << r << " byte " << i;
          continue;
        }
        const uint8_t* s = &source[static_cast<size_t>(r) * v.rowBytes + x * bpp];
        int want = effect.formula(s)[c];
        if (mask != nullptr) {
          const PictureView mv = ViewPicture(mask);
          // The mask is stepped with its own depth and row length, which may differ from the
          // picture's. Rows are paired in storage order, so picture and mask must be stored in the
          // same direction.
          const uint8_t* m = mv.StoredRow(r) + x * (mv.depth / 8);
          // Black mask pixels keep the plain formula value. The mix would not reproduce it, as a
          // zero mask byte turns 255 into 254.
          if ((m[0] | m[1] | m[2]) != 0) want = (m[c] * s[c] + (255 - m[c]) * want) >> 8;
        }
        ASSERT_EQ(got[at], want) << effect.name << ": row " << r << " x " << x << " channel " << c;
      }
    }
  }
};

TEST_F(LumatoneTest, RegistersTheModulesAndClassesInOrder) {
  EXPECT_TRUE(host.Errors().empty());
  EXPECT_EQ(host.PluginVersion("lumatone"), 13);
  std::vector<std::string> modules, classes;
  for (const ModuleInfo* m : host.Modules("lumatone")) modules.push_back(m->name);
  for (const ClassInfo* c : host.Classes("lumatone")) classes.push_back(c->name);
  EXPECT_EQ(modules, (std::vector<std::string>{"LumoraError", "LumoraUtilities"}));
  EXPECT_EQ(classes, (std::vector<std::string>{"MPImageFilter", "ColorFilterEffect",
                                               "ContrastEffect", "BrightnessEffect", "SepiaEffect",
                                               "BlendEffect", "InvertEffect", "GrayscaleEffect"}));

  const ModuleInfo& errors = *host.FindModule("LumoraError");
  std::vector<std::string> constants;
  for (const ConstantInfo& c : errors.constants) constants.push_back(c.declaration);
  EXPECT_EQ(constants, (std::vector<std::string>{
                           "NO_ERROR = 0", "INVALID_MASK = 1", "INVALID_SOURCE_IMAGE = 2",
                           "UNABLE_TO_CREATE_DESTINATION = 3", "ILLEGAL_INPUT_PARAMETER = 4"}));
  const ModuleInfo& utilities = *host.FindModule("LumoraUtilities");
  ASSERT_EQ(utilities.methods.size(), 2u);
  EXPECT_EQ(utilities.methods[0].declaration,
            "EnsurePictureBits(src as Picture,depth as Integer) as Picture");
  EXPECT_EQ(utilities.methods[1].declaration, "EnsurePictureCompatible(src as Picture) as Picture");
  // Both utility methods must carry the same flag value.
  for (const MethodInfo& m : utilities.methods) {
    EXPECT_EQ(m.flags, 16u);
  }

  const ClassInfo& filter = *host.FindClass("MPImageFilter");
  EXPECT_EQ(filter.flags, 4u);
  EXPECT_EQ(filter.superclass, nullptr);
  EXPECT_TRUE(filter.interfaces.empty());
  // The class data is exactly a FilterBase. Other libraries read it through that struct, so its
  // size and the offsets checked below form a binary contract and not an internal detail.
  EXPECT_EQ(filter.dataSize, sizeof(FilterBase));
  std::vector<std::string> properties;
  for (const PropertyInfo& p : filter.properties) {
    // Folds name, type, storage kind and writability into one string, so a single comparison
    // covers them all, and their order as well.
    properties.push_back(p.name + " " + p.type + (p.StoredGet() ? " stored" : " handler") +
                         (p.setter == nullptr ? " read-only" : ""));
    EXPECT_EQ(p.flags, 4u);
  }
  EXPECT_EQ(properties,
            (std::vector<std::string>{
                "ProgressHandler IProgressHandler handler", "ErrorCode Integer stored read-only",
                "MultiprocessingHint Integer stored", "CPUCoreCount Integer handler read-only"}));
  EXPECT_EQ(filter.properties[1].offset, offsetof(FilterBase, errorCode));
  EXPECT_EQ(filter.properties[2].offset, offsetof(FilterBase, multiprocessingHint));
  ASSERT_EQ(filter.constants.size(), 10u);
  EXPECT_EQ(filter.constants[0].declaration, "CPU_USE_MACHINE_CORE_COUNT = -1");
  EXPECT_EQ(filter.constants[9].declaration, "CPU_USE_8_CORES = 8");

  // The effect classes: properties in record order, the four methods, sizes.
  const struct {
    // Each property is written as name@offset, with the offsets of a 32-bit build. In
    // "BrightnessEffect" the flag sits at 0, the value at 4 and the mask reference at 8, which
    // makes 12 bytes.
    const char* name;
    std::vector<std::string> properties;
    std::vector<std::string> methods;
    size_t size32;
  } effects[] = {
      {"ColorFilterEffect",
       {"IgnoreAlpha@0", "Mask@16", "Red@4", "Green@8", "Blue@12"},
       {kFilterApply, kFilterInPlace},
       20},
      {"ContrastEffect",
       {"IgnoreAlpha@0", "Mask@8", "ContrastValue@4"},
       {kValueApply, kValueInPlace},
       12},
      {"BrightnessEffect",
       {"IgnoreAlpha@0", "Mask@8", "BrightnessValue@4"},
       {kValueApply, kValueInPlace},
       12},
      {"SepiaEffect",
       {"IgnoreAlpha@0", "Mask@8", "SepiaValue@4"},
       {kValueApply, kValueInPlace},
       12},
      {"InvertEffect", {"IgnoreAlpha@0", "Mask@4"}, {kInvertApply, kInvertInPlace}, 8},
      {"GrayscaleEffect",
       {"IgnoreAlpha@0", "Mask@8", "GrayscaleType@4"},
       {kGreyApply, kGreyInPlace},
       12},
  };
  for (const auto& want : effects) {
    SCOPED_TRACE(want.name);
    const ClassInfo& cls = *host.FindClass(want.name);
    // Compares addresses: the superclass must be the registered "MPImageFilter" itself, not just a
    // class of that name.
    EXPECT_EQ(cls.superclass, &filter);
    EXPECT_EQ(cls.interfaces,
              (std::vector<std::string>{"IGraphicsEffect", "IGraphicsEffectInPlace"}));
    // The sizes count a reference as 4 bytes, so they hold only where pointers have that width.
    if (sizeof(void*) == 4) {
      EXPECT_EQ(cls.dataSize, want.size32);
    }
    // The length of this list doubles as the index into the expected list. With wider pointers the
    // number for "Mask" is taken from the expected text, so there its name and place are compared
    // but not its offset.
    std::vector<std::string> props;
    for (const PropertyInfo& p : cls.properties) {
      EXPECT_TRUE(p.StoredGet() && p.StoredSet());
      EXPECT_EQ(p.flags, 0u);
      // Pointer-sized "Mask" moves in 64-bit builds; the 32-bit offsets hold there.
      props.push_back(p.name + "@" +
                      std::to_string(sizeof(void*) == 4 || p.name != "Mask"
                                         ? p.offset
                                         : std::stoul(want.properties[props.size()].substr(
                                               want.properties[props.size()].find('@') + 1))));
    }
    EXPECT_EQ(props, want.properties);
    ASSERT_EQ(cls.methods.size(), 4u);
    const std::vector<std::string> methods = {want.methods[0], want.methods[1], kApply1, kInPlace1};
    // Only the long forms of "ColorFilterEffect" carry flag 4; the one-argument forms have 0 in
    // every class.
    const uintptr_t fullFlags = std::string(want.name) == "ColorFilterEffect" ? 4 : 0;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(cls.methods[i].declaration, methods[i]);
      EXPECT_EQ(cls.methods[i].flags, i < 2 ? fullFlags : 0u);
    }
  }
  std::vector<std::string> grey;
  for (const ConstantInfo& c : host.FindClass("GrayscaleEffect")->constants)
    grey.push_back(c.declaration);
  EXPECT_EQ(grey, (std::vector<std::string>{"NTSC_PAL = 0", "ITU_R = 1", "AVERAGE = 2",
                                            "WEIGHTEDAVERAGE = 3"}));
}

TEST_F(LumatoneTest, RegistersOnlyOnHostsOf2011OrExactly100) {
  // The test is not a plain lower bound: 100.0 registers as 2011.0 does, while 99.0 and 2010.99 do
  // not.
  for (auto [version, registers] :
       {std::pair{2010.99, false}, {2011.0, true}, {100.0, true}, {99.0, false}}) {
    RestartHost();
    // The version must be set between the restart and the load, because the library decides at
    // load time what to register.
    host.SetVersion(version);
    LoadOrFail("lumatone");
    EXPECT_EQ(host.FindClass("MPImageFilter") != nullptr, registers) << version;
    // The plugin version is reported even when no class is registered.
    EXPECT_EQ(host.PluginVersion("lumatone"), 13);
  }
  RestartHost();
  // A host that cannot tell its version is treated like one that is too old: nothing is
  // registered.
  host.Withhold("REALGetRBVersion");
  LoadOrFail("lumatone");
  EXPECT_TRUE(host.Classes("lumatone").empty());
}

TEST_F(LumatoneTest, PropertiesStartAtTheirDefaultsReadOnlyOnesRefuseWritesReferencesAreOwned) {
  Owned grey{New("GrayscaleEffect")};
  // The default type is 2, the plain average, so a fresh grey effect does not start at type 0.
  EXPECT_EQ(Get<int32_t>(grey.get(), "GrayscaleType"), 2);
  EXPECT_EQ(Get<int32_t>(grey.get(), "MultiprocessingHint"), 0);
  EXPECT_EQ(ErrorCode(grey.get()), 0);
  EXPECT_FALSE(Get<bool>(grey.get(), "IgnoreAlpha"));
  EXPECT_GE(Get<int32_t>(grey.get(), "CPUCoreCount"), 1);
  // A refused write has to raise an error, not be ignored silently.
  EXPECT_THROW(Set<int32_t>(grey.get(), "ErrorCode", 3), CallError);
  EXPECT_THROW(Set<int32_t>(grey.get(), "CPUCoreCount", 3), CallError);
  Set<int32_t>(grey.get(), "MultiprocessingHint", 3);
  EXPECT_EQ(Get<int32_t>(grey.get(), "MultiprocessingHint"), 3);

  // The progress handler and the mask are references the object owns.
  Owned recorder{host.NewProgressRecorder()};
  Owned mask{NewPicture(2, 2, 24)};
  Set<Ref>(grey.get(), "ProgressHandler", recorder.get());
  Set<Ref>(grey.get(), "Mask", mask.get());
  // The count goes from 1 to 2 when the property is set, to 3 when the getter hands out its own
  // reference, back to 2 when the property is cleared, and to 3 when it is set again.
  EXPECT_EQ(host.RefCount(recorder.get()), 2);
  Owned got{Get<Ref>(grey.get(), "ProgressHandler")};
  EXPECT_EQ(got.get(), recorder.get());
  EXPECT_EQ(host.RefCount(recorder.get()), 3);
  Set<Ref>(grey.get(), "ProgressHandler", nullptr);
  EXPECT_EQ(host.RefCount(recorder.get()), 2);
  Set<Ref>(grey.get(), "ProgressHandler", recorder.get());
  EXPECT_EQ(host.RefCount(mask.get()), 2);
  // Destroying the effect must release exactly one reference each: the recorder is left with
  // recorder and got, the mask with mask alone.
  grey = Owned{};  // the destructors drop both
  EXPECT_EQ(host.RefCount(recorder.get()), 2);
  EXPECT_EQ(host.RefCount(mask.get()), 1);
}

TEST_F(LumatoneTest, EveryEffectMatchesItsFormulaOnEveryPictureKind) {
  const std::vector<Effect> effects = Effects();
  const struct {
    PictureStorage storage;
    bool bottomUp;
  } kinds[] = {{PictureStorage::DibSection, false},
               {PictureStorage::PackedBitmap, true},
               {PictureStorage::PackedBitmapKind0, false},
               {PictureStorage::DibSection, true}};
  uint32_t seed = 1;
  for (const auto& kind : kinds) {
    // The storage setting has to be in place before any picture is made, as it governs the ones
    // created afterwards.
    host.Pictures() = {kind.storage, kind.bottomUp};
    for (int32_t depth : {24, 32}) {
      // 7 pixels: 21 bytes and 3 of padding at 24 bits; 20 rows start 2 threads.
      Owned source{RandomPicture(7, 20, depth, seed++)};
      const std::vector<uint8_t> before = Bytes(source.get());
      // The host's new pictures are expected to start as 0xFF throughout, so bytes an effect must
      // not write stay 0xFF in a new result.
      const std::vector<uint8_t> white(before.size(), 0xFF);
      for (const Effect& effect : effects) {
        SCOPED_TRACE(::testing::Message() << effect.name << " depth " << depth << " storage "
                                          << int(kind.storage) << " bottom-up " << kind.bottomUp);
        Owned object{New(ClassOf(effect))};
        // The seed was already raised above, to 2 for the first 24-bit source and 3 for the first
        // 32-bit one. This pattern repeats, so 24-bit pictures run with hint 1 and 32-bit ones
        // with hint 2.
        Set<int32_t>(object.get(), "MultiprocessingHint", seed % 2 == 0 ? 1 : 2);
        Owned result{effect.apply(object.get(), source.get(), nullptr)};
        ASSERT_NE(result.get(), nullptr);
        EXPECT_EQ(ErrorCode(object.get()), 0);
        // Apply must leave its source alone; the loop depends on this, since one source serves all
        // effects.
        EXPECT_EQ(Bytes(source.get()), before);
        ExpectApplied(before, result.get(), white, effect);

        // seed - 1 is the number the source was made from, so this has the same bytes. Each effect
        // needs a fresh copy because the in-place call destroys it, and untouched bytes are then
        // compared with the old ones instead of 0xFF.
        Owned copy{RandomPicture(7, 20, depth, seed - 1)};
        effect.inPlace(object.get(), copy.get(), nullptr);
        EXPECT_EQ(ErrorCode(object.get()), 0);
        ExpectApplied(before, copy.get(), before, effect);
      }
    }
  }
}

TEST_F(LumatoneTest, EdgesOfTheFormulas) {
  Owned picture{NewPicture(1, 1, 24)};
  const auto run = [&](const char* cls, const char* declaration, Bgr source, int value) {
    SetPixel(picture.get(), 0, 0, source);
    Owned effect{New(cls)};
    Owned result{Call<Ref>(effect.get(), declaration, picture.get(), value, nullptr)};
    // Minus one cannot be a pixel value, so a missing result never equals an expected colour.
    return result ? PixelOf(result.get(), 0, 0) : Bgr{-1, -1, -1};
  };
  EXPECT_EQ(run("BrightnessEffect", kValueApply, {1, 128, 254}, 255), (Bgr{255, 255, 255}));
  EXPECT_EQ(run("BrightnessEffect", kValueApply, {1, 128, 254}, -255), (Bgr{0, 0, 0}));
  // At -100 the factor is 0, and every byte lands on 128.
  EXPECT_EQ(run("ContrastEffect", kValueApply, {0, 77, 255}, -100), (Bgr{128, 128, 128}));
  EXPECT_EQ(run("ContrastEffect", kValueApply, {0, 77, 200}, 0), (Bgr{0, 77, 200}));
  // At 100 the factor is 4: 200 gives 416 and clamps to 255, 100 gives 16, and 128 stays.
  EXPECT_EQ(run("ContrastEffect", kValueApply, {200, 100, 128}, 100), (Bgr{255, 16, 128}));
  // 31 + 20 + 10 is 61, and 61 / 3 is cut to 20.
  EXPECT_EQ(run("GrayscaleEffect", kGreyApply, {31, 20, 10}, 2), (Bgr{20, 20, 20}));
  // Red alone gives 3 * 255 / 9 = 85, and the unknown type 7 on the next line must give the same.
  EXPECT_EQ(run("GrayscaleEffect", kGreyApply, {0, 0, 255}, 3), (Bgr{85, 85, 85}));
  EXPECT_EQ(run("GrayscaleEffect", kGreyApply, {0, 0, 255}, 7), (Bgr{85, 85, 85}));
  EXPECT_EQ(run("GrayscaleEffect", kGreyApply, {255, 255, 255}, 0), (Bgr{255, 255, 255}));
  EXPECT_EQ(run("GrayscaleEffect", kGreyApply, {255, 255, 255}, 1), (Bgr{255, 255, 255}));
  // White has grey 255: blue 255 - 60.775 is cut to 194, green 255 - 14.96 to 240, and red goes
  // over the top and clamps.
  EXPECT_EQ(run("SepiaEffect", kValueApply, {255, 255, 255}, 55), (Bgr{194, 240, 255}));

  // Invert twice restores the picture exactly.
  Owned random{RandomPicture(9, 17, 32, 5)};
  const std::vector<uint8_t> before = Bytes(random.get());
  Owned invert{New("InvertEffect")};
  Call(invert.get(), kInvertInPlace, random.get(), nullptr);
  // Without this check the test would also pass if invert did nothing at all.
  EXPECT_NE(Bytes(random.get()), before);
  Call(invert.get(), kInvertInPlace, random.get(), nullptr);
  EXPECT_EQ(Bytes(random.get()), before);
}

TEST_F(LumatoneTest, ArgumentsOutOfRangeOrANilSourceGiveCode4AndNothingElse) {
  Owned picture{RandomPicture(4, 4, 24, 3)};
  const std::vector<uint8_t> before = Bytes(picture.get());
  // Each value is one step outside its range: -255 to 255 for brightness, -100 to 100 for
  // contrast, 10 to 55 for sepia.
  const struct {
    const char* cls;
    int value;
  } bad[] = {{"BrightnessEffect", 256}, {"BrightnessEffect", -256}, {"ContrastEffect", 101},
             {"ContrastEffect", -101},  {"SepiaEffect", 9},         {"SepiaEffect", 56}};
  for (const auto& b : bad) {
    SCOPED_TRACE(::testing::Message() << b.cls << " " << b.value);
    Owned effect{New(b.cls)};
    EXPECT_EQ(Call<Ref>(effect.get(), kValueApply, picture.get(), b.value, nullptr), nullptr);
    EXPECT_EQ(ErrorCode(effect.get()), 4);
    Call(effect.get(), kValueInPlace, picture.get(), b.value, nullptr);
    EXPECT_EQ(ErrorCode(effect.get()), 4);
    // Here the nil source must be the only thing wrong. Zero is fine for brightness and contrast,
    // but sepia would reject it, so classes starting with S get 20.
    EXPECT_EQ(
        Call<Ref>(effect.get(), kValueApply, nullptr, 0 + (b.cls[0] == 'S' ? 20 : 0), nullptr),
        nullptr);
    EXPECT_EQ(ErrorCode(effect.get()), 4);
  }
  Owned filter{New("ColorFilterEffect")};
  // Only green is out of range; one bad component is enough to refuse the call.
  EXPECT_EQ(Call<Ref>(filter.get(), kFilterApply, picture.get(), 0, 256, 0, nullptr), nullptr);
  EXPECT_EQ(ErrorCode(filter.get()), 4);
  // The untouched properties of these three are within range, so code 4 can only come from the nil
  // source.
  for (const char* cls : {"InvertEffect", "GrayscaleEffect", "ColorFilterEffect"}) {
    Owned effect{New(cls)};
    EXPECT_EQ(Call<Ref>(effect.get(), kApply1, nullptr), nullptr);
    EXPECT_EQ(ErrorCode(effect.get()), 4) << cls;
  }
  // The defaults of "SepiaEffect" (value 0) are out of range too.
  Owned sepia{New("SepiaEffect")};
  EXPECT_EQ(Call<Ref>(sepia.get(), kApply1, picture.get()), nullptr);
  EXPECT_EQ(ErrorCode(sepia.get()), 4);
  // One comparison at the end covers the whole test: none of the refused calls may have written a
  // byte.
  EXPECT_EQ(Bytes(picture.get()), before);
}

// "ShadeEffect" (tests/lumatone/plugins) is made outside lumatone from a setting
// row and a formula only, as a new tone effect is: it registers as the
// single-value effects do and acts by its formula and its range.
TEST_F(LumatoneTest, AnEffectMadeFromItsDescriptionRegistersAndActsAsTheOthers) {
  // SetUp has loaded lumatone already, which provides the "MPImageFilter" superclass this effect
  // needs.
  LoadOrFail("shade_effect");
  const ClassInfo* shade = host.FindClass("ShadeEffect");
  const ClassInfo* brightness = host.FindClass("BrightnessEffect");
  ASSERT_NE(shade, nullptr);
  ASSERT_NE(shade->superclass, nullptr);
  EXPECT_EQ(shade->superclass->name, "MPImageFilter");
  EXPECT_EQ(shade->interfaces, brightness->interfaces);
  EXPECT_EQ(shade->dataSize, brightness->dataSize);
  ASSERT_EQ(shade->properties.size(), brightness->properties.size());
  for (size_t i = 0; i < shade->properties.size(); ++i) {
    const PropertyInfo &got = shade->properties[i], &like = brightness->properties[i];
    // Index 2 is the effect's own value, after "IgnoreAlpha" and "Mask"; it is the only property
    // whose name may differ.
    EXPECT_EQ(got.name, i == 2 ? "ShadeValue" : like.name);
    EXPECT_EQ(std::tie(got.type, got.flags, got.offset),
              std::tie(like.type, like.flags, like.offset));
    EXPECT_TRUE(got.StoredGet() && got.StoredSet()) << got.name;
  }
  ASSERT_EQ(shade->methods.size(), brightness->methods.size());
  for (size_t i = 0; i < shade->methods.size(); ++i)
    EXPECT_EQ(shade->methods[i].declaration, brightness->methods[i].declaration);

  for (int v : {0, 77, 255}) {
    // The formula subtracts, so 77 turns 100 into 23 and 50 into 0.
    const Effect effect = Valued("ShadeEffect", v, [v](const uint8_t* s) {
      return Bgr{Clamp(s[0] - v), Clamp(s[1] - v), Clamp(s[2] - v)};
    });
    Owned object{New("ShadeEffect")};
    Owned source{RandomPicture(7, 20, 32, v + 1u)};
    const std::vector<uint8_t> before = Bytes(source.get());
    Owned result{effect.apply(object.get(), source.get(), nullptr)};
    ASSERT_NE(result.get(), nullptr);
    ExpectApplied(before, result.get(), std::vector<uint8_t>(before.size(), 0xFF), effect);
    Set<int32_t>(object.get(), "ShadeValue", v);  // the one-argument form, in place
    Call(object.get(), kInPlace1, source.get());
    EXPECT_EQ(ErrorCode(object.get()), 0);
    ExpectApplied(before, source.get(), before, effect);
  }
  Owned object{New("ShadeEffect")};
  Owned picture{RandomPicture(4, 4, 24, 3)};
  // One step beyond each end of the range 0 to 255.
  for (int v : {-1, 256}) {
    EXPECT_EQ(Call<Ref>(object.get(), kValueApply, picture.get(), v, nullptr), nullptr);
    EXPECT_EQ(ErrorCode(object.get()), 4) << v;
  }
}

TEST_F(LumatoneTest, EngineFailuresGiveTheirCodes) {
  Owned effect{New("InvertEffect")};
  // Returns an Owned, so a result that is only tested for presence is released at the end of its
  // statement.
  const auto apply = [&](Ref source, Ref mask = nullptr) {
    return Owned{Call<Ref>(effect.get(), kInvertApply, source, mask)};
  };
  // Unsupported depths and pictures whose pixels cannot be reached: code 2.
  for (int32_t depth : {8, 16}) {
    Owned picture{NewPicture(4, 4, depth)};
    EXPECT_FALSE(apply(picture.get()));
    EXPECT_EQ(ErrorCode(effect.get()), 2);
    Call(effect.get(), kInvertInPlace, picture.get(), nullptr);
    EXPECT_EQ(ErrorCode(effect.get()), 2);
  }
  for (PictureStorage storage : {PictureStorage::DibSection, PictureStorage::PackedBitmap}) {
    // The setting stays after the loop, so the pictures made later in this test are packed
    // bitmaps.
    host.Pictures().storage = storage;
    Owned locked{NewPicture(4, 4, 24)};
    FailLockingPicture(locked.get());
    EXPECT_FALSE(apply(locked.get()));
    EXPECT_EQ(ErrorCode(effect.get()), 2);
  }
  Owned source{RandomPicture(4, 4, 32, 9)};
  // After a run of failures a successful call must put the code back to 0.
  EXPECT_TRUE(apply(source.get()));
  EXPECT_EQ(ErrorCode(effect.get()), 0);

  // No new picture: code 3.
  host.FailCreating("Picture");
  EXPECT_FALSE(apply(source.get()));
  EXPECT_EQ(ErrorCode(effect.get()), 3);
}

TEST_F(LumatoneTest, WithheldPictureEntriesFailQuietly) {
  {
    // The surrounding block releases its handles before the host is restarted a second time below.
    RestartHost();
    host.Withhold("REALLockPictureDescription");
    host.Withhold("lockPictureDescription");
    LoadOrFail("lumatone");
    Owned picture{RandomPicture(4, 4, 32, 9)};
    Owned effect{New("InvertEffect")};
    EXPECT_EQ(Call<Ref>(effect.get(), kInvertApply, picture.get(), nullptr), nullptr);
    // With neither entry the pixels cannot be reached, which is reported as a bad source and not
    // as a separate error.
    EXPECT_EQ(ErrorCode(effect.get()), 2);
    EXPECT_EQ(CallModule<Ref>("LumoraUtilities",
                              "EnsurePictureCompatible(src as Picture) as Picture", picture.get()),
              nullptr);
  }
  // Only REALLockPictureDescription there: DIB sections still work.
  RestartHost();
  host.Withhold("lockPictureDescription");
  LoadOrFail("lumatone");
  Owned dib{RandomPicture(4, 4, 32, 9)};
  Owned invert{New("InvertEffect")};
  Owned result{Call<Ref>(invert.get(), kInvertApply, dib.get(), nullptr)};
  EXPECT_NE(result.get(), nullptr);
  // Changes only pictures made from here on. The packed one needs the withheld entry, so the same
  // effect object that has just succeeded now fails with code 2.
  host.Pictures().storage = PictureStorage::PackedBitmap;
  Owned packed{RandomPicture(4, 4, 32, 9)};
  EXPECT_EQ(Call<Ref>(invert.get(), kInvertApply, packed.get(), nullptr), nullptr);
  EXPECT_EQ(ErrorCode(invert.get()), 2);
}

// Without REALLockObject the library cannot take a reference: "ProgressHandler"
// stores nothing and its getter hands out nothing, so nothing is dropped twice.
TEST_F(LumatoneTest, WithoutLockObjectTheProgressHandlerIsNeverKept) {
  RestartHost();
  host.Withhold("REALLockObject");
  LoadOrFail("lumatone");
  Owned effect{New("InvertEffect")};
  {
    Owned recorder{host.NewProgressRecorder()};
    Set<Ref>(effect.get(), "ProgressHandler", recorder.get());
    // The count stays at 1: a handler that cannot be locked must not be remembered either, or the
    // effect would hold a pointer it does not own.
    EXPECT_EQ(host.RefCount(recorder.get()), 1);
    EXPECT_EQ(Get<Ref>(effect.get(), "ProgressHandler"), nullptr);
  }
  // By now the recorder's only owner is gone while the effect lives on, so this run would touch a
  // dead object if the handler had been kept.
  Owned picture{RandomPicture(4, 20, 32, 4)};
  Owned result{Call<Ref>(effect.get(), kInvertApply, picture.get(), nullptr)};
  EXPECT_NE(result.get(), nullptr);
}

TEST_F(LumatoneTest, MasksMixChannelByChannelAndMustCoverTheSource) {
  const std::vector<Effect> effects = Effects();
  // Holds only as long as Effects starts with the brightness values -255, -37, 0 and 90.
  const Effect& bright = effects[3];  // BrightnessEffect 90
  for (int32_t maskDepth : {24, 32}) {
    Owned source{RandomPicture(9, 18, 32, 21)};
    Owned mask{RandomPicture(10, 19, maskDepth, 22)};  // larger than the source is fine
    // Black takes the effect exactly, and white gives 255 * s >> 8, slightly below the source. In
    // the third pixel blue and green have mask 0 but still go through the mix, so an effect value
    // of 200 comes out as 199.
    SetPixel(mask.get(), 0, 0, {0, 0, 0});
    SetPixel(mask.get(), 1, 0, {255, 255, 255});
    SetPixel(mask.get(), 2, 0, {0, 0, 1});  // red 1 only: all three channels mix
    const std::vector<uint8_t> before = Bytes(source.get());
    Owned effect{New("BrightnessEffect")};
    Owned result{bright.apply(effect.get(), source.get(), mask.get())};
    ASSERT_NE(result.get(), nullptr);
    ExpectApplied(before, result.get(), std::vector<uint8_t>(before.size(), 0xFF), bright,
                  mask.get());
    // The source is still unchanged after Apply, so before describes the input of this call too.
    bright.inPlace(effect.get(), source.get(), mask.get());
    ExpectApplied(before, source.get(), before, bright, mask.get());
  }
  // Masks narrower, shorter or of another depth than 24/32: code 1; Apply
  // returns the unprocessed new picture, ApplyInPlace changes nothing.
  Owned source{RandomPicture(9, 18, 24, 23)};
  const std::vector<uint8_t> before = Bytes(source.get());
  Owned unreachable{NewPicture(9, 18, 24)};
  FailLockingPicture(unreachable.get());
  // One column short, one row short, and an unsupported depth. Each of the three is fine in its
  // other respects, so a single missing check would show.
  Owned narrow{NewPicture(8, 18, 24)}, shorter{NewPicture(9, 17, 32)},
      deep16{NewPicture(9, 18, 16)};
  for (Ref mask : {narrow.get(), shorter.get(), deep16.get(), unreachable.get()}) {
    for (const Effect& effect : {effects[3], effects.back()}) {
      Owned object{New(ClassOf(effect))};
      Owned result{effect.apply(object.get(), source.get(), mask)};
      EXPECT_EQ(ErrorCode(object.get()), 1);
      ASSERT_NE(result.get(), nullptr);
      // The new picture is made before the mask is judged and comes back still all 0xFF, so
      // callers must look at the code and not only at the result.
      EXPECT_EQ(Bytes(result.get()), std::vector<uint8_t>(before.size(), 0xFF));
      effect.inPlace(object.get(), source.get(), mask);
      EXPECT_EQ(ErrorCode(object.get()), 1);
      EXPECT_EQ(Bytes(source.get()), before);
    }
  }
}

TEST_F(LumatoneTest, ApplyCarriesTheSourceMaskUnlessIgnoreAlpha) {
  Owned source{RandomPicture(5, 5, 24, 31)};
  Owned mask{NewPicture(5, 5, 24)};
  reinterpret_cast<hostbind::entry_type::PictureMaskSetter>(host.Resolve("PictureMaskSetter"))(
      source.get(), mask.get());
  Owned effect{New("ContrastEffect")};
  Set<int32_t>(effect.get(), "ContrastValue", 40);
  Owned withMask{Call<Ref>(effect.get(), kApply1, source.get())};
  // The same mask object is attached, not a copy of its pixels.
  EXPECT_EQ(PeekPictureMask(withMask.get()), mask.get());
  Set<bool>(effect.get(), "IgnoreAlpha", true);
  Owned without{Call<Ref>(effect.get(), kApply1, source.get())};
  EXPECT_EQ(PeekPictureMask(without.get()), nullptr);
  // The picture's own mask is left alone in place, and a rejected mask
  // argument still gives the new picture the source's mask.
  Call(effect.get(), kInPlace1, source.get());
  EXPECT_EQ(PeekPictureMask(source.get()), mask.get());
  Set<bool>(effect.get(), "IgnoreAlpha", false);
  // A 2 by 2 mask cannot cover the 5 by 5 source, so the call ends with code 1 after the new
  // picture exists.
  Owned small{NewPicture(2, 2, 24)};
  Owned rejected{Call<Ref>(effect.get(), kValueApply, source.get(), 40, small.get())};
  EXPECT_EQ(ErrorCode(effect.get()), 1);
  EXPECT_EQ(PeekPictureMask(rejected.get()), mask.get());
}

TEST_F(LumatoneTest, OneArgumentFormsUseTheProperties) {
  Owned source{RandomPicture(6, 3, 24, 41)};
  Owned mask{RandomPicture(6, 3, 24, 42)};
  const std::vector<uint8_t> before = Bytes(source.get());
  Owned filter{New("ColorFilterEffect")};
  // Three different values, one of them negative, so that swapped properties or arguments change
  // the bytes.
  Set<int32_t>(filter.get(), "Red", 10);
  Set<int32_t>(filter.get(), "Green", -20);
  Set<int32_t>(filter.get(), "Blue", 30);
  Set<Ref>(filter.get(), "Mask", mask.get());
  Owned viaProperties{Call<Ref>(filter.get(), kApply1, source.get())};
  Owned explicitly{Call<Ref>(filter.get(), kFilterApply, source.get(), 10, -20, 30, mask.get())};
  EXPECT_EQ(Bytes(viaProperties.get()), Bytes(explicitly.get()));
  // Guards against both routes agreeing merely because neither did anything.
  EXPECT_NE(Bytes(viaProperties.get()), before);
  Call(filter.get(), kInPlace1, source.get());
  const PictureView a = ViewPicture(source.get()), b = ViewPicture(explicitly.get());
  for (int32_t y = 0; y < 3; ++y) {
    // Compares 18 bytes, 6 pixels of 3. The padding after them is left out because it differs
    // rightly: in place it keeps the random bytes, in the new picture it is 0xFF.
    EXPECT_EQ(std::memcmp(a.RowAt(y), b.RowAt(y), 18), 0);
  }
}

TEST_F(LumatoneTest, ProgressThroughTheLibrary) {
  // 24-bit rows of 3 pixels are padded and run one by one; 32-bit rows lie end
  // to end and run, and are counted, many at a time: the counts still match.
  for (int32_t depth : {24, 32}) {
    SCOPED_TRACE(::testing::Message() << "depth " << depth);
    Owned recorder{host.NewProgressRecorder()};
    Owned effect{New("BrightnessEffect")};
    Set<Ref>(effect.get(), "ProgressHandler", recorder.get());
    // A hint of 1 keeps the run on a single thread, so the exact sequence of calls can be
    // compared: 100, 200, and then 250 twice.
    Set<int32_t>(effect.get(), "MultiprocessingHint", 1);
    Owned source{NewPicture(3, 250, depth)};
    Owned result{Call<Ref>(effect.get(), kValueApply, source.get(), 5, nullptr)};
    std::vector<std::pair<int32_t, int32_t>> calls;
    for (const ProgressCall& c : host.ProgressCalls(recorder.get()))
      calls.emplace_back(c.value, c.total);
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{
                         {100, 250}, {200, 250}, {250, 250}, {250, 250}}));
    // With more threads the calls in between are not checked; only the last one must report all
    // 250 rows.
    Set<int32_t>(effect.get(), "MultiprocessingHint", 8);
    Owned threaded{Call<Ref>(effect.get(), kValueApply, source.get(), 5, nullptr)};
    const auto& all = host.ProgressCalls(recorder.get());
    EXPECT_EQ(all.back().value, 250);
    EXPECT_EQ(all.back().total, 250);
  }
}

TEST_F(LumatoneTest, UtilitiesConvertOnlyWhenNeeded) {
  constexpr const char* kBits = "EnsurePictureBits(src as Picture,depth as Integer) as Picture";
  constexpr const char* kCompatible = "EnsurePictureCompatible(src as Picture) as Picture";
  auto setMask =
      reinterpret_cast<hostbind::entry_type::PictureMaskSetter>(host.Resolve("PictureMaskSetter"));
  for (PictureStorage storage : {PictureStorage::DibSection, PictureStorage::PackedBitmap}) {
    host.Pictures().storage = storage;
    Owned p24{RandomPicture(5, 4, 24, 51)};
    Owned mask{NewPicture(5, 4, 24)};
    setMask(p24.get(), mask.get());
    // A picture that already fits comes back as itself with one more reference, so the caller
    // releases the result in the same way whether or not a copy was made.
    Owned same{CallModule<Ref>("LumoraUtilities", kBits, p24.get(), 24)};
    EXPECT_EQ(same.get(), p24.get());
    EXPECT_EQ(host.RefCount(p24.get()), 2);
    Owned compatible{CallModule<Ref>("LumoraUtilities", kCompatible, p24.get())};
    EXPECT_EQ(compatible.get(), p24.get());
    Owned p32{CallModule<Ref>("LumoraUtilities", kBits, p24.get(), 32)};
    ASSERT_NE(p32.get(), nullptr);
    ASSERT_NE(p32.get(), p24.get());
    // The converted picture is compared by position and not as raw bytes, as the two depths have
    // different layouts.
    const PictureView v = ViewPicture(p32.get());
    EXPECT_EQ(v.depth, 32);
    EXPECT_EQ(v.width, 5);
    EXPECT_EQ(v.height, 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        EXPECT_EQ(PixelOf(p32.get(), x, y), PixelOf(p24.get(), x, y));
      }
    EXPECT_EQ(PeekPictureMask(p32.get()), mask.get());

    // 16 bits is not a depth the effects accept, so the picture is converted, and to 32 bits, not
    // 24.
    Owned p16{NewPicture(3, 3, 16)};
    Owned up{CallModule<Ref>("LumoraUtilities", kCompatible, p16.get())};
    ASSERT_NE(up.get(), nullptr);
    EXPECT_EQ(ViewPicture(up.get()).depth, 32);
    EXPECT_EQ(PeekPictureMask(up.get()), nullptr);

    Owned locked{NewPicture(3, 3, 24)};
    FailLockingPicture(locked.get());
    // The depth is already right, yet a picture whose pixels cannot be reached must give nil
    // instead of being handed back.
    EXPECT_EQ(CallModule<Ref>("LumoraUtilities", kBits, locked.get(), 24), nullptr);
    EXPECT_EQ(CallModule<Ref>("LumoraUtilities", kCompatible, locked.get()), nullptr);
    // Each description that was locked must be unlocked again, on the failing paths too.
    EXPECT_EQ(host.GetBooks().lockedDescriptions, 0u);
  }
  // Kind 0 is always copied.
  host.Pictures().storage = PictureStorage::PackedBitmapKind0;
  Owned kind0{RandomPicture(2, 2, 32, 52)};
  Owned copy{CallModule<Ref>("LumoraUtilities", kBits, kind0.get(), 32)};
  ASSERT_NE(copy.get(), nullptr);
  // The depth matches already, so only the kind of storage can be the reason for the copy.
  EXPECT_NE(copy.get(), kind0.get());
  EXPECT_EQ(PixelOf(copy.get(), 1, 1), PixelOf(kind0.get(), 1, 1));
  EXPECT_EQ(CallModule<Ref>("LumoraUtilities", kBits, nullptr, 32), nullptr);
  // The conversion draws through a Graphics object; when the host cannot supply one the answer is
  // nil, not a half-made picture.
  host.FailCreating("Graphics");
  EXPECT_EQ(CallModule<Ref>("LumoraUtilities", kBits, kind0.get(), 24), nullptr);
}

// What lumascale and lumamix do: reach the engine through the FilterBase in
// front of their own instance data.
uint32_t PICTURES_THREAD_CALL SwapRedBlue(void* argument) {
  // The engine passes each callback a range of rows and not the job itself; JobOf gets from the
  // range to the job it belongs to.
  const auto& range = *static_cast<pictures::RowRange*>(argument);
  const auto& job = pictures::JobOf<pictures::FilterJob>(range);
  // The end row is not included, so neighbouring ranges do not overlap.
  for (int32_t row = range.first; row < range.end; ++row) {
    const uint8_t* s = job.sourcePixels + row * job.sourceRowBytes;
    uint8_t* d = job.destinationPixels + row * job.destinationRowBytes;
    // Works between separate buffers only: in place, the first assignment would overwrite blue
    // before the last one reads it, turning 1, 2, 3 into 3, 2, 3.
    for (int32_t x = 0; x < job.head.width; ++x, s += job.bytesPerPixel, d += job.bytesPerPixel)
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    // Counts each finished row, which is what the engine's progress is measured by.
    pictures::CountRowDone(*range.job);
  }
  return 0;
}

TEST_F(LumatoneTest, OtherLibrariesReachTheEngineThroughFilterBase) {
  Owned object{New("MPImageFilter")};
  const ClassInfo& cls = *host.FindClass("MPImageFilter");
  // The class data begins with the FilterBase, so a library needs nothing but the class record to
  // find the engine's functions.
  FilterBase& base = *reinterpret_cast<FilterBase*>(cls.Data(object.get()));
  ASSERT_NE(base.runRows, nullptr);
  // Numbers that name no service must give a null pointer, which callers can test before they cast
  // and call.
  EXPECT_EQ(base.filterService(0), nullptr);
  EXPECT_EQ(base.filterService(4), nullptr);

  Owned source{RandomPicture(6, 20, 24, 61)};
  // Starts zeroed and is never filled in here: the engine sets the pixel pointers, row lengths and
  // width that SwapRedBlue reads.
  pictures::FilterJob swapJob{};
  Owned swapped{
      base.applyToNew(&base, &swapJob, SwapRedBlue, SwapRedBlue, source.get(), nullptr, 2)};
  ASSERT_NE(swapped.get(), nullptr);
  EXPECT_EQ(PixelOf(swapped.get(), 3, 7),
            (Bgr{PixelOf(source.get(), 3, 7)[2], PixelOf(source.get(), 3, 7)[1],
                 PixelOf(source.get(), 3, 7)[0]}));

  uint8_t red[256], green[256], blue[256];
  // The tables differ clearly: index 10 gives red 245, green 5 and blue 7.
  for (int i = 0; i < 256; ++i) red[i] = uint8_t(255 - i), green[i] = uint8_t(i / 2), blue[i] = 7;
  pictures::LookupJob job{};
  job.redTable = red, job.greenTable = green, job.blueTable = blue;
  // All services come back as one generic pointer type, so the number asked for and the type cast
  // to must belong together.
  auto lookup =
      reinterpret_cast<pictures::LookupApplyFn>(base.filterService(pictures::kLookupApply));
  // Only the head is passed, and the service finds the tables of the job around it. It must
  // therefore be the head of a real LookupJob that lives through the call.
  Owned looked{lookup(&base, source.get(), nullptr, &job.head)};
  ASSERT_NE(looked.get(), nullptr);
  EXPECT_EQ(base.errorCode, 0);
  const Bgr s = PixelOf(source.get(), 5, 19);
  EXPECT_EQ(PixelOf(looked.get(), 5, 19), (Bgr{7, s[1] / 2, 255 - s[2]}));
  // Masked, every pixel goes through the mixing rule with its own channel's table.
  Owned mask{RandomPicture(6, 20, 32, 63)};
  // The mask has 32 bits and the source 24, so each needs its own pixel step; the job is used a
  // second time with the same tables.
  Owned masked{lookup(&base, source.get(), mask.get(), &job.head)};
  ASSERT_NE(masked.get(), nullptr);
  EXPECT_EQ(base.errorCode, 0);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const Bgr p = PixelOf(source.get(), x, y), m = PixelOf(mask.get(), x, y);
      const Bgr e{7, p[1] / 2, 255 - p[2]};
      for (int c = 0; c < 3; ++c) {
        const int want =
            (m[0] | m[1] | m[2]) == 0 ? e[c] : (m[c] * p[c] + (255 - m[c]) * e[c]) >> 8;
        ASSERT_EQ(PixelOf(masked.get(), x, y)[c], want) << "x " << x << " y " << y << " c " << c;
      }
    }

  // In place on 32 bits, the fourth byte comes from the source.
  Owned p32{RandomPicture(3, 3, 32, 62)};
  // Read before the call, because the in-place run overwrites the picture it is compared with.
  const uint8_t fourth = ViewPicture(p32.get()).PixelAt(2, 2)[3];
  auto inPlace = reinterpret_cast<pictures::LookupApplyInPlaceFn>(
      base.filterService(pictures::kLookupApplyInPlace));
  const Bgr before = PixelOf(p32.get(), 2, 2);
  inPlace(&base, p32.get(), nullptr, &job.head);
  EXPECT_EQ(PixelOf(p32.get(), 2, 2), (Bgr{7, before[1] / 2, 255 - before[2]}));
  EXPECT_EQ(ViewPicture(p32.get()).PixelAt(2, 2)[3], fourth);

  auto ensure = reinterpret_cast<pictures::EnsurePictureBitsFn>(
      base.filterService(pictures::kEnsurePictureBits));
  // Depth and storage already fit, so the service returns the picture itself.
  Owned same{ensure(p32.get(), 32)};
  EXPECT_EQ(same.get(), p32.get());
}

}  // namespace
}  // namespace host
