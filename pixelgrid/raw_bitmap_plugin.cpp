// The host class "RawBitmap": a raw bitmap over a host "MemoryBlock", which it
// creates or wraps and holds one reference on for its whole life.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "hostbind/host_api.h"
#include "hostbind/memory_block.h"
#include "hostbind/plugin.h"
#include "hostbind/records.h"
#include "hostbind/refs.h"
#include "pixelgrid/raw_bitmap.h"

namespace pixelgrid {

// Defined with the other records at the bottom of this file.
extern hostbind::ClassRecord gRawBitmapClass;

namespace {

using hostbind::Entry;
using hostbind::OwnedRef;
using hostbind::Ref;

using BlockConstructor = void (*)(Ref self, int32_t bytes);  // "Constructor(bytes as Integer)"

// Looked up on first use (the methods on the first block met) and kept for every
// later bitmap; REALPluginMain forgets them.
hostbind::CachedClass gMemoryBlockType{"MemoryBlock"};
hostbind::CachedMethod<BlockConstructor> gBlockConstructor{"Constructor(bytes as Integer)"};
hostbind::CachedMethod<hostbind::loaded::MemoryBlockPtr> gBlockAddress{"Operator_Convert() As Ptr"};

RawBitmapData& Data(Ref self) {
  return *hostbind::InstanceData<RawBitmapData>(self, gRawBitmapClass);
}

// A bitmap holds a reference on its block and drops it when freed: without both
// entries it could not, so no constructor succeeds.
bool CanHoldBlocks() {
  return hostbind::HasEntry(Entry::REALLockObject) && hostbind::HasEntry(Entry::REALUnlockObject);
}

// A new block of `bytes` bytes with the reference its creation gave, or nil when
// the host cannot make one.
OwnedRef NewBlock(int32_t bytes) {
  const Ref type = gMemoryBlockType.Get();
  if (type == nullptr) return {};
  OwnedRef block{hostbind::CreateInstance(type)};
  if (!block) return {};
  const BlockConstructor construct = gBlockConstructor.Get(block.get());
  if (construct == nullptr) return {};
  construct(block.get(), bytes);
  return block;
}

// The block's first byte, or null when it has none to give. A block the caller
// supplied must also report a Size of at least `needed` bytes, when the host can
// tell its size: the bitmap keeps the address and never looks at the block again.
uint8_t* BlockBytes(Ref block, int32_t needed, bool checkSize) {
  const auto address = gBlockAddress.Get(block);
  if (address == nullptr) return nullptr;
  if (checkSize) {
    const std::optional<int32_t> size = hostbind::MemoryBlockSize(block);
    if (size && *size < needed) return nullptr;
  }
  return static_cast<uint8_t*>(address(block));
}

// Class constructor handler.
void Initialise(Ref self) noexcept {
  InitRawBitmap(Data(self));
}

// Destructor handler: drops the block.
void Release(Ref self) noexcept {
  RawBitmapData& data = Data(self);
  hostbind::REALUnlockObject(data.block);
  data.block = nullptr;
  data.pixels = nullptr;
  data.isValid = false;
}

// The constructors that make a new block. A bitmap that is already valid keeps
// its size, layout and block. Any rejection, including a block the host cannot
// make, changes nothing.
void ConstructNew(Ref self, int32_t width, int32_t height, int32_t channels, int64_t rowBytes) {
  RawBitmapData& data = Data(self);
  if (data.isValid || !CanHoldBlocks()) return;
  const auto shape = PlanNewBitmap(width, height, channels, rowBytes);
  if (!shape) return;
  OwnedRef block = NewBlock(shape->blockBytes);
  if (!block) return;
  uint8_t* pixels = BlockBytes(block.get(), shape->blockBytes, false);
  if (pixels == nullptr) return;
  SetLayout(data, DefaultFormat(channels));
  Attach(data, *shape, pixels, block.release());
}

// "Constructor(width as Integer,height as Integer)": four channels.
void Construct2(Ref self, int32_t width, int32_t height) noexcept {
  ConstructNew(self, width, height, 4, int64_t{width} * 4);
}

// "Constructor(width as Integer,height as Integer,channels as Integer)".
void Construct3(Ref self, int32_t width, int32_t height, int32_t channels) noexcept {
  ConstructNew(self, width, height, channels, int64_t{width} * channels);
}

// "Constructor(width as Integer,height as Integer,channels as Integer,rowBytes as Integer)".
void Construct4(Ref self, int32_t width, int32_t height, int32_t channels,
                int32_t rowBytes) noexcept {
  ConstructNew(self, width, height, channels, rowBytes);
}

// "Constructor(srcBlock as MemoryBlock, ...)": wraps srcBlock, or a new block when
// it is nil. The layout fields keep what PrepareWrap set even when the shape or
// the block is then rejected; the bitmap stays invalid when a supplied block is
// shorter than height x rowBytes (a size the host cannot tell is not checked).
void ConstructWrapping(Ref self, Ref srcBlock, int32_t width, int32_t height, int32_t rowBytes,
                       int32_t imageFormat) noexcept {
  RawBitmapData& data = Data(self);
  if (data.isValid) return;
  const auto shape = PrepareWrap(data, width, height, rowBytes, imageFormat);
  if (!shape || !CanHoldBlocks()) return;
  OwnedRef block;
  if (srcBlock != nullptr) {
    hostbind::REALLockObject(srcBlock);
    block = OwnedRef{srcBlock};
  } else {
    block = NewBlock(shape->blockBytes);
    if (!block) return;
  }
  uint8_t* pixels = BlockBytes(block.get(), shape->blockBytes, srcBlock != nullptr);
  if (pixels == nullptr) return;
  Attach(data, *shape, pixels, block.release());
}

// "Pixel(x as Integer, y as Integer) as Color": fully transparent black outside
// the bitmap or on an invalid one.
Color GetPixel(Ref self, int32_t x, int32_t y) noexcept {
  return LoadPixel(Data(self), x, y);
}

// Its assignment form: writes nothing outside the bitmap or on an invalid one.
void SetPixel(Ref self, int32_t x, int32_t y, Color color) noexcept {
  StorePixel(Data(self), x, y, color);
}

// "FillRect(...)": right and bottom bounds inclusive, clipped to the bitmap.
void FillRectHandler(Ref self, int32_t x, int32_t y, int32_t width, int32_t height,
                     Color color) noexcept {
  FillRect(Data(self), x, y, width, height, color);
}

int32_t GetWidth(Ref self) noexcept {
  return Data(self).width;
}
int32_t GetHeight(Ref self) noexcept {
  return Data(self).height;
}
int32_t GetChannels(Ref self) noexcept {
  return Data(self).channels;
}
int32_t GetRowBytes(Ref self) noexcept {
  return Data(self).rowBytes;
}
int32_t GetPixelBytes(Ref self) noexcept {
  return Data(self).pixelBytes;
}
bool GetIsValid(Ref self) noexcept {
  return Data(self).isValid;
}
int32_t GetImageFormat(Ref self) noexcept {
  return Data(self).imageFormat;
}

// "MemoryBlock": the block itself, with one more reference for the caller.
Ref GetMemoryBlock(Ref self) noexcept {
  return hostbind::ShareRef(Data(self).block);
}

}  // namespace

// Registration records.

namespace {

using hostbind::CountOf;
using hostbind::kFlag4;
using hostbind::library::HandlerOf;

// The RawBitmapFormat values, in the order of kLayouts.
const char* const kFormatEntries[] = {
    "g = 0",    "gA = 1",   "Ag = 2",   "RGB = 3",   "BGR = 4",   "RGBA = 5",  "ARGB = 6",
    "BGRA = 7", "ABGR = 8", "RGBX = 9", "XRGB = 10", "BGRX = 11", "XBGR = 12",
};
static_assert(std::size(kFormatEntries) == kFormatCount);

hostbind::EnumRecord gEnums[] = {
    {.name = "RawBitmapFormat",
     .type = "Integer",
     .entries = kFormatEntries,
     .entryCount = CountOf(kFormatEntries)},
};

// All read-only.
hostbind::PropertyRecord gProperties[] = {
    {.name = "Width", .type = "Integer", .flags = kFlag4, .getter = HandlerOf(GetWidth)},
    {.name = "Height", .type = "Integer", .flags = kFlag4, .getter = HandlerOf(GetHeight)},
    {.name = "Channels", .type = "Integer", .flags = kFlag4, .getter = HandlerOf(GetChannels)},
    {.name = "RowBytes", .type = "Integer", .flags = kFlag4, .getter = HandlerOf(GetRowBytes)},
    {.name = "PixelBytes", .type = "Integer", .flags = kFlag4, .getter = HandlerOf(GetPixelBytes)},
    {.name = "IsValid", .type = "Boolean", .flags = kFlag4, .getter = HandlerOf(GetIsValid)},
    hostbind::StoredReadOnly("HorizontalResolution", "Integer",
                             offsetof(RawBitmapData, horizontalResolution), kFlag4),
    hostbind::StoredReadOnly("VerticalResolution", "Integer",
                             offsetof(RawBitmapData, verticalResolution), kFlag4),
    {.name = "MemoryBlock",
     .type = "MemoryBlock",
     .flags = kFlag4,
     .getter = HandlerOf(GetMemoryBlock)},
    {.name = "ImageFormat",
     .type = "RawBitmapFormat",
     .flags = kFlag4,
     .getter = HandlerOf(GetImageFormat)},
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Construct2),
     .declaration = "Constructor(width as Integer,height as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(Construct3),
     .declaration = "Constructor(width as Integer,height as Integer,channels as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(Construct4),
     .declaration = "Constructor(width as Integer,height as Integer,channels as Integer,"
                    "rowBytes as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(ConstructWrapping),
     .declaration = "Constructor(srcBlock as MemoryBlock, width as Integer,height as "
                    "Integer,rowBytes as Integer,imageFormat as RawBitmapFormat)",
     .flags = kFlag4},
    {.handler = HandlerOf(GetPixel),
     .assignHandler = HandlerOf(SetPixel),
     .declaration = "Pixel(x as Integer, y as Integer) as Color",
     .flags = kFlag4},
    {.handler = HandlerOf(FillRectHandler),
     .declaration = "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, "
                    "fillColor as Color)",
     .flags = kFlag4},
};

}  // namespace

hostbind::ClassRecord gRawBitmapClass = {
    .version = hostbind::kRecordVersion,
    .name = "RawBitmap",
    .superName = nullptr,
    .dataSize = sizeof(RawBitmapData),
    .constructor = HandlerOf(Initialise),
    .destructor = HandlerOf(Release),
    .properties = gProperties,
    .propertyCount = CountOf(gProperties),
    .methods = gMethods,
    .methodCount = CountOf(gMethods),
    .interfaces = "",
    .enums = gEnums,
    .enumCount = CountOf(gEnums),
};

}  // namespace pixelgrid

// No version gate: the class always registers.
extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  BeginPlugin(resolver);
  ResolveNow({Entry::REALLockObject, Entry::REALUnlockObject});
  ResetCaches();
  SetFlag4({&pixelgrid::gRawBitmapClass});
  RegisterClasses({&pixelgrid::gRawBitmapClass});
}
