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

TEST_P(RealClockTest, TracksTheMonotonicClockAndStopsWithinTenMilliseconds) {
  ASSERT_EQ(StartTimerEvent(), 1);
  StartClock();
  platform::SleepMs(20);

  // Sample at scattered phases of the tick; the clock lags by at most about one tick.
  std::vector<double> lagMs;
  for (int i = 0; i < 300; ++i) {
    double before = MonotonicSeconds();
    double clock = GetClockSeconds();
    double now = MonotonicSeconds();
    if (now - before > 100e-6) continue;  // this thread was descheduled mid-sample: not the clock's lag
    lagMs.push_back((now - clock) * 1e3);
    timespec pause{0, 300000L + (i % 7) * 100000L};
    nanosleep(&pause, nullptr);
  }
  ASSERT_GT(lagMs.size(), 100u);
  std::vector<double> sorted = lagMs;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double p95 = sorted[sorted.size() * 95 / 100];
  printf("%s: lag median %.3f ms, 95th %.3f ms, max %.3f ms\n", GetParam().name, median, p95, sorted.back());
  EXPECT_GE(sorted.front(), 0.0) << "the clock ran ahead of CLOCK_MONOTONIC";
  EXPECT_LT(median, 2.0);
  // A busy shared machine may delay the odd wake-up; the clock must still track nearly always.
  EXPECT_LT(p95, 2.0);

  const double stopStart = MonotonicSeconds();
  StopClock();
  const double stopMs = (MonotonicSeconds() - stopStart) * 1e3;
  printf("%s: StopClock took %.3f ms\n", GetParam().name, stopMs);
  EXPECT_LT(stopMs, 10.0);

  // After the stop the stored time stays put while the timer keeps ticking.
  const double last = GetClockSeconds();
  platform::SleepMs(5);
  EXPECT_EQ(GetClockSeconds(), last);
}

INSTANTIATE_TEST_SUITE_P(Affinity, RealClockTest,
                         ::testing::Values(AffinityCase{"all processors", -1},
                                           AffinityCase{"processor 1 only", 1}),
                         [](const auto& info) { return info.param.onlyProcessor < 0 ? "AllProcessors" : "Processor1Only"; });

}  // namespace
