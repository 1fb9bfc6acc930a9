// The processor's vector instruction levels, and the one way picture kernels
// use them.
//
// Every build is x86 with SSE2 (cmake/compiler.cmake passes -msse2 to the 32-bit
// one), so SSE2 is the baseline and needs no dispatch. A faster level's kernels
// are compiled with that level's target attribute, taken from its feature list
// below, either per function (PICTURES_TARGET(AVX2)) or for a whole included
// file (PICTURES_BEGIN_TARGET(AVX2) ... PICTURES_END_TARGET), which is how a
// kernel written once over lane operations is compiled once per level.
//
// A library gathers its kernels in a group (a struct of function pointers, one
// member per kernel) and lists one group per level in a KernelTable. The level
// is chosen once per process (the detected one, capped by LimitCpuLevel before
// the first kernel runs); Chosen() gives that level's group, and tests reach
// every level's group through At().
//
// Adding a level: its enumerator, its feature list and, in each library, the
// include that compiles its kernels and the table entry that names them.
#pragma once

#include <cpuid.h>

#include <atomic>
#include <cstdint>

#if !defined(__SSE2__)
#error "the picture kernels need x86 with SSE2 (-msse2)"
#endif

// The target features of each level; each level includes the ones below it.
#define PICTURES_FEATURES_SSE2 "sse2"
#define PICTURES_FEATURES_SSSE3 "ssse3"
#define PICTURES_FEATURES_AVX2 "avx2"
#define PICTURES_FEATURES_AVX512 "avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi"

// A function compiled for a level: PICTURES_TARGET(AVX2) void F(...).
#define PICTURES_TARGET(level) __attribute__((target(PICTURES_FEATURES_##level)))

// Every function between these two is compiled for the level.
#define PICTURES_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define PICTURES_TARGET_REGION(features) \
  PICTURES_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define PICTURES_BEGIN_TARGET(level) PICTURES_TARGET_REGION(PICTURES_FEATURES_##level)
#define PICTURES_END_TARGET PICTURES_PRAGMA(clang attribute pop)
#else
#define PICTURES_TARGET_REGION(features) \
  PICTURES_PRAGMA(GCC push_options) PICTURES_PRAGMA(GCC target(features))
#define PICTURES_BEGIN_TARGET(level) PICTURES_TARGET_REGION(PICTURES_FEATURES_##level)
#define PICTURES_END_TARGET PICTURES_PRAGMA(GCC pop_options)
#endif

namespace pictures {

enum class CpuLevel : int32_t {
  kSse2 = 0,
  kSsse3 = 1,
  kAvx2 = 2,
  kAvx512 = 3,  // F, BW, VL, DQ and VBMI
};
inline constexpr int kCpuLevelCount = 4;

namespace cpu_detail {

inline CpuLevel DetectCpuLevel() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return CpuLevel::kSse2;
  const bool ssse3 = (c & (1u << 9)) != 0;
  if (!ssse3) return CpuLevel::kSse2;
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  if (!osxsave || !avx) return CpuLevel::kSsse3;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  // XMM and YMM state (bits 1, 2); opmask and the upper ZMM halves (5, 6, 7).
  const bool ymmSaved = (xcr0Low & 0x6u) == 0x6u;
  const bool zmmSaved = (xcr0Low & 0xE6u) == 0xE6u;
  if (!ymmSaved || __get_cpuid_max(0, nullptr) < 7) return CpuLevel::kSsse3;
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  __cpuid_count(7, 0, a7, b7, c7, d7);
  const bool avx2 = (b7 & (1u << 5)) != 0;
  if (!avx2) return CpuLevel::kSsse3;
  const bool avx512 = (b7 & (1u << 16)) && (b7 & (1u << 17)) && (b7 & (1u << 30)) &&
                      (b7 & (1u << 31)) && (c7 & (1u << 1));  // F, DQ, BW, VL, VBMI
  return zmmSaved && avx512 ? CpuLevel::kAvx512 : CpuLevel::kAvx2;
}

// The cap LimitCpuLevel sets; read when the process level is chosen.
inline std::atomic<int32_t> gCpuLevelLimit{static_cast<int32_t>(CpuLevel::kAvx512)};

}  // namespace cpu_detail

// What this processor and system support.
inline CpuLevel DetectedCpuLevel() {
  static const CpuLevel detected = cpu_detail::DetectCpuLevel();
  return detected;
}

// Caps the level this process's kernels will use. Only before the first kernel
// runs (benchmarks compare levels with it); tests use KernelTable::At instead.
inline void LimitCpuLevel(CpuLevel limit) {
  cpu_detail::gCpuLevelLimit.store(static_cast<int32_t>(limit), std::memory_order_relaxed);
}

// The level this process's kernels use, chosen on first use and then fixed.
inline CpuLevel ProcessCpuLevel() {
  static const CpuLevel chosen = [] {
    const int32_t limit = cpu_detail::gCpuLevelLimit.load(std::memory_order_relaxed);
    const auto detected = static_cast<int32_t>(DetectedCpuLevel());
    return static_cast<CpuLevel>(detected < limit ? detected : limit);
  }();
  return chosen;
}

// One kernel group per level; a level without kernels of its own names the
// group of the level below.
template <typename Group>
class KernelTable {
 public:
  constexpr KernelTable(const Group& sse2, const Group& ssse3, const Group& avx2,
                        const Group& avx512)
      : groups_{sse2, ssse3, avx2, avx512} {}

  // The group this process uses.
  const Group& Chosen() const { return groups_[static_cast<int>(ProcessCpuLevel())]; }
  // The group of a level (tests check each level that DetectedCpuLevel allows).
  const Group& At(CpuLevel level) const { return groups_[static_cast<int>(level)]; }

 private:
  Group groups_[kCpuLevelCount];
};

}  // namespace pictures
