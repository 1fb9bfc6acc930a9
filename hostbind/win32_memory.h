// The Windows memory and bitmap calls that picture access needs. The Windows
// build uses the system's; elsewhere these are ours, over the handles any host on
// that platform hands out:
//   - a global-memory handle points to a GlobalMemory;
//   - a bitmap handle points to a DIBSECTION whose bmBits is the first stored row.
// A packed bitmap in global memory is a BITMAPINFOHEADER followed by the rows.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace hostbind::win32 {
using ::BITMAP;
using ::BITMAPINFOHEADER;
using ::DIBSECTION;
using ::GetObjectA;
using ::GlobalLock;
using ::GlobalUnlock;
using ::HGDIOBJ;
using ::HGLOBAL;
}  // namespace hostbind::win32

#else
#include <cstdint>

namespace hostbind::win32 {

using HGLOBAL = void*;
using HGDIOBJ = void*;

// Field order and widths as documented for Windows; handle and pointer fields
// are pointer-sized.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // positive: the first stored row is the bottom row
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct BITMAP {
  int32_t bmType;
  int32_t bmWidth;
  int32_t bmHeight;
  int32_t bmWidthBytes;
  uint16_t bmPlanes;
  uint16_t bmBitsPixel;
  void* bmBits;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  uint32_t dsBitfields[3];
  void* dshSection;
  uint32_t dsOffset;
};

// What a global-memory handle points to.
struct GlobalMemory {
  void* data;
  int32_t lockCount;
};

// data, counting one more lock; null (counting nothing) when data is null.
void* GlobalLock(HGLOBAL memory);
// Counts one lock less; nonzero while locks remain.
int GlobalUnlock(HGLOBAL memory);
// Copies min(size, sizeof(DIBSECTION)) bytes of the bitmap's DIBSECTION, with
// dsBmih.biHeight positive as Windows reports it.
int GetObjectA(HGDIOBJ bitmap, int size, void* buffer);

}  // namespace hostbind::win32
#endif
