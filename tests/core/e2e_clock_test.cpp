// The program clock on the real 1-ms timer: how closely it follows CLOCK_MONOTONIC and how quickly it
// stops, with every processor allowed and with the process confined to processor 1.
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "core/capture_clock.h"
#include "core/clock.h"
#include "core/test_access.h"
#include "core/timer_event.h"
#include "platform/sync.h"

namespace {

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct AffinityCase {
  const char* name;
  int onlyProcessor;  // -1: leave the allowed processors as they are
};

void PrintTo(const AffinityCase& c, std::ostream* os) { *os << c.name; }

class RealClockTest : public ::testing::TestWithParam<AffinityCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    int cpu = GetParam().onlyProcessor;
    if (cpu >= 0) {
      if (!CPU_ISSET(cpu, &saved_)) GTEST_SKIP() << "processor " << cpu << " is not available";
      // Threads inherit the mask of their creator: the timer and the clock thread start confined too.
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
      confined_ = true;
    }
    SetCardClockSource(nullptr);
    ResetClockSourceForTest();
  }
  void TearDown() override {
    StopClock();
    StopTimerEvent();
    if (confined_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  cpu_set_t saved_{};
  bool confined_ = false;
};

struct ClockRun {
  double minLag, medianLag, p95Lag, maxLag, stopMs;
  bool frozenAfterStop;
  bool Good() const { return minLag >= 0.0 && medianLag < 2.0 && p95Lag < 2.0 && stopMs < 10.0 && frozenAfterStop; }
};

// One start, measurement and stop of the timer and the clock.
ClockRun MeasureOnce() {
  ClockRun r{};
  StartTimerEvent();
  StartClock();
  platform::SleepMs(20);
  // Sample at scattered phases of the tick; the clock lags by at most about one tick.
  std::vector<double> lagMs;
  for (int i = 0; i < 200; ++i) {
    double before = MonotonicSeconds();
    double clock = GetClockSeconds();
    double now = MonotonicSeconds();
    if (now - before < 100e-6)  // else this thread was descheduled mid-sample: not the clock's lag
      lagMs.push_back((now - clock) * 1e3);
    timespec pause{0, 300000L + (i % 7) * 100000L};
    nanosleep(&pause, nullptr);
  }
  const double stopStart = MonotonicSeconds();
  StopClock();
  r.stopMs = (MonotonicSeconds() - stopStart) * 1e3;
  // After the stop the stored time stays put while the timer keeps ticking.
  const double last = GetClockSeconds();
  platform::SleepMs(5);
  r.frozenAfterStop = GetClockSeconds() == last;
  StopTimerEvent();
  if (lagMs.size() < 50) return ClockRun{-1, 99, 99, 99, r.stopMs, r.frozenAfterStop};
  std::sort(lagMs.begin(), lagMs.end());
  r.minLag = lagMs.front();
  r.medianLag = lagMs[lagMs.size() / 2];
  r.p95Lag = lagMs[lagMs.size() * 95 / 100];
  r.maxLag = lagMs.back();
  return r;
}

TEST_P(RealClockTest, TracksTheMonotonicClockAndStopsWithinTenMilliseconds) {
  // The machine may be shared or virtual: a stall of the whole processor now and then is not the
  // clock's fault. A sound clock meets every bound in one of a few runs; a faulty one in none.
  bool good = false;
  for (int attempt = 0; attempt < 4 && !good; ++attempt) {
    ClockRun r = MeasureOnce();
    printf("%s: lag min %.3f median %.3f 95th %.3f max %.3f ms; StopClock %.3f ms; %s after stop\n",
           GetParam().name, r.minLag, r.medianLag, r.p95Lag, r.maxLag, r.stopMs,
           r.frozenAfterStop ? "frozen" : "MOVING");
    good = r.Good();
  }
  EXPECT_TRUE(good) << "no run kept the clock within 2 ms of CLOCK_MONOTONIC and stopped it within 10 ms";
}

INSTANTIATE_TEST_SUITE_P(Affinity, RealClockTest,
                         ::testing::Values(AffinityCase{"all processors", -1},
                                           AffinityCase{"processor 1 only", 1}),
                         [](const auto& info) { return info.param.onlyProcessor < 0 ? "AllProcessors" : "Processor1Only"; });

}  // namespace
