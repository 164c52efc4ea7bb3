// Length of the long test runs: full in the normal build, shortened in the sanitizer build, where
// every sample costs many times more (the sanitizer builds define QM_TEST_SHORT_RUNS).
#pragma once

#include <cstdint>

namespace qmtest {

#ifdef QM_TEST_SHORT_RUNS
inline constexpr bool kShortRuns = true;
#else
inline constexpr bool kShortRuns = false;
#endif

// `full` in the normal build; at most `shortened` in the sanitizer build.
inline constexpr int32_t RunLength(int32_t full, int32_t shortened = 60) {
  return kShortRuns && shortened < full ? shortened : full;
}

}  // namespace qmtest
