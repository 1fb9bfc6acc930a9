/*
 * Checks RawBitmap the way a host program meets it: constructors and methods are called by their
 * declaration strings, properties by name, on a test host with pixelgrid loaded. New and the
 * MemoryBlock property hand out references the tests keep in Owned, because the reference count of
 * a wrapped block is part of what several tests expect. StateOf collects the properties into one
 * State for the case tables to compare, Contents shows the block's bytes, and Data reaches the
 * instance fields. Tests that change what the host offers restart it and load pixelgrid again
 * before making new objects.
 */
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "pixelgrid/raw_bitmap.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

// These strings select the overload to call and are also compared character for character with the
// registered declarations, so the uneven spacing after commas must stay as it is.
constexpr const char* kNew2 = "Constructor(width as Integer,height as Integer)";
constexpr const char* kNew3 = "Constructor(width as Integer,height as Integer,channels as Integer)";
constexpr const char* kNew4 =
    "Constructor(width as Integer,height as Integer,channels as Integer,rowBytes as Integer)";
constexpr const char* kWrap =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmapFormat)";
constexpr const char* kPixel = "Pixel(x as Integer, y as Integer) as Color";
constexpr const char* kFillRect =
    "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as "
    "Color)";

using pixelgrid::MakeColor;

// What the properties of a bitmap show.
struct State {
  // The case tables and StateOf fill this by position. Seven of the members in a row would accept
  // each other's values without a compile error only among the integers, so keep their order in
  // step: width, height, rowBytes, channels, pixelBytes, format.
  bool valid;
  int32_t width, height, rowBytes, channels, pixelBytes, format;
  bool hasBlock;
  // Compares every member, so a case for a rejected bitmap also proves that no block and no size
  // is left on it.
  bool operator==(const State&) const = default;
};

class RawBitmapTest : public HostTest {
 protected:
  void SetUp() override { LoadOrFail("pixelgrid"); }

  // A fresh host with entries withheld, pixelgrid loaded.
  void ReloadWithout(std::initializer_list<const char*> entries) {
    // The restart comes first because entries are withheld on the fresh host, and the load comes
    // last so that pixelgrid never sees them.
    RestartHost();
    for (const char* entry : entries) host.Withhold(entry);
    LoadOrFail("pixelgrid");
  }

  // The caller owns the one reference this returns; a block held only by its Owned has a count of
  // 1.
  static Ref NewBlock(int32_t bytes) {
    return New("MemoryBlock", "Constructor(bytes as Integer)", bytes);
  }
  // Points into the block's own storage, not at a copy: a byte written through it is what Pixel
  // reads next. Good only while the block lives.
  static uint8_t* BytesOf(Ref block) {
    return static_cast<uint8_t*>(Call<void*>(block, "Operator_Convert() As Ptr"));
  }
  static std::vector<uint8_t> Contents(Ref block) {
    const uint8_t* bytes = BytesOf(block);
    return {bytes, bytes + Get<int32_t>(block, "Size")};
  }
  // A rowBytes of 0 asks the constructor for rows without padding, pixelBytes x width.
  static Ref Wrap(Ref block, int32_t width, int32_t height, int32_t rowBytes, int32_t format) {
    return New("RawBitmap", kWrap, block, width, height, rowBytes, format);
  }
  // With nil for the block, the wrapping constructor makes one itself, in the given format.
  static Ref WrapNew(int32_t width, int32_t height, int32_t rowBytes, int32_t format) {
    return New("RawBitmap", kWrap, nullptr, width, height, rowBytes, format);
  }

  // The instance data, for what no property shows (the offsets).
  const pixelgrid::RawBitmapData& Data(Ref bitmap) {
    // The result refers to the live instance, so it shows later changes and must not be used after
    // the bitmap is released.
    return *reinterpret_cast<const pixelgrid::RawBitmapData*>(
        host.FindClass("RawBitmap")->Data(bitmap));
  }

  // The MemoryBlock getter adds a reference, which Owned gives back on return, so taking a State
  // leaves the block's count as it was. Both resolutions are expected to be 72 even on a bitmap
  // that was never constructed.
  static State StateOf(Ref bitmap) {
    Owned block{Get<Ref>(bitmap, "MemoryBlock")};
    EXPECT_EQ(Get<int32_t>(bitmap, "HorizontalResolution"), 72);
    EXPECT_EQ(Get<int32_t>(bitmap, "VerticalResolution"), 72);
    return {Get<bool>(bitmap, "IsValid"),        Get<int32_t>(bitmap, "Width"),
            Get<int32_t>(bitmap, "Height"),      Get<int32_t>(bitmap, "RowBytes"),
            Get<int32_t>(bitmap, "Channels"),    Get<int32_t>(bitmap, "PixelBytes"),
            Get<int32_t>(bitmap, "ImageFormat"), block.get() != nullptr};
  }
};

// Lets a failed comparison print the two states in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const State& s) {
  return out << (s.valid ? "valid " : "invalid ") << s.width << "x" << s.height << " rowBytes "
             << s.rowBytes << " channels " << s.channels << " pixelBytes " << s.pixelBytes
             << " format " << s.format << (s.hasBlock ? " with block" : " without block");
}

// Sorts an accessor word into three kinds: null for no accessor, the kStored marker for a value
// the host reads from the instance data at the property's offset, and anything else for a
// function.
std::string Access(void* word) {
  if (word == nullptr) return "none";
  return word == hostbind::kStored ? "stored" : "handler";
}

// Properties, methods and enum entries are compared by index, so their order of registration is
// checked along with their names.
TEST_F(RawBitmapTest, RegistersTheClassExactly) {
  const ClassInfo* cls = host.FindClass("RawBitmap");
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(host.Errors().empty());
  EXPECT_EQ(cls->library, "pixelgrid");
  EXPECT_EQ(cls->superclass, nullptr);
  EXPECT_EQ(cls->flags, 4u);
  EXPECT_TRUE(cls->interfaces.empty());
  EXPECT_STREQ(cls->record->interfaces, "");
  EXPECT_EQ(cls->dataSize, sizeof(pixelgrid::RawBitmapData));
  EXPECT_NE(cls->constructor, nullptr);
  EXPECT_NE(cls->destructor, nullptr);

  struct Property {
    std::string name, type, getter;
  };
  // The offset checks below pick out the two resolutions as entries 6 and 7; a property added
  // before them moves those indexes.
  const std::vector<Property> properties = {
      {"Width", "Integer", "handler"},
      {"Height", "Integer", "handler"},
      {"Channels", "Integer", "handler"},
      {"RowBytes", "Integer", "handler"},
      {"PixelBytes", "Integer", "handler"},
      {"IsValid", "Boolean", "handler"},
      {"HorizontalResolution", "Integer", "stored"},
      {"VerticalResolution", "Integer", "stored"},
      {"MemoryBlock", "MemoryBlock", "handler"},
      {"ImageFormat", "RawBitmapFormat", "handler"},
  };
  // A fatal check, since the loop indexes both lists by this one size.
  ASSERT_EQ(cls->properties.size(), properties.size());
  for (size_t i = 0; i < properties.size(); ++i) {
    const PropertyInfo& p = cls->properties[i];
    EXPECT_EQ(p.name, properties[i].name);
    EXPECT_EQ(p.type, properties[i].type) << p.name;
    EXPECT_EQ(Access(p.getter), properties[i].getter) << p.name;
    EXPECT_EQ(Access(p.setter), "none") << p.name;
    EXPECT_EQ(p.flags, 4u) << p.name;
  }
  // No getter runs for a stored property, so a wrong offset would quietly show some other field.
  EXPECT_EQ(cls->properties[6].offset, offsetof(pixelgrid::RawBitmapData, horizontalResolution));
  EXPECT_EQ(cls->properties[7].offset, offsetof(pixelgrid::RawBitmapData, verticalResolution));

  const std::vector<std::string> methods = {kNew2, kNew3, kNew4, kWrap, kPixel, kFillRect};
  ASSERT_EQ(cls->methods.size(), methods.size());
  for (size_t i = 0; i < methods.size(); ++i) {
    EXPECT_EQ(cls->methods[i].declaration, methods[i]);
    EXPECT_EQ(cls->methods[i].flags, 4u);
    // Pixel alone can be assigned to; for each other method the handler must be null.
    EXPECT_EQ(cls->methods[i].assignHandler != nullptr, methods[i] == kPixel) << methods[i];
  }

  ASSERT_EQ(cls->enums.size(), 1u);
  EXPECT_EQ(cls->enums[0].name, "RawBitmapFormat");
  EXPECT_EQ(cls->enums[0].type, "Integer");
  // An entry's value is its index in kLayouts, so the number a program passes as the format picks
  // the layout of the same name.
  ASSERT_EQ(cls->enums[0].entries.size(), 13u);
  for (int32_t f = 0; f < 13; ++f) {
    EXPECT_EQ(cls->enums[0].entries[f].name, pixelgrid::kLayouts[f].name);
    EXPECT_EQ(cls->enums[0].entries[f].value, f);
  }
  EXPECT_TRUE(cls->constants.empty());
}

// The class must register for any of these version numbers, and also when the host has no entry to
// ask for its version.
TEST_F(RawBitmapTest, RegistersOnEveryHostVersion) {
  for (double version : {0.0, 1.0, 5.49, 2010.99, 2021.0}) {
    RestartHost();
    host.SetVersion(version);
    LoadOrFail("pixelgrid");
    EXPECT_NE(host.FindClass("RawBitmap"), nullptr) << version;
    EXPECT_EQ(host.PluginVersion("pixelgrid"), 13);
  }
  ReloadWithout({"REALGetRBVersion"});
  EXPECT_NE(host.FindClass("RawBitmap"), nullptr);
}

// Covers the layout chosen when only a channel count is given: 1, 2, 3 and 4 channels give formats
// 0, 1, 3 and 5, and leaving the count out means 4. The block must hold height x rowBytes, padding
// included: 3 x 2 with rowBytes 10 takes 20 bytes although a row's pixels fill 9.
TEST_F(RawBitmapTest, NewBitmapsGetTheirBlockAndDefaultLayout) {
  struct Case {
    const char* what;
    Ref bitmap;
    State state;
  };
  const Case cases[] = {
      {"3 x 2", New("RawBitmap", kNew2, 3, 2), {true, 3, 2, 12, 4, 4, 5, true}},
      {"1 channel", New("RawBitmap", kNew3, 3, 2, 1), {true, 3, 2, 3, 1, 1, 0, true}},
      {"2 channels", New("RawBitmap", kNew3, 3, 2, 2), {true, 3, 2, 6, 2, 2, 1, true}},
      {"3 channels", New("RawBitmap", kNew3, 3, 2, 3), {true, 3, 2, 9, 3, 3, 3, true}},
      {"rowBytes 10", New("RawBitmap", kNew4, 3, 2, 3, 10), {true, 3, 2, 10, 3, 3, 3, true}},
      {"wrap nil as RGBX", WrapNew(3, 2, 0, 9), {true, 3, 2, 12, 3, 4, 9, true}},
  };
  for (const Case& c : cases) {
    Owned bitmap{c.bitmap};
    EXPECT_EQ(StateOf(bitmap.get()), c.state) << c.what;
    Owned block{Get<Ref>(bitmap.get(), "MemoryBlock")};
    ASSERT_TRUE(block) << c.what;
    EXPECT_EQ(Get<int32_t>(block.get(), "Size"), c.state.height * c.state.rowBytes) << c.what;
  }
}

// A rejection leaves one of two traces. The constructors that take channels change nothing, while
// the wrapping one records the layout of a valid format before it checks the sizes, so channels,
// pixelBytes and format stay set.
TEST_F(RawBitmapTest, RejectedConstructionsLeaveTheBitmapInvalid) {
  Owned block16{NewBlock(16)};
  struct Case {
    const char* what;
    Ref bitmap;
    State state;
  };
  const State initial{false, 0, 0, 0, 0, 0, 0, false};
  // The overflow cases need more than 32 bits: 65536 rows of 65536 x 4 bytes are 2^34, which cut
  // to 32 bits would be 0 and look like a tiny block. In the last case 2 rows of 10 bytes need 20
  // and the block has 16.
  const Case cases[] = {
      {"never constructed", New("RawBitmap"), initial},
      {"5 channels", New("RawBitmap", kNew3, 3, 2, 5), initial},
      {"0 channels", New("RawBitmap", kNew3, 3, 2, 0), initial},
      {"width 0", New("RawBitmap", kNew2, 0, 2), initial},
      {"height -1", New("RawBitmap", kNew2, 2, -1), initial},
      {"rowBytes short", New("RawBitmap", kNew4, 3, 2, 3, 8), initial},
      {"65536 x 65536 overflows", New("RawBitmap", kNew2, 65536, 65536), initial},
      {"height x rowBytes overflows", New("RawBitmap", kNew4, 2, 2, 1, INT_MAX), initial},
      {"format 13", Wrap(block16.get(), 2, 2, 0, 13), initial},
      {"format -1", Wrap(block16.get(), 2, 2, 0, -1), initial},
      {"width 0, format 7", Wrap(block16.get(), 0, 2, 0, 7), {false, 0, 0, 0, 4, 4, 7, false}},
      {"short rowBytes", Wrap(block16.get(), 2, 2, 7, 5), {false, 0, 0, 0, 4, 4, 5, false}},
      {"wrap overflows", WrapNew(65536, 65536, 0, 1), {false, 0, 0, 0, 2, 2, 1, false}},
      {"block too short", Wrap(block16.get(), 2, 2, 10, 6), {false, 0, 0, 0, 4, 4, 6, false}},
  };
  for (const Case& c : cases) {
    Owned bitmap{c.bitmap};
    EXPECT_EQ(StateOf(bitmap.get()), c.state) << c.what;
  }
  // A rejected wrap must not keep a reference, so with the bitmaps gone the test's own is left.
  EXPECT_EQ(host.RefCount(block16.get()), 1);
}

TEST_F(RawBitmapTest, OutOfRangeFormatClearsOnlyTheOffsets) {
  Owned block{NewBlock(16)};
  Owned bitmap{Wrap(block.get(), 0, 2, 0, 8)};  // rejected, layout ABGR kept
  EXPECT_EQ(Data(bitmap.get()).redOffset, 3);
  EXPECT_EQ(Data(bitmap.get()).greenOffset, 2);
  EXPECT_EQ(Data(bitmap.get()).blueOffset, 1);
  // The first rejection left the bitmap invalid, so a constructor may still act on it. Format 13
  // has no layout: the offsets go to 0 while channels, pixelBytes and format keep the values of
  // format 8.
  Call(bitmap.get(), kWrap, block.get(), 2, 2, 0, 13);
  const pixelgrid::RawBitmapData& d = Data(bitmap.get());
  EXPECT_EQ(d.redOffset + d.greenOffset + d.blueOffset + d.alphaOffset, 0);
  EXPECT_EQ(StateOf(bitmap.get()), (State{false, 0, 0, 0, 4, 4, 8, false}));
}

TEST_F(RawBitmapTest, WrapsABlockInPlaceAndSharesIt) {
  Owned block{NewBlock(16)};
  {
    // Two BGR pixels make a row of 6 bytes, so the bitmap uses 12 of the 16 and the last 4 must
    // stay 0.
    Owned bitmap{Wrap(block.get(), 2, 2, 0, 4)};  // BGR
    EXPECT_EQ(StateOf(bitmap.get()), (State{true, 2, 2, 6, 3, 3, 4, true}));
    EXPECT_EQ(host.RefCount(block.get()), 2);  // the test's and the bitmap's
    // Pixel (1, 0) starts at byte 3 and is stored blue first: EF, CD, AB in bytes 3 to 5.
    Assign(bitmap.get(), kPixel, MakeColor(0, 0xAB, 0xCD, 0xEF), 1, 0);
    EXPECT_EQ(Contents(block.get()),
              (std::vector<uint8_t>{0, 0, 0, 0xEF, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    BytesOf(block.get())[6] = 0x11;  // pixel (0, 1): blue byte
    EXPECT_EQ(Call<uint32_t>(bitmap.get(), kPixel, 0, 1), MakeColor(0, 0, 0, 0x11));

    Owned same{Get<Ref>(bitmap.get(), "MemoryBlock")};
    EXPECT_EQ(same.get(), block.get());
    // The third reference is the one the property getter handed to same.
    EXPECT_EQ(host.RefCount(block.get()), 3);
  }
  EXPECT_EQ(host.RefCount(block.get()), 1);
  EXPECT_EQ(BytesOf(block.get())[5], 0xAB);

  // A block taken from a bitmap outlives it.
  Owned bitmap{New("RawBitmap", kNew2, 2, 1)};
  // In the default RGBA layout pixel (1, 0) takes bytes 4 to 7, with opacity 255 for transparency
  // 0. The zeros before it show that a new block starts cleared.
  Assign(bitmap.get(), kPixel, MakeColor(0, 1, 2, 3), 1, 0);
  Owned own{Get<Ref>(bitmap.get(), "MemoryBlock")};
  bitmap.reset();
  EXPECT_EQ(Contents(own.get()), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 255}));
}

// Alpha is stored as 255 minus the transparency, so opaque black still writes a 255. Grey layouts
// keep only red and read it back in all three colours. Format 10 has no alpha: transparency 0x80
// is dropped, its X byte stays 0, and the colour reads back opaque.
TEST_F(RawBitmapTest, ColoursThroughTheHost) {
  struct Case {
    int32_t format;
    uint32_t assigned;
    std::vector<uint8_t> bytes;
    uint32_t read;
  };
  const uint32_t black = MakeColor(0, 0, 0, 0);
  const Case cases[] = {
      {6, MakeColor(0, 10, 20, 30), {255, 10, 20, 30}, MakeColor(0, 10, 20, 30)},
      {0, MakeColor(0, 200, 0, 0), {200}, MakeColor(0, 200, 200, 200)},
      {2, MakeColor(0, 200, 0, 0), {255, 200}, MakeColor(0, 200, 200, 200)},
      {1, black, {0, 255}, black},
      {2, black, {255, 0}, black},
      {5, black, {0, 0, 0, 255}, black},
      {6, black, {255, 0, 0, 0}, black},
      {7, black, {0, 0, 0, 255}, black},
      {8, black, {255, 0, 0, 0}, black},
      {10, MakeColor(0x80, 1, 2, 3), {0, 1, 2, 3}, MakeColor(0, 1, 2, 3)},
  };
  for (const Case& c : cases) {
    // The block is exactly one pixel long, so a format with larger pixels than the case lists
    // would be rejected.
    Owned block{NewBlock(static_cast<int32_t>(c.bytes.size()))};
    Owned bitmap{Wrap(block.get(), 1, 1, 0, c.format)};
    Assign(bitmap.get(), kPixel, c.assigned, 0, 0);
    EXPECT_EQ(Contents(block.get()), c.bytes) << "format " << c.format;
    EXPECT_EQ(Call<uint32_t>(bitmap.get(), kPixel, 0, 0), c.read) << "format " << c.format;
  }
}

// Width and height count the steps to the last column and row, both included, so 1 x 1 at (0, 0)
// fills 2 x 2 pixels. From x = -3 with width 5 the columns run from -3 to 2, and clipping leaves 0
// to 2.
TEST_F(RawBitmapTest, FillRectBoundsThroughTheHost) {
  struct Case {
    int32_t x, y, width, height;
    std::vector<uint8_t> bytes;  // a 4 x 2 grey bitmap
  };
  const Case cases[] = {
      {0, 0, 1, 1, {9, 9, 0, 0, 9, 9, 0, 0}},
      {-3, 0, 5, 0, {9, 9, 9, 0, 0, 0, 0, 0}},
      {4, 0, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
      {2, 1, 100, 100, {0, 0, 0, 0, 0, 0, 9, 9}},
  };
  for (const Case& c : cases) {
    Owned bitmap{New("RawBitmap", kNew3, 4, 2, 1)};
    Call(bitmap.get(), kFillRect, c.x, c.y, c.width, c.height, MakeColor(0, 9, 0, 0));
    Owned block{Get<Ref>(bitmap.get(), "MemoryBlock")};
    EXPECT_EQ(Contents(block.get()), c.bytes) << c.x << "," << c.y;
  }
}

// Without the length check a short block let Pixel and FillRect write past it.
TEST_F(RawBitmapTest, ABlockShorterThanTheBitmapIsRejected) {
  Owned shortBlock{NewBlock(15)};
  Owned bitmap{Wrap(shortBlock.get(), 2, 2, 0, 5)};  // needs 16 bytes
  EXPECT_FALSE(Get<bool>(bitmap.get(), "IsValid"));
  // Both calls must do nothing, since the rejected bitmap has no pixels, even at places the 15
  // bytes would cover.
  Assign(bitmap.get(), kPixel, MakeColor(0, 1, 2, 3), 1, 1);
  Call(bitmap.get(), kFillRect, 0, 0, 9, 9, MakeColor(0, 1, 2, 3));
  EXPECT_EQ(Contents(shortBlock.get()), std::vector<uint8_t>(15, 0));
  // The bitmap is still alive here, so a count of 1 means it let go of the block when it rejected
  // it, not when it was released.
  EXPECT_EQ(host.RefCount(shortBlock.get()), 1);

  Owned exact{NewBlock(16)};
  Owned fits{Wrap(exact.get(), 2, 2, 0, 5)};
  EXPECT_TRUE(Get<bool>(fits.get(), "IsValid"));
  Owned padded{Wrap(exact.get(), 2, 2, 9, 5)};  // needs 18
  EXPECT_FALSE(Get<bool>(padded.get(), "IsValid"));
}

// Where the host cannot tell a block's size the wrapping constructor trusts the
// caller, as it does on a host that offers no size at all.
TEST_F(RawBitmapTest, ABlockWhoseSizeCannotBeReadIsWrappedUnchecked) {
  // Both names for reading an integer property are withheld; with either one present the size
  // could still be read.
  ReloadWithout({"REALGetPropValueInteger", "REALGetPropValueInt"});
  Owned block{NewBlock(16)};
  Owned wrapped{Wrap(block.get(), 2, 2, 0, 5)};
  EXPECT_TRUE(Get<bool>(wrapped.get(), "IsValid"));
  Owned made{New("RawBitmap", kNew2, 2, 2)};  // its own block needs no size check
  EXPECT_TRUE(Get<bool>(made.get(), "IsValid"));

  // The older entry name serves as well.
  wrapped.reset();
  made.reset();
  block.reset();
  // The reload restarts the host, so everything made on the old one has been released by this
  // point.
  ReloadWithout({"REALGetPropValueInteger"});
  Owned block2{NewBlock(16)};
  Owned wrapped2{Wrap(block2.get(), 2, 2, 0, 5)};
  EXPECT_TRUE(Get<bool>(wrapped2.get(), "IsValid"));
}

// The sizes are valid here and only the block is lacking. Width must still read 0, so a bitmap
// never shows a size it has no bytes for.
TEST_F(RawBitmapTest, ABlockTheHostCannotCreateLeavesTheBitmapInvalid) {
  host.FailCreating("MemoryBlock");
  const Ref made[] = {New("RawBitmap", kNew2, 2, 2), New("RawBitmap", kNew3, 2, 2, 1),
                      New("RawBitmap", kNew4, 2, 2, 1, 4), WrapNew(2, 2, 0, 3)};
  for (Ref r : made) {
    Owned bitmap{r};
    EXPECT_FALSE(Get<bool>(bitmap.get(), "IsValid"));
    EXPECT_EQ(Get<int32_t>(bitmap.get(), "Width"), 0);
    EXPECT_EQ(Call<uint32_t>(bitmap.get(), kPixel, 0, 0), pixelgrid::kNoPixel);
  }
}

TEST_F(RawBitmapTest, MissingHostEntriesLeaveTheBitmapInvalid) {
  for (const char* entry : {"pluginObjectType", "CreateInstance", "REALLoadObjectMethod",
                            "REALLockObject", "REALUnlockObject"}) {
    SCOPED_TRACE(entry);
    ReloadWithout({entry});
    {
      Owned bitmap{New("RawBitmap", kNew2, 2, 2)};
      EXPECT_FALSE(Get<bool>(bitmap.get(), "IsValid"));
    }
    // These two entries serve only to create a block, so wrapping an existing one works without
    // them. The other three are needed for any block: to reach its bytes, and to take and give
    // back a reference.
    const bool wrapsWithout =
        std::string(entry) == "pluginObjectType" || std::string(entry) == "CreateInstance";
    Owned block{NewBlock(16)};
    Owned wrapped{Wrap(block.get(), 2, 2, 0, 5)};
    EXPECT_EQ(Get<bool>(wrapped.get(), "IsValid"), wrapsWithout);
    wrapped.reset();
    // Holds for both outcomes: a successful wrap gave its reference back on release, and a refused
    // one kept none, even where unlocking is the missing entry.
    EXPECT_EQ(host.RefCount(block.get()), 1);
  }
}

TEST_F(RawBitmapTest, PixelOutsideOrOnAnInvalidBitmapTouchesNothing) {
  Owned block{NewBlock(3 * 2 * 4)};
  std::memset(BytesOf(block.get()), 0x5A, 24);
  Owned bitmap{Wrap(block.get(), 3, 2, 0, 5)};
  // Coordinates are checked, not just the byte position: (3, 0) would land on byte 12, which is
  // inside the block but belongs to pixel (0, 1).
  const int32_t points[][2] = {{-1, 0}, {3, 0}, {0, 2}, {0, -1}, {INT_MIN, INT_MAX}, {2, 2}};
  for (const auto& p : points) {
    EXPECT_EQ(Call<uint32_t>(bitmap.get(), kPixel, p[0], p[1]), 0xFF000000u);
    Assign(bitmap.get(), kPixel, MakeColor(0, 1, 2, 3), p[0], p[1]);
  }
  EXPECT_EQ(Contents(block.get()), std::vector<uint8_t>(24, 0x5A));

  // No constructor has run, so there is no block behind any coordinate, not even (0, 0).
  Owned invalid{New("RawBitmap")};
  EXPECT_EQ(Call<uint32_t>(invalid.get(), kPixel, 0, 0), 0xFF000000u);
  Assign(invalid.get(), kPixel, MakeColor(0, 1, 2, 3), 0, 0);
  Call(invalid.get(), kFillRect, 0, 0, 5, 5, MakeColor(0, 1, 2, 3));
  EXPECT_FALSE(Get<bool>(invalid.get(), "IsValid"));
}

// Size, layout and block do not change once a constructor has succeeded; a
// second one would otherwise drop the block's address for a new layout.
TEST_F(RawBitmapTest, ASecondConstructorChangesNothing) {
  Owned block{NewBlock(4)};
  Owned bitmap{Wrap(block.get(), 2, 2, 0, 0)};
  const State before = StateOf(bitmap.get());
  ASSERT_TRUE(before.valid);
  // The four calls try a wrap that would fit by itself, a format out of range, and two
  // constructors that make their own block.
  Call(bitmap.get(), kWrap, block.get(), 1, 1, 0, 8);
  Call(bitmap.get(), kWrap, block.get(), 1, 1, 0, 99);
  Call(bitmap.get(), kNew2, 5, 5);
  Call(bitmap.get(), kNew4, 1, 1, 4, 4);
  EXPECT_EQ(StateOf(bitmap.get()), before);
  // No property shows the offsets. Format 8 would have moved red to byte 3.
  EXPECT_EQ(Data(bitmap.get()).redOffset, 0);
  // The repeated wraps neither took another reference to the block nor dropped the first.
  EXPECT_EQ(host.RefCount(block.get()), 2);
  // With one byte per pixel and 2 per row, (1, 1) is byte 3, so the write proves that the first
  // layout and address are still in use.
  Assign(bitmap.get(), kPixel, MakeColor(0, 7, 0, 0), 1, 1);
  EXPECT_EQ(Contents(block.get()), (std::vector<uint8_t>{0, 0, 0, 7}));
}

}  // namespace
}  // namespace host
