// The split, merge and grey row kernels' paths for AVX2 and AVX-512, compiled with
// `target` attributes and chosen per call by CpuLevelOf(). Internal to
// channel_rows.cpp and channel_rows_wide.cpp.
#pragma once

#include <cstdint>

#include "pictures/cpu_levels.h"

// GCC and clang on x86 compile the wider paths; elsewhere they fall back.
#if PICTURES_X86 && (defined(__GNUC__) || defined(__clang__))
#define LUMAMIX_WIDE 1
#else
#define LUMAMIX_WIDE 0
#endif

namespace lumamix::detail {

// SplitRow's and MergeRow's work on whole blocks of 32 (AVX2) or 64 (AVX-512)
// pixels from the start of the row; each returns the pixels done, leaving the
// rest of the row to the caller.
int32_t SplitBlocksAvx2(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4]);
int32_t SplitBlocksAvx512(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4]);
// The same with stores around the caches, left unfenced; every lane given must
// be aligned to the vector size (32 or 64 bytes).
int32_t SplitBlocksAvx2Streaming(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4]);
int32_t SplitBlocksAvx512Streaming(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4]);
int32_t MergeBlocksAvx2(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                        int32_t width, uint8_t* destination);
int32_t MergeBlocksAvx512(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                          int32_t width, uint8_t* destination);
// GreyRow's and MergePictureRow's work on whole blocks of 16 pixels (AVX-512).
int32_t GreyBlocksAvx512(const uint8_t* pixels, int32_t width, int32_t lane, uint8_t* destination);
int32_t MergePictureBlocksAvx512(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                                 int32_t width, uint8_t* destination);

}  // namespace lumamix::detail
