// The POSIX-style sleeps on the real clock: they run in the serial group, where no other test program
// competes for the processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/thread_layer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The quickest of several timed calls: a busy machine may delay any one call, but not every one.
template <typename F>
double QuickestMs(F call, double atLeastMs) {
  double quickest = 1e9;
  for (int i = 0; i < 10; ++i) {
    auto t0 = Clock::now();
    EXPECT_EQ(call(), 0);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_GE(ms, atLeastMs);  // never shorter, however quick the machine
    quickest = std::min(quickest, ms);
  }
  return quickest;
}

TEST(Sleep, SleepsWholeMillisecondsOnly) {
  // Every call sleeps at least its whole milliseconds; the quickest call shows that no more is slept.
  struct {
    uint32_t us;
    double minMs;
    double maxMs;
  } cases[] = {{0, 0, 0.9}, {999, 0, 0.9}, {1500, 1.0, 1.9}, {20000, 20.0, 21.5}};
  for (const auto& c : cases)
    EXPECT_LE(QuickestMs([&] { return SleepUs(c.us); }, c.minMs), c.maxMs) << c.us;
  EXPECT_LE(QuickestMs([] { return SleepSec(0); }, 0.0), 0.9);
}

}  // namespace
