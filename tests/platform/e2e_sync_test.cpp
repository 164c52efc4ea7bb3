// The periodic timer on the real clock: it runs in the serial group, where no other test program
// competes for the processors.
#include <gtest/gtest.h>

#include "platform/sync.h"

using namespace platform;

// The timer fires at absolute 1-ms deadlines and fires late ticks after a short stall, so it can
// never run ahead of the clock, and the time to reach a number of ticks is that many milliseconds
// plus the delay of the last wake-up only, however busy the machine is.
TEST(PeriodicTimer, RealTimerRunsNearOneKilohertz) {
  constexpr uint64_t kTicks = 200;
  Event* e = CreateEvent(false, false);
  PeriodicTimer timer;
  const uint64_t t0 = MonotonicNs();
  ASSERT_TRUE(timer.Start(e, 1));
  // Each tick sets the event; several ticks may fall into one wait, so count the timer's own ticks.
  while (timer.Ticks() < kTicks)
    ASSERT_EQ(WaitForEvent(e, 5000), kWaitObject0) << "the timer stopped after " << timer.Ticks() << " ticks";
  const double ms = static_cast<double>(MonotonicNs() - t0) / 1e6;
  const uint64_t ticks = timer.Ticks();
  timer.Stop();
  RecordProperty("elapsed_us", static_cast<int>(ms * 1000));
  EXPECT_LE(static_cast<double>(ticks), ms + 1.0) << "ran ahead of its 1-ms deadlines";
  // Generous for a loaded two-processor machine: a rate far from 1 kHz still fails (0.5 kHz takes
  // 400 ms).
  EXPECT_LT(ms, 300.0) << "200 ticks took " << ms << " ms";
  CloseEvent(e);
}
