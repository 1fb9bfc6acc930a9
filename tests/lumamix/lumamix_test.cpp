// lumamix through our host, loaded after lumatone: registration, channels and
// their arrays, extraction and every combination form on every picture kind,
// flags, error codes and their reset, failures half way, and progress.
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/pictures.h"
#include "hostbind/layout.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

// These strings are both the keys that New and Call look methods up by and the declarations the
// registration test compares with EXPECT_EQ. They therefore have to match what lumamix registers
// character for character, spaces and parameter names included.
constexpr const char* kConstruct = "Constructor(width as Integer,height as Integer)";
constexpr const char* kGetData = "GetData() as UInt8()";
constexpr const char* kExtract = "ExtractChannels(source as Picture,flags as Integer)";
constexpr const char* kCombine =
    "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel) as Picture";
constexpr const char* kCombinePictures =
    "CombineChannels(red as Picture,green as Picture,blue as Picture) as Picture";
constexpr const char* kCombineAlpha =
    "CombineChannels(red as ImageChannel,green as ImageChannel,blue as ImageChannel,alpha as "
    "ImageChannel) as Picture";
constexpr const char* kCombinePicturesAlpha =
    "CombineChannels(red as Picture,green as Picture,blue as Picture,alpha as Picture) as Picture";

// The mixer's properties in the order of their ExtractChannels bits 1, 2, 4 ... &h80.
constexpr const char* kProperties[8] = {
    "RedChannel",        "GreenChannel",        "BlueChannel",        "AlphaChannel",
    "RedChannelPicture", "GreenChannelPicture", "BlueChannelPicture", "AlphaChannePicture"};
// All eight bits: the four channels in 0x0F and the four pictures in 0xF0.
constexpr int32_t kAll = 0xFF;

// Error codes.
constexpr int32_t kOk = 0, kBadMask = 1, kBadSource = 2, kNoDestination = 3, kBadArgument = 4;

// Each test starts with both plugins loaded in a host. A test that needs another host calls
// RestartHost, changes the host and loads again. Helpers that return a plain Ref from New or a
// getter leave the reference to the caller, who wraps it in Owned.
class LumamixTest : public HostTest {
 protected:
  void SetUp() override { LoadBoth(); }
  // lumatone has to come first because the mixer's superclass MPImageFilter is lumatone's; without
  // it the host refuses the mixer. This is separate from SetUp so that a test can repeat it after
  // RestartHost and a version change or a withheld entry.
  void LoadBoth() {
    LoadOrFail("lumatone");
    LoadOrFail("lumamix");
  }

  void SetMask(Ref picture, Ref mask) {
    reinterpret_cast<hostbind::entry_type::PictureMaskSetter>(host.Resolve("PictureMaskSetter"))(
        picture, mask);
  }
  // Copies rowBytes * height bytes in stored order, including any row padding. Two pictures
  // compare equal only when their layout agrees as well as their pixels.
  static std::vector<uint8_t> Bytes(Ref picture) {
    const PictureView v = ViewPicture(picture);
    return {v.firstStoredRow, v.firstStoredRow + v.rowBytes * v.height};
  }
  // The element count serves as the byte count because the elements are UInt8. The result is a
  // copy, so it can outlive the array.
  static std::vector<uint8_t> ArrayBytes(Ref array) {
    const auto* storage = static_cast<const uint8_t*>(hostbind::ArrayStorage(array));
    return {storage, storage + hostbind::ArrayCount(array)};
  }
  // GetData returns a reference of the caller's own, which Owned drops once the bytes are copied.
  // Use this only on a channel that has an array, as GetData gives nil for one whose size was too
  // large.
  static std::vector<uint8_t> ChannelBytes(Ref channel) {
    Owned array{Call<Ref>(channel, kGetData)};
    return ArrayBytes(array.get());
  }
  static Ref NewChannel(int32_t w, int32_t h) { return New("ImageChannel", kConstruct, w, h); }
  static int32_t ErrorCode(Ref mixer) { return Get<int32_t>(mixer, "ErrorCode"); }
  // The eight properties' values (no references kept).
  static std::array<Ref, 8> Properties(Ref mixer) {
    std::array<Ref, 8> values;
    // The temporary Owned drops the getter's reference at once, so the pointers are kept alive
    // only by the mixer. Use them to compare identity or test for nil, not to reach the objects;
    // Property keeps a reference for that.
    for (int i = 0; i < 8; ++i) values[i] = Owned{Get<Ref>(mixer, kProperties[i])}.get();
    return values;
  }
  // Bit i set when property i is not nil.
  static int32_t SetProperties(Ref mixer) {
    // The result has the same layout as the extraction flags, so the two can be compared directly.
    // After a call with 0x42 the green channel (bit 1) and the blue picture (bit 6) are set, which
    // gives 0x42 again.
    int32_t bits = 0;
    const std::array<Ref, 8> values = Properties(mixer);
    for (int i = 0; i < 8; ++i)
      if (values[i] != nullptr) bits |= 1 << i;
    return bits;
  }
  // Keeps the getter's reference, so the object stays valid after the mixer replaces its results
  // or goes away.
  static Owned Property(Ref mixer, int i) { return Owned{Get<Ref>(mixer, kProperties[i])}; }
};

TEST_F(LumamixTest, RegistersBothClassesAsDeclared) {
  EXPECT_TRUE(host.Errors().empty());
  EXPECT_EQ(host.PluginVersion("lumamix"), 13);
  std::vector<std::string> classes;
  for (const ClassInfo* c : host.Classes("lumamix")) classes.push_back(c->name);
  EXPECT_EQ(classes, (std::vector<std::string>{"ImageChannel", "ImageChannelMixer"}));
  EXPECT_TRUE(host.Modules("lumamix").empty());

  const ClassInfo& channel = *host.FindClass("ImageChannel");
  EXPECT_EQ(channel.superclass, nullptr);
  EXPECT_EQ(channel.flags, 0u);
  EXPECT_TRUE(channel.interfaces.empty());
  // A constructor handler gives a new channel no size and no array before its
  // Constructor runs, whatever memory the host hands out.
  EXPECT_NE(channel.constructor, nullptr);
  EXPECT_NE(channel.destructor, nullptr);
  // Two 4-byte Integers and one pointer. The Integers fill 8 bytes, so the pointer needs no
  // padding before it: 16 bytes with 8-byte pointers, 12 with 4-byte ones.
  EXPECT_EQ(channel.dataSize, 2 * sizeof(int32_t) + sizeof(void*));
  std::vector<std::string> properties;
  // Each property becomes one string, so a single comparison checks the order and every attribute,
  // and a failure prints the whole difference.
  for (const PropertyInfo& p : channel.properties)
    properties.push_back(p.name + " " + p.type + " " + std::to_string(p.flags) + " @" +
                         std::to_string(p.offset) + (p.StoredGet() ? " stored" : "") +
                         (p.setter == nullptr ? " read-only" : ""));
  EXPECT_EQ(properties, (std::vector<std::string>{"Width Integer 4 @0 stored read-only",
                                                  "Height Integer 4 @4 stored read-only"}));
  ASSERT_EQ(channel.methods.size(), 2u);
  EXPECT_EQ(channel.methods[0].declaration, kConstruct);
  EXPECT_EQ(channel.methods[1].declaration, kGetData);
  for (const MethodInfo& m : channel.methods) EXPECT_EQ(m.flags, 4u);

  const ClassInfo& mixer = *host.FindClass("ImageChannelMixer");
  // Compares addresses, so the superclass must be the very ClassInfo the host finds under that
  // name, not one that merely looks the same.
  EXPECT_EQ(mixer.superclass, host.FindClass("MPImageFilter"));
  EXPECT_EQ(mixer.flags, 0u);
  EXPECT_TRUE(mixer.interfaces.empty());
  EXPECT_EQ(mixer.dataSize, 8 * sizeof(void*));
  properties.clear();
  for (const PropertyInfo& p : mixer.properties) {
    EXPECT_TRUE(p.StoredGet() && p.setter == nullptr) << p.name;
    EXPECT_EQ(p.flags, 0u);
    // properties.size() is the index of this property because its string is pushed only
    // afterwards. The first is expected at 0, the second at one pointer size, and so on; moving
    // the push_back above this line would shift every expected offset.
    EXPECT_EQ(p.offset, properties.size() * sizeof(void*));
    properties.push_back(p.name + " " + p.type);
  }
  EXPECT_EQ(properties,
            (std::vector<std::string>{"RedChannel ImageChannel", "GreenChannel ImageChannel",
                                      "BlueChannel ImageChannel", "AlphaChannel ImageChannel",
                                      "RedChannelPicture Picture", "GreenChannelPicture Picture",
                                      "BlueChannelPicture Picture", "AlphaChannePicture Picture"}));
  std::vector<std::string> methods;
  for (const MethodInfo& m : mixer.methods) {
    EXPECT_EQ(m.flags, 0u);
    methods.push_back(m.declaration);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{kExtract, kCombine, kCombinePictures, kCombineAlpha,
                                               kCombinePicturesAlpha}));
  std::vector<std::string> constants;
  for (const ConstantInfo& c : mixer.constants) constants.push_back(c.declaration);
  EXPECT_EQ(constants, (std::vector<std::string>{
                           "CHANNEL_RED = &h1", "CHANNEL_GREEN = &h2", "CHANNEL_BLUE = &h4",
                           "CHANNEL_ALPHA = &h8", "CHANNEL_COLORS = &h7", "CHANNEL_ALL = &hF",
                           "PICTURE_RED = &h10", "PICTURE_GREEN = &h20", "PICTURE_BLUE = &h40",
                           "PICTURE_ALPHA = &h80", "PICTURE_COLORS = &70", "PICTURE_ALL = &hF0"}));

  // The mixer's "MPImageFilter" part is lumatone's, initialised by its constructor.
  Owned object{New("ImageChannelMixer")};
  EXPECT_EQ(Get<int32_t>(object.get(), "MultiprocessingHint"), 0);
  EXPECT_EQ(ErrorCode(object.get()), kOk);
  EXPECT_EQ(SetProperties(object.get()), 0);
}

TEST_F(LumamixTest, RegistersOnlyOnHostsOf2011OrExactly100) {
  // 100.0 lies far below 2011 and still registers, while 99.0 does not, which shows that the
  // exception is one exact value and not a range. The plugin version can be read in either case.
  for (auto [version, registers] :
       {std::pair{2010.99, false}, {2011.0, true}, {100.0, true}, {99.0, false}}) {
    RestartHost();
    // The version has to be set between the restart and the load, because registration depends on
    // it. SetUp has already loaded both plugins into the first host.
    host.SetVersion(version);
    LoadBoth();
    EXPECT_EQ(host.Classes("lumamix").size(), registers ? 2u : 0u) << version;
    EXPECT_EQ(host.PluginVersion("lumamix"), 13);
  }
  RestartHost();
  // A host that does not offer the entry for its version counts as unsupported, so no class is
  // registered.
  host.Withhold("REALGetRBVersion");
  LoadBoth();
  EXPECT_TRUE(host.Classes("lumamix").empty());
}

TEST_F(LumamixTest, WithoutLumatoneTheMixerIsRefusedAndTheChannelStillWorks) {
  // SetUp has already loaded lumatone, so only a new host can show lumamix alone.
  RestartHost();
  LoadOrFail("lumamix");
  std::vector<std::string> classes;
  for (const ClassInfo* c : host.Classes("lumamix")) classes.push_back(c->name);
  EXPECT_EQ(classes, std::vector<std::string>{"ImageChannel"});
  // The refusal costs exactly one error, which names the missing superclass, and the other class
  // stays registered and usable.
  ASSERT_EQ(host.Errors().size(), 1u);
  EXPECT_NE(host.Errors()[0].find("MPImageFilter"), std::string::npos) << host.Errors()[0];
  EXPECT_THROW(New("ImageChannelMixer"), CallError);
  Owned channel{NewChannel(3, 2)};
  EXPECT_EQ(ChannelBytes(channel.get()).size(), 6u);
}

TEST_F(LumamixTest, ChannelSizesArraysAndGetData) {
  // Sizes below 1 become 1; elements start as the host's array service gives them.
  const struct {
    int32_t w, h;
    int32_t width, height;  // after construction
  } cases[] = {{3, 2, 3, 2},
               {0, -5, 1, 1},
               {-7, 4, 1, 4},
               // width * height beyond an Integer: no channel rather than a short array
               {65536, 65537, 0, 0},
               {46341, 46341, 0, 0}};
  // 46341 * 46341 is 2147488281, just above the largest Integer, 2147483647. 65536 * 65537 is
  // 4295032832, whose low 32 bits are 65536: a product computed in 32 bits would look valid and
  // give an array far too short. The two cases cover a wrap to a negative number and one to a
  // positive number.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    Owned channel{NewChannel(c.w, c.h)};
    EXPECT_EQ(Get<int32_t>(channel.get(), "Width"), c.width);
    EXPECT_EQ(Get<int32_t>(channel.get(), "Height"), c.height);
    Owned array{Call<Ref>(channel.get(), kGetData)};
    // Width 0 can only mean that no channel was made, since requested sizes below 1 are raised to
    // 1. Such a channel has no array to hand out.
    if (c.width == 0) {
      EXPECT_EQ(array.get(), nullptr);
      continue;
    }
    EXPECT_EQ(ArrayBytes(array.get()), std::vector<uint8_t>(c.width * c.height, 0));
  }

  // GetData hands out the channel's own array; writing into it changes the channel.
  Owned channel{NewChannel(3, 2)};
  Owned first{Call<Ref>(channel.get(), kGetData)};
  Owned second{Call<Ref>(channel.get(), kGetData)};
  EXPECT_EQ(first.get(), second.get());
  // The three references are the channel's own and those held by first and second.
  EXPECT_EQ(host.RefCount(first.get()), 3);
  // In a channel 3 wide, element 4 is row 1, column 1 (1 * 3 + 1). That is the pixel read below at
  // StoredRow(1) plus one pixel of 4 bytes.
  static_cast<uint8_t*>(hostbind::ArrayStorage(first.get()))[4] = 200;
  Owned mixer{New("ImageChannelMixer")};
  Owned grey{Call<Ref>(mixer.get(), kCombine, channel.get(), nullptr, nullptr)};
  ASSERT_NE(grey.get(), nullptr);
  const uint8_t* pixel = ViewPicture(grey.get()).StoredRow(1) + 1 * 4;
  EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}),
            (std::array<int, 4>{200, 200, 200, 0xFF}));

  // Constructing again gives a new array; the old one stays the caller's.
  Call(channel.get(), kConstruct, 2, 2);
  Owned third{Call<Ref>(channel.get(), kGetData)};
  EXPECT_NE(third.get(), first.get());
  // The channel dropped its reference when it was constructed again, so the count goes from 3 to
  // 2, leaving first and second.
  EXPECT_EQ(host.RefCount(first.get()), 2);
  EXPECT_EQ(hostbind::ArrayCount(third.get()), 4u);
}

// Without REALLockObject GetData hands out nil rather than the channel's own
// reference, which the caller would then drop.
TEST_F(LumamixTest, WithoutLockObjectGetDataGivesNil) {
  RestartHost();
  host.Withhold("REALLockObject");
  LoadBoth();
  Owned channel{NewChannel(2, 3)};
  EXPECT_EQ(Get<int32_t>(channel.get(), "Width"), 2);
  EXPECT_EQ(Call<Ref>(channel.get(), kGetData), nullptr);
  // The array on the books is the channel's own: refusing to hand it out neither released it nor
  // made another.
  EXPECT_EQ(host.GetBooks().arrays, 1u);
}

TEST_F(LumamixTest, ExtractAndCombineRoundTripOnEveryPictureKind) {
  const struct {
    PictureStorage storage;
    bool bottomUp;
    int32_t maskDepth;
  } kinds[] = {{PictureStorage::DibSection, false, 32},
               {PictureStorage::PackedBitmap, true, 24},
               {PictureStorage::PackedBitmapKind0, false, 24},
               {PictureStorage::DibSection, true, 32}};
  uint32_t seed = 1;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(::testing::Message() << "storage " << int(kind.storage) << " bottom-up "
                                      << kind.bottomUp << " mask depth " << kind.maskDepth);
    // Must come before RandomPicture, so that the source and mask of this round are made in the
    // kind under test.
    host.Pictures() = {kind.storage, kind.bottomUp};
    // 19 pixels: SIMD blocks and a tail; 20 rows: enough to start threads.
    constexpr int32_t w = 19, h = 20;
    Owned source{RandomPicture(w, h, 32, seed++)};
    Owned mask{RandomPicture(w, h, kind.maskDepth, seed++)};
    SetMask(source.get(), mask.get());
    const std::vector<uint8_t> before = Bytes(source.get());
    Owned mixer{New("ImageChannelMixer")};
    // One thread, two, eight bands of 2 or 4 rows, and the machine's count.
    const int32_t hints[] = {1, 2, 8, -1};
    // The difference of addresses is the index of the kind, which works because the loop takes
    // kind by reference. Each kind is thus paired with one hint, the first with 1 and the last
    // with -1; the test does not run every combination, and a new kind needs a hint of its own.
    Set<int32_t>(mixer.get(), "MultiprocessingHint", hints[&kind - kinds]);
    Call(mixer.get(), kExtract, source.get(), kAll);
    ASSERT_EQ(ErrorCode(mixer.get()), kOk);
    // Extraction only reads the source; not even byte 3 of its pixels may change.
    EXPECT_EQ(Bytes(source.get()), before);

    Owned channels[4], pictures[4];
    for (int i = 0; i < 4; ++i) {
      channels[i] = Property(mixer.get(), i);
      pictures[i] = Property(mixer.get(), 4 + i);
      ASSERT_NE(channels[i].get(), nullptr);
      EXPECT_EQ(Get<int32_t>(channels[i].get(), "Width"), w);
      EXPECT_EQ(Get<int32_t>(channels[i].get(), "Height"), h);
    }
    // The source's very mask, not a copy.
    EXPECT_EQ(pictures[3].get(), mask.get());

    // Element y * w + x is pixel x of stored row y: red byte 2, green 1, blue
    // 0, alpha byte 1 of the mask. Channel pictures are grey, byte 3 as made.
    const PictureView src = ViewPicture(source.get()), msk = ViewPicture(mask.get());
    const int lanes[3] = {2, 1, 0};
    std::vector<uint8_t> bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = ChannelBytes(channels[i].get());
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* s = src.StoredRow(y) + x * 4;
        // Channel rows follow each other without padding, while picture rows are found through
        // StoredRow. At width 19, pixel 3 of row 2 is element 2 * 19 + 3 = 41.
        const size_t i = static_cast<size_t>(y) * w + x;
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(bytes[c][i], s[lanes[c]]) << "channel " << c << " x " << x << " y " << y;
          const uint8_t* p = ViewPicture(pictures[c].get()).StoredRow(y) + x * 4;
          ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                    (std::array<int, 4>{s[lanes[c]], s[lanes[c]], s[lanes[c]], 0xFF}))
              << "picture " << c << " x " << x << " y " << y;
        }
        // The step between mask pixels follows the mask's depth: for x = 2 the byte is at 2 * 3 +
        // 1 = 7 in a 24-bit mask and at 2 * 4 + 1 = 9 in a 32-bit one.
        ASSERT_EQ(bytes[3][i], msk.StoredRow(y)[x * (kind.maskDepth / 8) + 1]) << x << "," << y;
      }
    }

    // Every combination form gives the source's bytes 0 to 2 back; byte 3 is the new picture's.
    std::vector<uint8_t> want = before;
    // The source's byte 3 is random and does not survive the round trip. Stepping by 4 through the
    // whole storage hits byte 3 of each pixel only while rows have no padding; here a row is 19 *
    // 4 = 76 bytes.
    for (size_t i = 3; i < want.size(); i += 4) want[i] = 0xFF;
    Owned fromChannels{
        Call<Ref>(mixer.get(), kCombine, channels[0].get(), channels[1].get(), channels[2].get())};
    Owned fromPictures{Call<Ref>(mixer.get(), kCombinePictures, pictures[0].get(),
                                 pictures[1].get(), pictures[2].get())};
    Owned withAlpha{Call<Ref>(mixer.get(), kCombineAlpha, channels[0].get(), channels[1].get(),
                              channels[2].get(), channels[3].get())};
    Owned withAlphaPicture{Call<Ref>(mixer.get(), kCombinePicturesAlpha, pictures[0].get(),
                                     pictures[1].get(), pictures[2].get(), pictures[3].get())};
    EXPECT_EQ(ErrorCode(mixer.get()), kOk);
    for (Ref result :
         {fromChannels.get(), fromPictures.get(), withAlpha.get(), withAlphaPicture.get()}) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(Bytes(result), want);
    }
    EXPECT_EQ(PeekPictureMask(fromChannels.get()), nullptr);
    EXPECT_EQ(PeekPictureMask(fromPictures.get()), nullptr);
    // The alpha picture becomes the mask itself, without a copy. It may be 24-bit, as in two of
    // these kinds, although the colour pictures must be 32-bit.
    EXPECT_EQ(PeekPictureMask(withAlphaPicture.get()), mask.get());
    // The four-channel form makes a grey mask from the alpha channel.
    const Ref made = PeekPictureMask(withAlpha.get());
    ASSERT_NE(made, nullptr);
    // Filling with 0xFF first leaves byte 3 of each pixel as a new picture has it. The loop then
    // overwrites bytes 0 to 2, so an alpha of 7 is expected as 7, 7, 7, 0xFF.
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h * 4, 0xFF);
    for (size_t i = 0; i < bytes[3].size(); ++i) std::memset(&grey[i * 4], bytes[3][i], 3);
    EXPECT_EQ(Bytes(made), grey);

    // What the mixer handed out outlives it.
    mixer = Owned{};
    EXPECT_EQ(ChannelBytes(channels[0].get()), bytes[0]);
  }
}

TEST_F(LumamixTest, FlagsChooseWhatIsFilledAndEverythingElseIsReleased) {
  Owned source{RandomPicture(5, 4, 32, 3)};
  Owned mask{RandomPicture(5, 4, 32, 4)};
  SetMask(source.get(), mask.get());
  Owned plain{RandomPicture(5, 4, 32, 5)};
  Owned mixer{New("ImageChannelMixer")};
  // Only the low eight bits count.
  for (int32_t flags : {kAll, 0, 0x1, 0x101, 0x7, 0x8, 0x80, 0x70, 0x42, 0xF0, -1}) {
    SCOPED_TRACE(flags);
    Call(mixer.get(), kExtract, source.get(), flags);
    EXPECT_EQ(ErrorCode(mixer.get()), kOk);
    EXPECT_EQ(SetProperties(mixer.get()), flags & 0xFF);
  }
  // Without a mask: the alpha channel keeps the new array's content, the alpha
  // picture stays nil.
  Call(mixer.get(), kExtract, plain.get(), 0x88);
  EXPECT_EQ(SetProperties(mixer.get()), 0x08);
  Owned alpha = Property(mixer.get(), 3);
  EXPECT_EQ(ChannelBytes(alpha.get()), std::vector<uint8_t>(20, 0));
  // The properties are read-only.
  EXPECT_THROW(Set<Ref>(mixer.get(), "RedChannel", nullptr), CallError);
}

TEST_F(LumamixTest, RejectedArgumentsSetTheirCodeAndLeaveThePropertiesAlone) {
  Owned source{RandomPicture(4, 3, 32, 7)};
  Owned deep24{RandomPicture(4, 3, 24, 8)};
  // This picture has a valid size and depth and fails only when it is locked, so it separates that
  // cause from the wrong depth of deep24. Both give the same code.
  Owned unreachable{RandomPicture(4, 3, 32, 9)};
  FailLockingPicture(unreachable.get());
  Owned mixer{New("ImageChannelMixer")};
  const struct {
    Ref source;
    int32_t code;
  } extractions[] = {
      {nullptr, kBadArgument}, {deep24.get(), kBadSource}, {unreachable.get(), kBadSource}};
  for (const auto& e : extractions) {
    // 0x17 sets the three colour channels and the red picture and leaves the other four nil, so
    // both a lost object and an added one would show. Rejection comes before the old results are
    // released; failures later in an extraction empty the properties instead, as
    // FailuresHalfWayReleaseEverythingTaken shows.
    Call(mixer.get(), kExtract, source.get(), 0x17);
    const std::array<Ref, 8> kept = Properties(mixer.get());
    Call(mixer.get(), kExtract, e.source, kAll);
    EXPECT_EQ(ErrorCode(mixer.get()), e.code);
    EXPECT_EQ(Properties(mixer.get()), kept);
    Call(mixer.get(), kExtract, source.get(), 0);  // the next call resets the code
    EXPECT_EQ(ErrorCode(mixer.get()), kOk);
  }

  // Channel forms: sizes compared one by one (3x2 against 2x3), arrays that
  // the program resized, channels never constructed or too large.
  Owned c32{NewChannel(3, 2)}, c23{NewChannel(2, 3)}, other32{NewChannel(3, 2)};
  Owned resized{NewChannel(3, 2)}, unconstructed{New("ImageChannel")},
      huge{NewChannel(65536, 65537)};
  {
    Owned array{Call<Ref>(resized.get(), kGetData)};
    // A 3x2 channel needs 6 elements. The count is overwritten in the array's own header, and
    // since GetData hands out the channel's own array, the channel now holds one that is too short
    // for its Width and Height.
    const uintptr_t shorter = 5;  // as the program's ReDim would leave it
    std::memcpy(reinterpret_cast<char*>(array.get()) + hostbind::kArrayCountOffset, &shorter,
                sizeof shorter);
  }
  const Ref c = c32.get(), o = other32.get();
  const struct {
    std::array<Ref, 4> args;  // red, green, blue, alpha
    int32_t code;
  } combinations[] = {
      {{nullptr, nullptr, nullptr, nullptr}, kBadArgument},
      {{nullptr, nullptr, nullptr, c}, kBadArgument},  // alpha never stands in
      {{c, c23.get(), nullptr, nullptr}, kBadArgument},
      {{nullptr, nullptr, c23.get(), c}, kBadArgument},
      {{c, o, o, c23.get()}, kBadArgument},
      {{c, resized.get(), o, nullptr}, kBadArgument},
      {{c, o, o, resized.get()}, kBadArgument},
      {{unconstructed.get(), nullptr, nullptr, nullptr}, kBadArgument},
      {{nullptr, huge.get(), nullptr, nullptr}, kBadArgument},
      {{c, o, nullptr, nullptr}, kOk},
  };
  for (const auto& k : combinations) {
    const auto [r, g, b, a] = k.args;
    SCOPED_TRACE(::testing::Message() << &k - combinations);
    // The three-channel form runs only in rows without alpha, because the expected code covers all
    // four arguments. In the row c, o, o, c23 the three colours alone would succeed, and only the
    // alpha's size is wrong.
    Owned three{a == nullptr ? Call<Ref>(mixer.get(), kCombine, r, g, b) : nullptr};
    if (a == nullptr) {
      EXPECT_EQ(ErrorCode(mixer.get()), k.code);
    }
    // Alpha may be nil here: the last row expects kOk from this form too.
    Owned four{Call<Ref>(mixer.get(), kCombineAlpha, r, g, b, a)};
    EXPECT_EQ(ErrorCode(mixer.get()), k.code);
    // A result is returned exactly when the code is kOk, so a program may test either one.
    EXPECT_EQ(four.get() != nullptr, k.code == kOk);
  }

  // Picture forms: every input must be a lockable 32-bit picture, all of one size.
  Owned p{RandomPicture(4, 3, 32, 10)}, wide{RandomPicture(5, 3, 32, 11)};
  // alpha has the size of p, so it is never the reason for a rejection below. tall and wide each
  // differ from p in one dimension only.
  Owned tall{RandomPicture(4, 4, 32, 12)}, alpha{RandomPicture(4, 3, 32, 13)};
  const struct {
    std::array<Ref, 3> args;
    int32_t code;
  } pictures[] = {
      {{nullptr, nullptr, nullptr}, kBadArgument},
      {{p.get(), deep24.get(), p.get()}, kBadSource},
      {{nullptr, nullptr, deep24.get()}, kBadSource},
      {{p.get(), unreachable.get(), nullptr}, kBadSource},
      {{p.get(), wide.get(), p.get()}, kBadArgument},
      {{tall.get(), nullptr, p.get()}, kBadArgument},
      {{nullptr, p.get(), nullptr}, kOk},
  };
  // An input of the wrong depth or one that cannot be locked gives kBadSource. Inputs that are
  // usable but differ in size, or no colour at all, give kBadArgument.
  for (const auto& k : pictures) {
    const auto [r, g, b] = k.args;
    SCOPED_TRACE(::testing::Message() << "pictures " << &k - pictures);
    Owned three{Call<Ref>(mixer.get(), kCombinePictures, r, g, b)};
    EXPECT_EQ(ErrorCode(mixer.get()), k.code);
    Owned four{Call<Ref>(mixer.get(), kCombinePicturesAlpha, r, g, b, alpha.get())};
    EXPECT_EQ(ErrorCode(mixer.get()), k.code);
    EXPECT_EQ(four.get() != nullptr, k.code == kOk);
    if (four) {
      EXPECT_EQ(PeekPictureMask(four.get()), alpha.get());
    }
  }
}

TEST_F(LumamixTest, SubstitutionFillsMissingColoursFromTheFirstGiven) {
  Owned red{NewChannel(2, 1)}, green{NewChannel(2, 1)}, blue{NewChannel(2, 1)};
  // Writes through the array from GetData, which is the channel's own, so the values stay in the
  // channel after the reference is dropped.
  const auto fill = [](Ref channel, std::array<uint8_t, 2> values) {
    Owned array{Call<Ref>(channel, kGetData)};
    std::memcpy(hostbind::ArrayStorage(array.get()), values.data(), 2);
  };
  fill(red.get(), {10, 11});
  fill(green.get(), {20, 21});
  fill(blue.get(), {30, 31});
  Owned mixer{New("ImageChannelMixer")};
  using Pixel = std::array<int, 3>;  // blue, green, red of pixel 1
  // Reads the pixel at offset 4, so the expected values are the second ones given to fill: 11, 21
  // and 31.
  const auto second = [](Ref picture) {
    const uint8_t* p = ViewPicture(picture).StoredRow(0) + 4;
    return Pixel{p[0], p[1], p[2]};
  };
  // A missing colour takes the first one given in the order red, green, blue, not its nearest
  // neighbour. With red and blue given, green becomes red's 11, hence 31, 11, 11 in stored order.
  // With green and blue given, red becomes green's 21, hence 31, 21, 21.
  const struct {
    Ref r, g, b;
    Pixel want;
  } cases[] = {{nullptr, green.get(), nullptr, {21, 21, 21}},
               {nullptr, nullptr, blue.get(), {31, 31, 31}},
               {red.get(), nullptr, blue.get(), {31, 11, 11}},
               {nullptr, green.get(), blue.get(), {31, 21, 21}},
               {red.get(), green.get(), nullptr, {11, 21, 11}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    Owned fromChannels{Call<Ref>(mixer.get(), kCombine, c.r, c.g, c.b)};
    ASSERT_NE(fromChannels.get(), nullptr);
    EXPECT_EQ(second(fromChannels.get()), c.want);
    // The same through grey channel pictures (a picture given twice is read twice).
    Owned pictures[3];
    // args only borrows; the pictures array holds the references until the combination is done.
    // Colours that are missing stay nil here, so the picture form has to do the substitution
    // itself.
    Ref args[3] = {};
    for (int i = 0; i < 3; ++i) {
      const Ref channel = i == 0 ? c.r : i == 1 ? c.g : c.b;
      if (channel == nullptr) continue;
      pictures[i] = Owned{Call<Ref>(mixer.get(), kCombine, channel, nullptr, nullptr)};
      args[i] = pictures[i].get();
    }
    Owned fromPictures{Call<Ref>(mixer.get(), kCombinePictures, args[0], args[1], args[2])};
    ASSERT_NE(fromPictures.get(), nullptr);
    EXPECT_EQ(second(fromPictures.get()), c.want);
  }
}

TEST_F(LumamixTest, FailuresHalfWayReleaseEverythingTaken) {
  Owned source{RandomPicture(6, 5, 32, 20)};
  Owned mask{RandomPicture(6, 5, 24, 21)};
  SetMask(source.get(), mask.get());
  Owned mixer{New("ImageChannelMixer")};

  // A mask that cannot be converted or locked: code 1, nothing half made kept.
  Call(mixer.get(), kExtract, source.get(), kAll);
  // The call before this has filled all eight properties. The failing call must therefore end with
  // the old results released as well as its own unfinished ones.
  FailLockingPicture(mask.get());
  Call(mixer.get(), kExtract, source.get(), kAll);
  EXPECT_EQ(ErrorCode(mixer.get()), kBadMask);
  EXPECT_EQ(SetProperties(mixer.get()), 0);
  // Without the alpha channel the mask is not read.
  Call(mixer.get(), kExtract, source.get(), 0xF7);
  EXPECT_EQ(ErrorCode(mixer.get()), kOk);
  EXPECT_EQ(SetProperties(mixer.get()), 0xF7);

  // A result picture that cannot be locked (wider than the host's pictures).
  Owned wide{NewChannel(70000, 1)};
  EXPECT_EQ(Call<Ref>(mixer.get(), kCombine, wide.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(ErrorCode(mixer.get()), kNoDestination);
  // The same channel serves as red and alpha, so the size check passes and the failure comes from
  // the result picture.
  EXPECT_EQ(Call<Ref>(mixer.get(), kCombineAlpha, wide.get(), nullptr, nullptr, wide.get()),
            nullptr);
  EXPECT_EQ(ErrorCode(mixer.get()), kNoDestination);

  // No new channels.
  host.FailCreating("ImageChannel");
  // 0x32 asks for the green channel and for the red and green pictures. When the channel cannot be
  // made, the pictures must not be kept either.
  Call(mixer.get(), kExtract, source.get(), 0x32);
  EXPECT_EQ(ErrorCode(mixer.get()), kNoDestination);
  EXPECT_EQ(SetProperties(mixer.get()), 0);
  // Pictures alone need no new channel, so the same mixer works again and its code returns to kOk.
  Call(mixer.get(), kExtract, source.get(), 0xF0);
  EXPECT_EQ(ErrorCode(mixer.get()), kOk);

  // No new pictures.
  host.FailCreating("Picture");
  // 0x20 asks for a picture only, so the failing ImageChannel set up above cannot be the cause of
  // this code.
  Call(mixer.get(), kExtract, source.get(), 0x20);
  EXPECT_EQ(ErrorCode(mixer.get()), kNoDestination);
  EXPECT_EQ(SetProperties(mixer.get()), 0);
}

TEST_F(LumamixTest, CombinationWithoutNewPicturesGivesCode3) {
  Owned channel{NewChannel(3, 3)};
  Owned picture{RandomPicture(3, 3, 32, 30)};
  Owned mixer{New("ImageChannelMixer")};
  // Comes after the inputs are made, since RandomPicture needs new pictures too. The inputs
  // themselves are valid, so in each of the four forms the code can only come from the missing
  // destination.
  host.FailCreating("Picture");
  EXPECT_EQ(Call<Ref>(mixer.get(), kCombine, channel.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(ErrorCode(mixer.get()), kNoDestination);
  EXPECT_EQ(Call<Ref>(mixer.get(), kCombineAlpha, channel.get(), nullptr, nullptr, channel.get()),
            nullptr);
  EXPECT_EQ(ErrorCode(mixer.get()), kNoDestination);
  EXPECT_EQ(Call<Ref>(mixer.get(), kCombinePictures, picture.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(ErrorCode(mixer.get()), kNoDestination);
  EXPECT_EQ(
      Call<Ref>(mixer.get(), kCombinePicturesAlpha, picture.get(), nullptr, nullptr, picture.get()),
      nullptr);
  EXPECT_EQ(ErrorCode(mixer.get()), kNoDestination);
}

TEST_F(LumamixTest, PicturesAreReachedThroughLockPictureDescriptionOnly) {
  // lumatone alone would still reach these DIB sections through
  // REALLockPictureDescription; lumamix never asks for it.
  RestartHost();
  host.Withhold("lockPictureDescription");
  LoadBoth();
  Owned source{RandomPicture(4, 4, 32, 40)};
  Owned mixer{New("ImageChannelMixer")};
  Call(mixer.get(), kExtract, source.get(), kAll);
  EXPECT_EQ(ErrorCode(mixer.get()), kBadSource);
  EXPECT_EQ(Call<Ref>(mixer.get(), kCombinePictures, source.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(ErrorCode(mixer.get()), kBadSource);
  // Getting the same object back shows that the picture is already usable at 32 bits for lumatone.
  // The kBadSource above thus comes from the withheld entry and not from the picture.
  Owned copy{CallModule<Ref>("LumoraUtilities",
                             "EnsurePictureBits(src as Picture,depth as Integer) as Picture",
                             source.get(), 32)};
  EXPECT_EQ(copy.get(), source.get());
}

TEST_F(LumamixTest, ExtractionReportsOneRunForChannelsAndOneForPictures) {
  Owned source{RandomPicture(3, 250, 32, 50)};
  Owned mixer{New("ImageChannelMixer")};
  Owned recorder{host.NewProgressRecorder()};
  Set<Ref>(mixer.get(), "ProgressHandler", recorder.get());
  // A single thread makes the order of the progress calls fixed, so they can be compared as one
  // list.
  Set<int32_t>(mixer.get(), "MultiprocessingHint", 1);
  // 0x11 asks for the red channel and the red picture, one from each group, which makes two runs.
  Call(mixer.get(), kExtract, source.get(), 0x11);
  std::vector<std::pair<int32_t, int32_t>> calls;
  for (const ProgressCall& c : host.ProgressCalls(recorder.get()))
    calls.emplace_back(c.value, c.total);
  // Progress comes every 100 rows, then for the remaining 50, and the full count is reported once
  // more at the end. The second run starts again at 100 with a total of 250, not 500, so a handler
  // sees the value fall back between the runs.
  const std::vector<std::pair<int32_t, int32_t>> run = {
      {100, 250}, {200, 250}, {250, 250}, {250, 250}};
  std::vector<std::pair<int32_t, int32_t>> want = run;
  want.insert(want.end(), run.begin(), run.end());
  EXPECT_EQ(calls, want);
}

}  // namespace
}  // namespace host
