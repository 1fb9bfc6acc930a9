// The halving steps of the area averages (two pixels or two rows to one, byte
// averages), one group of kernels per instruction set level. The workers take
// the process's group once per band; tests reach every level's through At().
#pragma once

#include <cstdint>

#include "pictures/cpu_levels.h"

namespace lumascale::detail {

struct HalvingKernels {
  // Output pixel j of a row of 4-byte pixels gets bytes 0 to 2 of the byte
  // average of source pixels 2j and 2j + 1; byte 3 is not written. Works on
  // whole blocks of 4 outputs from the start of the row and returns the
  // outputs done.
  int32_t (*pixelPairs4)(const uint8_t* source, uint8_t* dest, int32_t outputs);
  // The same for 3-byte pixels (every byte written), in blocks of 4 or 8.
  int32_t (*pixelPairs3)(const uint8_t* source, uint8_t* dest, int32_t outputs);
  // dest[k] = the byte average of a[k] and b[k], for whole blocks of 16 bytes;
  // with fourBytePixels (k = 0 starting a pixel) byte 3 of each pixel is not
  // written. The same run of the next pair of rows, sourceAhead bytes further
  // in the source and destAhead in the destination, is fetched meanwhile (a
  // band of columns is a short run in each row). Returns the bytes done.
  int32_t (*rowPair)(const uint8_t* a, const uint8_t* b, uint8_t* dest, int32_t bytes,
                     bool fourBytePixels, intptr_t sourceAhead, intptr_t destAhead);
};

extern const pictures::KernelTable<HalvingKernels> kHalving;

}  // namespace lumascale::detail
