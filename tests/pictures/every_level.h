// Test support: running a check on every instruction set level this machine
// has, so that each level's kernels are compared with the formulas.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pictures/cpu_levels.h"

namespace pictures::testing {

// Runs check(level) once on every level the machine has, SSE2 first. Kernels
// in a KernelTable are reached with table.At(level).
template <typename Check>
void OnEveryLevel(Check check) {
  for (int level = 0; level <= static_cast<int>(DetectedCpuLevel()); ++level) {
    SCOPED_TRACE("instruction set level " + std::to_string(level));
    if constexpr (std::is_invocable_v<Check, CpuLevel>) {
      check(static_cast<CpuLevel>(level));
    } else {
      // Kernels still dispatching through CpuLevelOf.
      LimitCpuLevel(static_cast<CpuLevel>(level));
      check();
      LimitCpuLevel(CpuLevel::kAvx512);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace pictures::testing
