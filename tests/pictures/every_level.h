// Test support: running a check on every instruction set level this machine
// has, so that each level's kernels are compared with the formulas.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pictures/cpu_levels.h"

namespace pictures::testing {

// Runs check(level) once on every level the machine has, SSE2 first; a check
// reaches the level's kernels with table.At(level).
template <typename Check>
void OnEveryLevel(Check check) {
  for (int level = 0; level <= static_cast<int>(DetectedCpuLevel()); ++level) {
    SCOPED_TRACE("instruction set level " + std::to_string(level));
    check(static_cast<CpuLevel>(level));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace pictures::testing
