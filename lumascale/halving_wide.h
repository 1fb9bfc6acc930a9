// The halving steps (two pixels or two rows to one, byte averages) in SSSE3,
// AVX2 and AVX-512, compiled with `target` attributes and chosen per call by
// CpuLevelOf().
// Internal to scale_workers.cpp and halving_wide.cpp.
#pragma once

#include <cstdint>

#include "pictures/cpu_levels.h"

// GCC and clang on x86 compile the wider paths; elsewhere they fall back.
#if PICTURES_X86 && (defined(__GNUC__) || defined(__clang__))
#define LUMASCALE_WIDE 1
#else
#define LUMASCALE_WIDE 0
#endif

namespace lumascale::detail {

// Output pixel j of a row of 4-byte pixels gets bytes 0 to 2 of the byte
// average of source pixels 2j and 2j + 1; byte 3 is not written. Works on
// whole blocks of 8 (AVX2) or 16 (AVX-512) outputs and returns the outputs done.
int32_t AveragePixelPairsAvx2(const uint8_t* source, uint8_t* dest, int32_t outputs);
int32_t AveragePixelPairsAvx512(const uint8_t* source, uint8_t* dest, int32_t outputs);
// The same for 3-byte pixels (every byte written), in blocks of 4 (SSSE3), 8
// (AVX2) or 16 (AVX-512) outputs.
int32_t AveragePixelPairs3Ssse3(const uint8_t* source, uint8_t* dest, int32_t outputs);
int32_t AveragePixelPairs3Avx2(const uint8_t* source, uint8_t* dest, int32_t outputs);
int32_t AveragePixelPairs3Avx512(const uint8_t* source, uint8_t* dest, int32_t outputs);

// dest[k] = the byte average of a[k] and b[k], for whole blocks of 64 bytes;
// with fourBytePixels (k = 0 starting a pixel) byte 3 of each pixel is not
// written. The same run of the next pair of rows, sourceAhead bytes further in
// the source and destAhead in the destination, is fetched meanwhile (a band of
// columns is a short run in each row). Returns the bytes done.
int32_t AverageRowPairAvx2(const uint8_t* a, const uint8_t* b, uint8_t* dest, int32_t bytes,
                           bool fourBytePixels, intptr_t sourceAhead, intptr_t destAhead);
int32_t AverageRowPairAvx512(const uint8_t* a, const uint8_t* b, uint8_t* dest, int32_t bytes,
                             bool fourBytePixels, intptr_t sourceAhead, intptr_t destAhead);

}  // namespace lumascale::detail
