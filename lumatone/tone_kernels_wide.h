// The tone kernels' paths for instruction sets beyond SSE2 (SSSE3, AVX2,
// AVX-512), compiled with `target` attributes and chosen per call by
// CpuLevelOf(). Internal to tone_kernels.cpp and tone_kernels_wide.cpp.
#pragma once

#include <cstdint>

#include "pictures/cpu_levels.h"
#include "lumatone/tone_kernels.h"

// GCC and clang on x86 compile the wider paths; elsewhere they fall back.
#if PICTURES_X86 && (defined(__GNUC__) || defined(__clang__))
#define LUMATONE_WIDE 1
#else
#define LUMATONE_WIDE 0
#endif

namespace lumatone::tone::detail {

using pictures::CpuLevel;
using pictures::CpuLevelOf;

// The mask of a run of `pixels` pixels in the source's layout: for each byte of
// each source pixel, `spread` gets the mask byte of the same channel and
// `black` 0xFF where the whole mask pixel (bytes 0..2) is 0, else 0. Bytes 3 of
// 4-byte pixels get 0 in both. Both buffers have 16 bytes of room after
// pixels * bytesPerPixel. maskBytesPerPixel and bytesPerPixel are 3 or 4.
void SpreadMask(const uint8_t* mask, int32_t maskBytesPerPixel, int32_t bytesPerPixel,
                int32_t pixels, uint8_t* spread, uint8_t* black);
void SpreadMaskSsse3(const uint8_t* mask, int32_t maskBytesPerPixel, int32_t bytesPerPixel,
                     int32_t pixels, uint8_t* spread, uint8_t* black);

// Mask mixing of a run (the rule of MixMasked, and e itself where the mask
// pixel is black) into d, from the effect's bytes e of the same layout. With a
// spread mask (SpreadMask) for any layout, or directly from a 4-byte mask for
// 4-byte pixels. Bytes 3 of 4-byte pixels keep d's value, or take s's with
// copyFourth. The SSE2 forms start at byte or pixel `done`, so the wider forms
// can leave them the tail.
void MixRun(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
            uint8_t* d, int32_t pixels, int32_t bytesPerPixel, bool copyFourth, int32_t done);
void MixRunFour(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d, int32_t pixels,
                bool copyFourth, int32_t done);
void MixRunAvx512(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
                  uint8_t* d, int32_t pixels, int32_t bytesPerPixel, bool copyFourth);
// Mask mixing of the first pixels of a run, 64 at a time, for any layouts of
// source and mask; returns how many pixels were done.
int32_t MixRunBlocksAvx512(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                           int32_t pixels, int32_t bytesPerPixel, int32_t maskBytesPerPixel,
                           bool copyFourth);
void MixRunFourAvx512(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                      int32_t pixels, bool copyFourth);

// The kernels with AVX-512 (F, BW, VL, DQ, VBMI): whole rows, any width, the
// same bytes as the plain formulas. With masked, each is the masked kernel:
// one pass that computes the effect and mixes it through row.mask in
// registers. Bytes 3 of 4-byte pixels are written only by the lookups with
// copyFourth, which copy the source's.
// LookupRow with one table for all three channels, and its masked form.
void LookupOneTableAvx512(const Row& row, const uint8_t* table, bool copyFourth);
void LookupOneTableMaskedAvx512(const Row& row, const uint8_t* table, bool copyFourth);
void AddAvx512(const Row& row, const AddValues& add, bool masked);
void InvertAvx512(const Row& row, bool masked);
// y = (wr s2 + wg s1 + wb s0) / divisor for the two integer averages.
void GreySumsAvx512(const Row& row, const GreySums& sums, bool masked);
// y = truncate(red * s2 + green * s1 + blue * s0) in double lanes, added in
// that order.
void GreyWeightsAvx512(const Row& row, const GreyWeights& weights, bool masked);
// y as GreyWeights, then e_c = clamp(y + offset_c) with the sepia offsets.
void SepiaAvx512(const Row& row, const SepiaTables& tables, bool masked);

// The same three with AVX2, for 4-byte pixels only: they process the first
// pixels of the row, eight at a time, and return how many (the caller does the
// rest).
int32_t GreySumsAvx2(const Row& row, const GreySums& sums);
int32_t GreyWeightsAvx2(const Row& row, const GreyWeights& weights);
int32_t SepiaAvx2(const Row& row, const SepiaTables& tables);

}  // namespace lumatone::tone::detail
