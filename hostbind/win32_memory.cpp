/*
 * Provides the global-memory and bitmap calls on platforms other than Windows, working directly on
 * the structs behind the handles.
 */
#include "hostbind/win32_memory.h"

#if !defined(_WIN32)
#include <algorithm>
#include <cstring>

namespace hostbind::win32 {

void* GlobalLock(HGLOBAL memory) {
  auto* global = static_cast<GlobalMemory*>(memory);
  if (global == nullptr || global->data == nullptr) return nullptr;
  ++global->lockCount;
  return global->data;
}

int GlobalUnlock(HGLOBAL memory) {
  auto* global = static_cast<GlobalMemory*>(memory);
  // An unmatched unlock leaves the count at 0; with two locks held, successive calls return 1,
  // then 0.
  if (global == nullptr || global->lockCount == 0) return 0;
  return --global->lockCount;
}

int GetObjectA(HGDIOBJ bitmap, int size, void* buffer) {
  if (bitmap == nullptr || buffer == nullptr || size <= 0) return 0;
  // Windows reports every DIB section as bottom-up, whatever order it was made in.
  DIBSECTION reported;
  std::memcpy(&reported, bitmap, sizeof reported);
  // Only the local copy changes: a stored -480 is reported as 480.
  if (reported.dsBmih.biHeight < 0) reported.dsBmih.biHeight = -reported.dsBmih.biHeight;
  // A size of sizeof(BITMAP) yields just dsBm, the first field.
  const size_t count = std::min(static_cast<size_t>(size), sizeof(DIBSECTION));
  std::memcpy(buffer, &reported, count);
  return static_cast<int>(count);
}

}  // namespace hostbind::win32
#endif
