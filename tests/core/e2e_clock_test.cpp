// The program clock on the real 1-ms timer: that it follows CLOCK_MONOTONIC, on the processors its
// creator may use, and stands still once stopped, with every processor allowed and with the process
// confined to processor 1.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/capture_clock.h"
#include "core/clock.h"
#include "core/test_access.h"
#include "core/timer_event.h"
#include "platform/sync.h"
#include "tests/support/wait_until.h"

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

// The processors a thread of this process may run on, found by its name; empty when no such thread.
std::vector<int> ProcessorsOfThread(const char* name) {
  std::vector<int> cpus;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return cpus;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text != name) continue;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof set, &set) != 0) break;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    break;
  }
  closedir(dir);
  return cpus;
}

std::vector<int> ProcessorsOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// What the clock itself decides, none of it a bound on how soon the machine runs a thread: the clock
// thread runs on every processor its creator may use (it never pins itself, so a busy processor cannot
// stop the pacing's clock); the clock never reads ahead of CLOCK_MONOTONIC nor goes back; it reaches
// every moment of the monotonic clock; and after StopClock returns it stands still. How closely it
// follows is a figure of the machine's load and belongs to a benchmark, not to this test.
TEST_P(RealClockTest, FollowsTheMonotonicClockOnTheProcessorsItMayUseAndStandsStillAfterTheStop) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  StartTimerEvent();
  StartClock();
  EXPECT_EQ(ProcessorsOfThread("qm-clock"), ProcessorsOf(mine)) << GetParam().name;

  // Follows: reaches a moment taken after the start, and keeps reaching later ones.
  for (int step = 0; step < 3; ++step) {
    const double target = MonotonicSeconds();
    EXPECT_TRUE(qmtest::WaitUntil([&] { return GetClockSeconds() >= target; }))
        << "the clock never reached a moment of CLOCK_MONOTONIC";
  }

  // Never ahead, never back, at scattered phases of the tick.
  double previous = GetClockSeconds();
  for (int i = 0; i < 200; ++i) {
    const double clock = GetClockSeconds();
    const double now = MonotonicSeconds();
    EXPECT_LE(clock, now) << "the clock read ahead of CLOCK_MONOTONIC";
    EXPECT_GE(clock, previous) << "the clock went back";
    previous = clock;
    timespec pause{0, 300000L + (i % 7) * 100000L};
    nanosleep(&pause, nullptr);
  }

  // After the stop the stored time stays put while the timer keeps ticking.
  StopClock();
  const double last = GetClockSeconds();
  EXPECT_LE(last, MonotonicSeconds());
  platform::SleepMs(5);
  EXPECT_EQ(GetClockSeconds(), last) << "the clock moved after StopClock returned";
  StopTimerEvent();
}

INSTANTIATE_TEST_SUITE_P(Affinity, RealClockTest,
                         ::testing::Values(AffinityCase{"all processors", -1},
                                           AffinityCase{"processor 1 only", 1}),
                         [](const auto& info) { return info.param.onlyProcessor < 0 ? "AllProcessors" : "Processor1Only"; });

}  // namespace
