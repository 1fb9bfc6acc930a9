// What the host declares itself: its classes, its interfaces, its global
// methods, its array element kinds, and the table of entries the resolver hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host {

inline constexpr const char* kProgressRecorderClass = "ProgressRecorder";

// The host's own classes ("MemoryBlock", "ProgressRecorder", ...), registered by
// every Host before any library loads.
std::vector<hostbind::ClassRecord*> HostClassRecords();

// "IGraphicsEffect", "IGraphicsEffectInPlace", "IProgressHandler",
// "IEncryptionAlgorithm", "IHashAlgorithm".
std::vector<InterfaceInfo> HostInterfaces();

// REALLoadGlobalMethod(nil, declaration): "LenB( s as string ) as integer".
void* HostGlobalMethod(std::string_view declaration);

// Bytes per element of RuntimeArrayCreateSingleDimBoundedArray's element kind; 0
// for a kind the host does not know.
size_t ArrayElementSize(int32_t elementKind);

// The host function of an entry name, null when the host has none.
void* HostEntry(const char* name);

// The "MemoryBlock" instance data.
struct MemoryBlockData {
  uint8_t* bytes;
  int32_t size;
};

}  // namespace host
