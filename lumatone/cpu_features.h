// The vector instruction sets a picture kernel may use on this processor, read
// once with CPUID (and XGETBV for the registers the system saves on a thread
// switch). Every x86 build, the 32-bit one included, compiles its faster paths
// with `target` attributes and picks one per call through CpuLevelOf(); the
// SSE2 path is the baseline every x86 target has. Header-only, so that
// lumascale and lumamix can include it without linking lumatone.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define LUMATONE_X86 1
#else
#define LUMATONE_X86 0
#endif

namespace lumatone {

// Each level includes the ones below it.
enum class CpuLevel : int32_t {
  kSse2 = 0,
  kSsse3 = 1,
  kAvx2 = 2,
  kAvx512 = 3,  // F, BW, VL, DQ and VBMI
};

namespace cpu_detail {

inline CpuLevel DetectCpuLevel() {
#if LUMATONE_X86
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
#else
  return CpuLevel::kSse2;
#endif
}

// The highest level the kernels may use; tests and benchmarks lower it.
inline std::atomic<int32_t> gCpuLevelLimit{static_cast<int32_t>(CpuLevel::kAvx512)};

}  // namespace cpu_detail

// What this processor and system support.
inline CpuLevel DetectedCpuLevel() {
  static const CpuLevel detected = cpu_detail::DetectCpuLevel();
  return detected;
}

// The level the kernels use now: the detected one, capped by LimitCpuLevel.
inline CpuLevel CpuLevelOf() {
  const int32_t limit = cpu_detail::gCpuLevelLimit.load(std::memory_order_relaxed);
  const auto detected = static_cast<int32_t>(DetectedCpuLevel());
  return static_cast<CpuLevel>(detected < limit ? detected : limit);
}

// Caps the level for every later kernel call of this library (tests force each
// path with it). Not for use while kernels run.
inline void LimitCpuLevel(CpuLevel limit) {
  cpu_detail::gCpuLevelLimit.store(static_cast<int32_t>(limit), std::memory_order_relaxed);
}

}  // namespace lumatone
