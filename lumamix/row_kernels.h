// The split, merge and grey row kernels, one group per instruction set level.
// channel_rows.cpp's row kernels and workers run the process's group; tests
// reach every level's through At().
#pragma once

#include <cstdint>

#include "pictures/cpu_levels.h"

namespace lumamix::detail {

// Each member does what the row kernel of its name in channel_rows.h does,
// for the whole row.
struct RowKernels {
  void (*split)(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4], bool streaming);
  void (*grey)(const uint8_t* pixels, int32_t width, int32_t lane, uint8_t* destination);
  void (*merge)(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
                uint8_t* destination);
  void (*mergePicture)(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
                       uint8_t* destination);
};

extern const pictures::KernelTable<RowKernels> kRowKernels;

}  // namespace lumamix::detail
