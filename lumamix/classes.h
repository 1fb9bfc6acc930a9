// The library's class records, the instance data of its two classes, and what
// the mixer needs of "ImageChannel".
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostbind/plugin.h"
#include "hostbind/records.h"

namespace lumamix {

using hostbind::Ref;

extern hostbind::ClassRecord gChannelClass;  // "ImageChannel"
extern hostbind::ClassRecord gMixerClass;    // "ImageChannelMixer"

// The host's class reference of "ImageChannel", looked up after registration.
extern hostbind::CachedClass gChannelType;

// "ImageChannel": one 8-bit plane, element y * width + x for pixel (x, y).
struct ChannelData {
  int32_t width;   // "Width", at least 1 once constructed
  int32_t height;  // "Height"
  Ref data;        // host UInt8 array of width * height elements (one reference), or nil
};
static_assert(sizeof(void*) != 4 || sizeof(ChannelData) == 12);

inline ChannelData* ChannelOf(Ref channel) {
  return hostbind::InstanceData<ChannelData>(channel, gChannelClass);
}

// Runs "Constructor(width as Integer,height as Integer)" on a channel. Sizes
// below 1 count as 1. When width * height does not fit an Integer, or the host
// gives no array, the channel stays unconstructed: size 0 x 0 and no array.
void ConstructChannel(Ref channel, int32_t width, int32_t height) noexcept;

// A new constructed channel of this size (the caller owns the reference), or
// nil when the host gives no channel or no array for it.
Ref NewChannel(int32_t width, int32_t height) noexcept;

// The channel's element storage when its array holds exactly width * height
// elements; null otherwise (no array, or the program resized it).
uint8_t* ChannelStorage(const ChannelData& channel) noexcept;

}  // namespace lumamix
