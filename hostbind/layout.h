// Positions that the host and the libraries both read by address. The host's
// array object keeps its element storage address at word 7 and its element count
// at word 9 (bytes 28 and 36 in 32-bit builds, 56 and 72 in 64-bit builds).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostbind/records.h"

namespace hostbind {

inline constexpr size_t kArrayStorageOffset = 7 * sizeof(void*);
inline constexpr size_t kArrayCountOffset = 9 * sizeof(void*);

inline void* ArrayStorage(Ref array) {
  void* storage;
  __builtin_memcpy(&storage, reinterpret_cast<char*>(array) + kArrayStorageOffset, sizeof storage);
  return storage;
}

inline uintptr_t ArrayCount(Ref array) {
  uintptr_t count;
  __builtin_memcpy(&count, reinterpret_cast<char*>(array) + kArrayCountOffset, sizeof count);
  return count;
}

// Element kinds of RuntimeArrayCreateSingleDimBoundedArray that the libraries use.
inline constexpr int32_t kArrayOfUInt8 = 5;

// The picture description the host fills (six 32-bit words in 32-bit builds; the
// handle is pointer-sized).
struct PictureDescription {
  int32_t kind;  // 7: DIB section handle; other: global memory with a packed DIB
  void* handle;
  int32_t width;
  int32_t height;
  int32_t unused4;
  int32_t unused5;
};
static_assert(sizeof(void*) != 4 || sizeof(PictureDescription) == 24);

inline constexpr int32_t kDescriptionDibSection = 7;

}  // namespace hostbind
