// The tone kernels of each instruction set level, gathered in one kernel table.
// Internal to the tone kernels and their tests; the rest of the library calls
// the functions of tone_kernels.h, which use the process's level.
//
// Each level's file (tone_kernels_<level>.cpp) is compiled for its level and
// defines its group; a kernel a level has no form of its own for is the one of
// the level below. SSE2 is the baseline, so every level may call the SSE2
// functions declared here (the wider forms leave them their tails).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lumatone/tone_kernels.h"
#include "pictures/cpu_levels.h"

namespace lumatone::tone {

// One level's kernels: the functions of tone_kernels.h.
struct ToneKernels {
  void (*lookup)(const Row& row, const Tables3& tables, bool copyFourth);
  void (*lookupMasked)(const Row& row, const Tables3& tables, bool copyFourth);
  void (*add)(const Row& row, const AddValues& add);
  void (*addMasked)(const Row& row, const AddValues& add);
  void (*invert)(const Row& row);
  void (*invertMasked)(const Row& row);
  void (*greyWeights)(const Row& row, const GreyWeights& weights);
  void (*greyWeightsMasked)(const Row& row, const GreyWeights& weights);
  void (*greySums)(const Row& row, const GreySums& sums);
  void (*greySumsMasked)(const Row& row, const GreySums& sums);
  void (*sepia)(const Row& row, const SepiaTables& tables);
  void (*sepiaMasked)(const Row& row, const SepiaTables& tables);
};

extern const ToneKernels kSse2Kernels, kSsse3Kernels, kAvx2Kernels, kAvx512Kernels;

const pictures::KernelTable<ToneKernels>& ToneTable();

// The row without its first `pixels` pixels.
inline Row After(const Row& row, int32_t pixels) {
  const auto skip = static_cast<ptrdiff_t>(pixels);
  return {row.source + skip * row.bytesPerPixel,
          row.destination + skip * row.bytesPerPixel,
          row.mask == nullptr ? nullptr : row.mask + skip * row.maskBytesPerPixel,
          row.width - pixels,
          row.bytesPerPixel,
          row.maskBytesPerPixel};
}

// --- the SSE2 functions the other levels build on ---------------------------------

namespace sse2 {

// The plain kernels with SSE2: each level's where it has no form of its own,
// and the wider forms' tails and the cases they leave (three tables, tones that
// are not additive).
void LookupRow(const Row& row, const Tables3& tables, bool copyFourth);
void AddRow(const Row& row, const AddValues& add);
void InvertRow(const Row& row);
void GreyWeightsRow(const Row& row, const GreyWeights& weights);
void GreySumsRow(const Row& row, const GreySums& sums);
void SepiaRow(const Row& row, const SepiaTables& tables);

// The mask of a run of `pixels` pixels in the source's layout: for each byte of
// each source pixel, `spread` gets the mask byte of the same channel and
// `black` 0xFF where the whole mask pixel (bytes 0..2) is 0, else 0. Bytes 3 of
// 4-byte pixels get 0 in both. Both buffers have 16 bytes of room after
// pixels * bytesPerPixel. maskBytesPerPixel and bytesPerPixel are 3 or 4.
void SpreadMask(const uint8_t* mask, int32_t maskBytesPerPixel, int32_t bytesPerPixel,
                int32_t pixels, uint8_t* spread, uint8_t* black);

// Mask mixing of a run (the rule of MixMasked, and e itself where the mask
// pixel is black) into d, from the effect's bytes e of the same layout, from
// byte or pixel `done` on. With a spread mask (SpreadMask) for any layout, or
// directly from a 4-byte mask for 4-byte pixels. Bytes 3 of 4-byte pixels keep
// d's value, or take s's with copyFourth.
void MixRunFrom(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
                uint8_t* d, int32_t pixels, int32_t bytesPerPixel, bool copyFourth, int32_t done);
void MixRunFourFrom(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                    int32_t pixels, bool copyFourth, int32_t done);

}  // namespace sse2

namespace ssse3 {
void SpreadMask(const uint8_t* mask, int32_t maskBytesPerPixel, int32_t bytesPerPixel,
                int32_t pixels, uint8_t* spread, uint8_t* black);
}  // namespace ssse3

namespace avx512 {
void MixRun(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
            uint8_t* d, int32_t pixels, int32_t bytesPerPixel, bool copyFourth);
void MixRunFour(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d, int32_t pixels,
                bool copyFourth);
// Mask mixing of the first pixels of a run, 64 at a time, for any layouts of
// source and mask; returns how many pixels were done.
int32_t MixRunBlocks(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                     int32_t pixels, int32_t bytesPerPixel, int32_t maskBytesPerPixel,
                     bool copyFourth);
}  // namespace avx512

// --- the masked form of any effect ---------------------------------------------------

// How a level mixes an effect's run with the source through the mask: blocks
// straight from the mask first (returning how many pixels it did), then the
// rest through the spread mask, or, for 4-byte pixels under a 4-byte mask,
// all of it by four.
struct MaskMixing {
  int32_t (*blocks)(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                    int32_t pixels, int32_t bytesPerPixel, int32_t maskBytesPerPixel,
                    bool copyFourth);
  void (*spread)(const uint8_t* mask, int32_t maskBytesPerPixel, int32_t bytesPerPixel,
                 int32_t pixels, uint8_t* spread, uint8_t* black);
  void (*run)(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
              uint8_t* d, int32_t pixels, int32_t bytesPerPixel, bool copyFourth);
  void (*four)(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d, int32_t pixels,
               bool copyFourth);
};

namespace mixing {
inline int32_t NoBlocks(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t,
                        int32_t, bool) {
  return 0;
}
inline void Run(const uint8_t* s, const uint8_t* e, const uint8_t* spread, const uint8_t* black,
                uint8_t* d, int32_t pixels, int32_t bytesPerPixel, bool copyFourth) {
  sse2::MixRunFrom(s, e, spread, black, d, pixels, bytesPerPixel, copyFourth, 0);
}
inline void Four(const uint8_t* s, const uint8_t* e, const uint8_t* mask, uint8_t* d,
                 int32_t pixels, bool copyFourth) {
  sse2::MixRunFourFrom(s, e, mask, d, pixels, copyFourth, 0);
}
}  // namespace mixing

inline constexpr MaskMixing kSse2Mixing{mixing::NoBlocks, sse2::SpreadMask, mixing::Run,
                                        mixing::Four};
inline constexpr MaskMixing kSsse3Mixing{mixing::NoBlocks, ssse3::SpreadMask, mixing::Run,
                                         mixing::Four};
inline constexpr MaskMixing kAvx512Mixing{avx512::MixRunBlocks, ssse3::SpreadMask, avx512::MixRun,
                                          avx512::MixRunFour};

inline constexpr int32_t kRunPixels = 256;
inline constexpr int32_t kAheadPixels = 2 * kRunPixels;  // how far ahead lines are fetched

// The masked form of any effect: plain(part) runs the effect's plain kernel on
// a part of the row, writing into a scratch run; the run is then mixed with the
// source through the mask into the destination. In place the scratch run is
// computed from a part before that part is written.
template <const MaskMixing& kMix, typename Plain>
void MaskedRowOf(const Row& row, Plain plain, bool copyFourth) {
  const int32_t bpp = row.bytesPerPixel;
  const int32_t mbpp = row.maskBytesPerPixel;
  const bool spreadNeeded = !(bpp == 4 && mbpp == 4);
  alignas(64) uint8_t effect[kRunPixels * 4 + 16];
  alignas(64) uint8_t spread[kRunPixels * 4 + 16];
  alignas(64) uint8_t black[kRunPixels * 4 + 16];
  // Bytes the plain kernels may read back but whose value is never used.
  std::memset(effect, 0, sizeof effect);
  for (int32_t x = 0; x < row.width; x += kRunPixels) {
    const int32_t n = std::min(kRunPixels, row.width - x);
    const uint8_t* s = row.source + static_cast<ptrdiff_t>(x) * bpp;
    uint8_t* d = row.destination + static_cast<ptrdiff_t>(x) * bpp;
    const uint8_t* m = row.mask + static_cast<ptrdiff_t>(x) * mbpp;
    // A later run's source and mask lines are fetched while this one is
    // computed: streams that compute stall at page edges without it.
    if (x + kAheadPixels < row.width) {
      const int32_t next = std::min(kRunPixels, row.width - x - kAheadPixels);
      for (int32_t k = 0; k < next * bpp; k += 64) __builtin_prefetch(s + kAheadPixels * bpp + k);
      for (int32_t k = 0; k < next * mbpp; k += 64) __builtin_prefetch(m + kAheadPixels * mbpp + k);
    }
    plain(Row{s, effect, nullptr, n, bpp, 0});
    if (!spreadNeeded) {
      kMix.four(s, effect, m, d, n, copyFourth);
      continue;
    }
    const int32_t done = kMix.blocks(s, effect, m, d, n, bpp, mbpp, copyFourth);
    if (done == n) continue;
    kMix.spread(m + static_cast<ptrdiff_t>(done) * mbpp, mbpp, bpp, n - done, spread, black);
    kMix.run(s + static_cast<ptrdiff_t>(done) * bpp, effect + static_cast<ptrdiff_t>(done) * bpp,
             spread, black, d + static_cast<ptrdiff_t>(done) * bpp, n - done, bpp, copyFourth);
  }
}

// The masked kernel of a level's plain kernel kPlain(row, parameters).
template <const MaskMixing& kMix, auto kPlain, typename Parameters>
void MaskedOf(const Row& row, const Parameters& parameters) {
  MaskedRowOf<kMix>(
      row, [&](const Row& part) { kPlain(part, parameters); }, false);
}
template <const MaskMixing& kMix, auto kPlain>
void MaskedOf(const Row& row) {
  MaskedRowOf<kMix>(
      row, [](const Row& part) { kPlain(part); }, false);
}
template <const MaskMixing& kMix, auto kPlain>
void LookupMaskedOf(const Row& row, const Tables3& tables, bool copyFourth) {
  MaskedRowOf<kMix>(
      row, [&](const Row& part) { kPlain(part, tables, copyFourth); }, copyFourth);
}

// SSE2's plain kernels, and their masked forms with a level's mask mixing.
template <const MaskMixing& kMix>
constexpr ToneKernels Sse2KernelsWith() {
  return {
      sse2::LookupRow,      LookupMaskedOf<kMix, sse2::LookupRow>,
      sse2::AddRow,         MaskedOf<kMix, sse2::AddRow>,
      sse2::InvertRow,      MaskedOf<kMix, sse2::InvertRow>,
      sse2::GreyWeightsRow, MaskedOf<kMix, sse2::GreyWeightsRow>,
      sse2::GreySumsRow,    MaskedOf<kMix, sse2::GreySumsRow>,
      sse2::SepiaRow,       MaskedOf<kMix, sse2::SepiaRow>,
  };
}

}  // namespace lumatone::tone
