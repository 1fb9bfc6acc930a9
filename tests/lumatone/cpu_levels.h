// Test support: running a check on every instruction set level the kernels
// dispatch to, so that each vector path is compared with the formulas.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lumatone/cpu_features.h"

namespace lumatone::testing {

// Runs check once on every instruction set level the machine has, the SSE2
// baseline first, and restores the detected level.
template <typename Check>
void OnEveryLevel(Check check) {
  for (int level = 0; level <= static_cast<int>(DetectedCpuLevel()); ++level) {
    LimitCpuLevel(static_cast<CpuLevel>(level));
    SCOPED_TRACE("instruction set level " + std::to_string(level));
    check();
    LimitCpuLevel(CpuLevel::kAvx512);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace lumatone::testing
