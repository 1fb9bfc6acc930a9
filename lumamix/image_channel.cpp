// "ImageChannel": one 8-bit plane of a picture in a host UInt8 array that the
// program reaches through GetData.
#include <cstddef>
#include <limits>

#include "hostbind/layout.h"
#include "hostbind/refs.h"
#include "lumamix/classes.h"

namespace lumamix {

using hostbind::kFlag4;
using hostbind::library::HandlerOf;

void ConstructChannel(Ref channel, int32_t width, int32_t height) noexcept {
  ChannelData& data = *ChannelOf(channel);
  // A channel constructed again gets a new array; the old one, which an earlier
  // Constructor made (the constructor handler leaves none), is dropped.
  hostbind::REALUnlockObject(data.data);
  data = ChannelData{};
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  // The element count must be an Integer: a wrapped product would give an
  // array shorter than the workers' width * height.
  const int64_t count = int64_t{width} * height;
  if (count > std::numeric_limits<int32_t>::max()) return;
  Ref array = hostbind::RuntimeArrayCreateSingleDimBoundedArray(hostbind::kArrayOfUInt8,
                                                                static_cast<int32_t>(count - 1));
  if (array == nullptr) return;
  data = {width, height, array};
}

Ref NewChannel(int32_t width, int32_t height) noexcept {
  Ref cls = gChannelType.Get();
  if (cls == nullptr) return nullptr;
  hostbind::OwnedRef channel{hostbind::CreateInstance(cls)};
  if (!channel) return nullptr;
  ConstructChannel(channel.get(), width, height);
  if (ChannelStorage(*ChannelOf(channel.get())) == nullptr) return nullptr;
  return channel.release();
}

uint8_t* ChannelStorage(const ChannelData& channel) noexcept {
  if (channel.data == nullptr || channel.width < 1 || channel.height < 1) return nullptr;
  const uint64_t count = uint64_t(uint32_t(channel.width)) * uint32_t(channel.height);
  if (hostbind::ArrayCount(channel.data) != count) return nullptr;
  return static_cast<uint8_t*>(hostbind::ArrayStorage(channel.data));
}

namespace {

// Constructor handler: no size and no array until a Constructor runs.
void Initialise(Ref self) noexcept {
  *ChannelOf(self) = ChannelData{};
}

// "GetData() as UInt8()": the channel's own array, one reference for the caller.
Ref GetData(Ref self) noexcept {
  return hostbind::ShareRef(ChannelOf(self)->data);
}

void Destruct(Ref self) noexcept {
  ChannelData& data = *ChannelOf(self);
  hostbind::REALUnlockObject(data.data);
  data.data = nullptr;
}

hostbind::PropertyRecord gProperties[] = {
    hostbind::StoredReadOnly("Width", "Integer", offsetof(ChannelData, width), kFlag4),
    hostbind::StoredReadOnly("Height", "Integer", offsetof(ChannelData, height), kFlag4),
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(ConstructChannel),
     .declaration = "Constructor(width as Integer,height as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(GetData), .declaration = "GetData() as UInt8()", .flags = kFlag4},
};

}  // namespace

hostbind::CachedClass gChannelType{"ImageChannel"};

hostbind::ClassRecord gChannelClass = {
    .version = hostbind::kRecordVersion,
    .name = "ImageChannel",
    .dataSize = sizeof(ChannelData),
    .constructor = HandlerOf(Initialise),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "",
};

}  // namespace lumamix
