#include "core/clock.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/capture_clock.h"
#include "core/test_access.h"
#include "core/timer_event.h"
#include "platform/sync.h"
#include "platform/test_access.h"

namespace {

constexpr uint64_t kUnitsPerSecond = 10000000ull;  // 100-ns units

FILETIME Ft(uint64_t units) {
  return FILETIME{static_cast<uint32_t>(units), static_cast<uint32_t>(units >> 32)};
}

// ---- FileTimeDiffSeconds --------------------------------------------------------------------------
struct DiffCase {
  const char* what;
  uint64_t earlier;
  uint64_t later;
  int32_t seconds;
};

TEST(FileTimeDiffSeconds, TruncatesTowardZeroAndCarriesAcrossTheLowWord) {
  const uint64_t base = 130150000000000000ull;  // a time in 2013
  const uint64_t nearWrap = (7ull << 32) | 0xFFFFFFFFull;
  const DiffCase cases[] = {
      {"same time twice", base, base, 0},
      {"1.5 s apart", base, base + 15000000, 1},
      {"just under 1 s", base, base + kUnitsPerSecond - 1, 0},
      {"exactly 1 s", base, base + kUnitsPerSecond, 1},
      // Summing the two words' quotients in floating point reads these as 1.999... s.
      {"exactly 2 s, low word 28", (1ull << 32) | 28, ((1ull << 32) | 28) + 2 * kUnitsPerSecond, 2},
      {"exactly 2 s, low word 77", (9ull << 32) | 77, ((9ull << 32) | 77) + 2 * kUnitsPerSecond, 2},
      {"1.5 s across the low-word carry", nearWrap - 5000000, nearWrap - 5000000 + 15000000, 1},
      {"exactly 2 s across the carry", nearWrap - 3, nearWrap - 3 + 2 * kUnitsPerSecond, 2},
      {"one high-word step", 5ull << 32, 6ull << 32, 429},
      {"1.5 s backwards", base + 15000000, base, -1},
      {"3 s backwards across the carry", nearWrap + 10, nearWrap + 10 - 3 * kUnitsPerSecond, -3},
      {"a day", base, base + 86400 * kUnitsPerSecond, 86400},
      {"too far ahead for 32 bits", 0, ~0ull, INT32_MAX},
      {"too far back for 32 bits", ~0ull, 0, INT32_MIN},
  };
  for (const auto& c : cases) {
    FILETIME e = Ft(c.earlier), l = Ft(c.later);
    EXPECT_EQ(FileTimeDiffSeconds(&l, &e), c.seconds) << c.what;
  }
}

// ---- GetFileTimeNow, FileTimeToStamp --------------------------------------------------------------
std::atomic<int64_t> gFakeRealNs{0};
int64_t FakeRealtime() { return gFakeRealNs.load(); }

class FakeRealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRealtimeSourceForTest(FakeRealtime); }
  void TearDown() override { platform::SetRealtimeSourceForTest(nullptr); }
};

TEST_F(FakeRealtimeTest, FileTimeNowCountsFrom1601AndReturnsItsArgument) {
  struct {
    int64_t unixNs;
    uint64_t units;
  } cases[] = {
      {0, 116444736000000000ull},
      {1500000000LL * 1000000000LL + 250, 116444736000000000ull + 15000000000000000ull + 2},
  };
  for (const auto& c : cases) {
    gFakeRealNs = c.unixNs;
    FILETIME ft{};
    EXPECT_EQ(GetFileTimeNow(&ft), &ft);
    EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.units) << c.unixNs;
  }
  EXPECT_EQ(GetFileTimeNow(nullptr), nullptr);
}

TEST(FileTimeToStamp, FormatsLocalTimeAsFifteenCharacters) {
  const char* oldTz = getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  struct {
    const char* tz;
    int64_t unixSeconds;
    const char* stamp;
  } cases[] = {
      {"UTC", 1370528587, "20130606x142307"},          // 2013-06-06 14:23:07 UTC
      {"UTC", 0, "19700101x000000"},
      {"UTC", 1609459199, "20201231x235959"},
      {"EST5", 1370528587, "20130606x092307"},         // the same instant five hours west
      {"UTC-2", 1370528587, "20130606x162307"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    FILETIME ft = Ft(static_cast<uint64_t>(c.unixSeconds) * kUnitsPerSecond + 116444736000000000ull + 9999999);
    EXPECT_EQ(FileTimeToStamp(&ft), c.stamp) << c.tz << " " << c.unixSeconds;
  }
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(FileTimeToStamp(nullptr), "");
}

// ---- GetTimeMs ------------------------------------------------------------------------------------
std::atomic<uint64_t> gFakeMonoNs{0};
uint64_t FakeMonotonic() { return gFakeMonoNs.load(); }

class FakeMonotonicTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetMonotonicSourceForTest(FakeMonotonic); }
  void TearDown() override {
    platform::SetMonotonicSourceForTest(nullptr);
    SetTimeMsOffsetForTest(0);
  }
};

TEST_F(FakeMonotonicTest, TimeMsWrapsAt32BitsAndUnsignedDifferencesStayRight) {
  struct {
    uint64_t monoMs;
    uint32_t offset;
    uint32_t expected;
  } cases[] = {
      {0, 0, 0},
      {1234, 0, 1234},
      {4294967295ull, 0, 4294967295u},
      {4294967296ull, 0, 0},                 // 49.7 days after start
      {4294967296ull + 41, 0, 41},
      {10, 0xFFFFFFF0u, 0xFFFFFFFAu},
      {16, 0xFFFFFFF0u, 0},
      {100, 0xFFFFFFF0u, 84},
  };
  for (const auto& c : cases) {
    gFakeMonoNs = c.monoMs * 1000000ull + 999999;  // the partial millisecond never rounds up
    SetTimeMsOffsetForTest(c.offset);
    EXPECT_EQ(GetTimeMs(), c.expected) << c.monoMs << " + " << c.offset;
  }
  // An interval that spans the wrap.
  SetTimeMsOffsetForTest(0xFFFFFF00u);
  gFakeMonoNs = 200ull * 1000000ull;
  uint32_t before = GetTimeMs();
  gFakeMonoNs = 300ull * 1000000ull;
  uint32_t after = GetTimeMs();
  EXPECT_LT(after, before);
  EXPECT_EQ(after - before, 100u);
}

// ---- GetClockSeconds source choice ----------------------------------------------------------------
std::atomic<int> gCardCalls{0};
std::atomic<double> gCardValue{-1.0};
double FakeCardClock() {
  ++gCardCalls;
  return gCardValue.load();
}

class CardClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCardCalls = 0;
    SetCardClockSource(FakeCardClock);
    ResetClockSourceForTest();
  }
  void TearDown() override {
    SetCardClockSource(nullptr);
    ResetClockSourceForTest();
  }
};

TEST_F(CardClockTest, NoCardClockChoosesTheOwnClockOnceForAll) {
  gCardValue = -1.0;
  for (int i = 0; i < 5; ++i) GetClockSeconds();
  EXPECT_EQ(gCardCalls.load(), 1);
  gCardValue = 3.0;  // a card clock that appears later is not looked at again
  GetClockSeconds();
  EXPECT_EQ(gCardCalls.load(), 1);
}

TEST_F(CardClockTest, CardClockAnsweringZeroOrMoreServesEveryCall) {
  struct {
    double first;
    double later;
  } cases[] = {{0.0, 0.5}, {12.25, 13.5}};
  for (const auto& c : cases) {
    ResetClockSourceForTest();
    gCardCalls = 0;
    gCardValue = c.first;
    EXPECT_EQ(GetClockSeconds(), c.first);
    EXPECT_EQ(gCardCalls.load(), 2);  // asked to choose, then for the value
    gCardValue = c.later;
    EXPECT_EQ(GetClockSeconds(), c.later);
  }
}

TEST(CaptureClock, AnswersMinusOneWithoutACard) {
  SetCardClockSource(nullptr);
  EXPECT_EQ(AJA_GetClockSeconds(), -1.0);
}

// ---- the clock thread with manual ticks -----------------------------------------------------------
// Waits (up to 10 s, however busy the machine) until the clock thread has stored the expected time.
bool WaitForClock(double expected) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetClockSeconds() != expected) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    platform::SleepMs(1);
  }
  return true;
}

class ManualClockTest : public FakeMonotonicTest {
 protected:
  void SetUp() override {
    FakeMonotonicTest::SetUp();
    SetCardClockSource(nullptr);
    ResetClockSourceForTest();
    ASSERT_EQ(StartTimerEvent(true), 1);
    platform::ResetEvent(gTimerEvent);
  }
  void TearDown() override {
    StopClock();
    StopTimerEvent();
    FakeMonotonicTest::TearDown();
  }
};

TEST_F(ManualClockTest, StoresTheCounterAtEachTickAndStopsAfterItsLastPass) {
  gFakeMonoNs = 5250000000ull;
  StartClock();
  // Nothing but the reset value or the counter: the thread stores the counter at a tick or after at
  // most a tick's length without one, so either may be read here.
  const double first = GetClockSeconds();
  EXPECT_TRUE(first == 0.0 || first == 5.25) << first;
  TickTimerEvent();
  EXPECT_TRUE(WaitForClock(5.25));
  gFakeMonoNs = 7500000000ull;
  TickTimerEvent();
  EXPECT_TRUE(WaitForClock(7.5));
  StopClock();
  const double last = GetClockSeconds();
  gFakeMonoNs = 9000000000ull;
  for (int i = 0; i < 5; ++i) {
    TickTimerEvent();
    platform::SleepMs(2);
  }
  EXPECT_EQ(GetClockSeconds(), last);
  EXPECT_EQ(last, 7.5);
}

// StopClock must not depend on the 1-ms timer still running.
TEST_F(ManualClockTest, StopReturnsWithoutAnyTimerTick) {
  gFakeMonoNs = 3000000000ull;
  StartClock();
  TickTimerEvent();
  ASSERT_TRUE(WaitForClock(3.0));  // the clock thread has made a pass and waits for the next tick
  // No tick comes from now on. A stop that waited for one would never return: the stop runs on a
  // thread of its own so that the test reports that instead of hanging, and ticks to free it then.
  platform::Event* stopped = platform::CreateEvent(true, false);
  std::thread stopper([stopped] {
    StopClock();
    platform::SetEvent(stopped);
  });
  const bool returned = platform::WaitForEvent(stopped, 30000) == platform::kWaitObject0;
  while (platform::WaitForEvent(stopped, 10) != platform::kWaitObject0) TickTimerEvent();
  stopper.join();
  platform::CloseEvent(stopped);
  EXPECT_TRUE(returned) << "StopClock waited for a timer tick";
}

// While nothing needs the ticks (capture could not start) they are held: the timer thread ends, the
// clock is read live instead of at ticks that no longer come, and the clock still stops at once; given
// again, the ticks drive the clock as before. A timer that is not running is neither paused nor resumed.
TEST_F(ManualClockTest, WhileTheTicksAreHeldTheClockIsReadLiveAndStillStops) {
  gFakeMonoNs = 2000000000ull;
  StartClock();
  TickTimerEvent();
  ASSERT_TRUE(WaitForClock(2.0));

  PauseTimerEvent();
  EXPECT_TRUE(TimerEventPaused());
  EXPECT_FALSE(TimerEventRunning());
  gFakeMonoNs = 6500000000ull;
  EXPECT_EQ(GetClockSeconds(), 6.5);
  PauseTimerEvent();  // again: nothing changes
  EXPECT_TRUE(TimerEventPaused());

  ResumeTimerEvent();
  EXPECT_FALSE(TimerEventPaused());
  EXPECT_TRUE(TimerEventRunning());
  gFakeMonoNs = 8000000000ull;
  TickTimerEvent();
  EXPECT_TRUE(WaitForClock(8.0));

  // A stop while the ticks are held returns (the clock thread sleeps without a time-out then).
  PauseTimerEvent();
  platform::Event* stopped = platform::CreateEvent(true, false);
  std::thread stopper([stopped] {
    StopClock();
    platform::SetEvent(stopped);
  });
  const bool returned = platform::WaitForEvent(stopped, 30000) == platform::kWaitObject0;
  while (platform::WaitForEvent(stopped, 10) != platform::kWaitObject0) platform::SetEvent(gTimerEvent.load());
  stopper.join();
  platform::CloseEvent(stopped);
  EXPECT_TRUE(returned) << "StopClock hung while the ticks were held";

  StopTimerEvent();
  EXPECT_FALSE(TimerEventPaused());
  PauseTimerEvent();
  EXPECT_FALSE(TimerEventPaused()) << "a timer that does not run is not paused";
  ResumeTimerEvent();
  EXPECT_FALSE(TimerEventRunning());
}

TEST_F(ManualClockTest, ARefusedClockThreadLeavesTheClockAtZeroAndStopsAtOnce) {
  platform::FailNextThreadStartsForTest(1);
  gFakeMonoNs = 4000000000ull;
  StartClock();
  TickTimerEvent();
  platform::SleepMs(5);
  EXPECT_EQ(GetClockSeconds(), 0.0);
  StopClock();
  StartClock();  // the next start works
  TickTimerEvent();
  EXPECT_TRUE(WaitForClock(4.0));
}

// ---- the clock thread's processor -----------------------------------------------------------------
// The clock thread may run on every processor the program may use: bound to one, it stops (and the
// sender's pacing with it) whenever a busier thread holds that processor. Found by its name.
TEST_F(ManualClockTest, TheClockThreadIsBoundToNoProcessor) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  gFakeMonoNs = 3000000000ull;
  StartClock();
  TickTimerEvent();
  ASSERT_TRUE(WaitForClock(3.0));  // the thread has passed its start
  pid_t clockThread = -1;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "qm-clock") clockThread = static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  ASSERT_GT(clockThread, 0) << "no thread named qm-clock";
  cpu_set_t bound;
  ASSERT_EQ(sched_getaffinity(clockThread, sizeof bound, &bound), 0);
  EXPECT_TRUE(CPU_EQUAL(&bound, &allowed)) << CPU_COUNT(&bound) << " of " << CPU_COUNT(&allowed) << " processors";
}

}  // namespace
