#include "core/clock.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/capture_clock.h"
#include "core/log.h"
#include "core/test_access.h"
#include "core/timer_event.h"
#include "platform/sync.h"

namespace {
// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL;

platform::CriticalSection& ClockLock() {
  static auto* lock = new platform::CriticalSection;  // lives for the whole process
  return *lock;
}
double gStoredSeconds = 0.0;  // under ClockLock

std::atomic<int32_t> gClockRunning{0};
std::atomic<int32_t> gClockThreadAlive{0};  // cleared by the clock thread as its last step
platform::Thread* gClockThreadHandle = nullptr;  // StartClock and StopClock only
std::atomic<int32_t> gClockSource{0};       // 0 not chosen, 1 card clock, -1 own clock
std::atomic<uint32_t> gTimeMsOffset{0};

uint64_t ToU64(const FILETIME* ft) {
  return (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}
}  // namespace

unsigned ClockThread(void*) {
  // The thread runs on whichever processor is free: the monotonic clock reads the same on every
  // processor, and a thread bound to one would stop this clock, and the sender's pacing that reads
  // it, for as long as that processor is busy (a slice encoder thread is pinned to the first one).
  // The sender paces by this clock: keep its update close to the tick (best effort).
  if (!platform::SetCurrentThreadPriority(2))
    LogPrintf("ClockThread: priority not raised, running at normal priority");
  platform::Event* tick = gTimerEvent.load();
  while (gClockRunning.load(std::memory_order_relaxed) == 1) {
    // At most a tick apart even when another thread took the tick's event first: a thread that
    // polls the tick (the sender) would otherwise stop this clock, and the pacing that reads it, for
    // as long as it keeps winning. While the ticks are held (nothing is paced) the clock sleeps until
    // the event is set, and GetClockSeconds reads the time itself.
    platform::WaitForEvent(tick, TimerEventPaused() ? platform::kInfinite : 1);
    double seconds = static_cast<double>(platform::MonotonicNs()) /
                     static_cast<double>(platform::MonotonicFrequency());
    std::lock_guard<platform::CriticalSection> lk(ClockLock());
    gStoredSeconds = seconds;
  }
  gClockThreadAlive.store(0);
  return 0;
}

void StartClock() {
  if (gClockRunning.load() == 1 || gClockThreadHandle) return;
  CreateTimerEvent();
  {
    std::lock_guard<platform::CriticalSection> lk(ClockLock());
    gStoredSeconds = 0.0;
  }
  gClockRunning.store(1);
  gClockThreadAlive.store(1);
  gClockThreadHandle = platform::StartThread(ClockThread, nullptr, 0, "qm-clock");
  if (!gClockThreadHandle) {
    gClockRunning.store(0);
    gClockThreadAlive.store(0);
    LogPrintf("StartClock: cannot start the clock thread");
  }
}

void StopClock() {
  gClockRunning.store(0);
  if (!gClockThreadHandle) return;
  // The clock thread sleeps on gTimerEvent; set it ourselves as well so that the stop does not depend
  // on the 1-ms timer still running or on winning the tick against other waiters.
  while (gClockThreadAlive.load() != 0) {
    platform::SetEvent(gTimerEvent.load());
    platform::WaitForThread(gClockThreadHandle, 1);
  }
  platform::WaitForThread(gClockThreadHandle, platform::kInfinite);
  platform::CloseThread(gClockThreadHandle);
  gClockThreadHandle = nullptr;
}

double GetClockSeconds() {
  int32_t source = gClockSource.load();
  if (source == 0) {
    source = AJA_GetClockSeconds() >= 0.0 ? 1 : -1;
    gClockSource.store(source);
  }
  if (source == 1) return AJA_GetClockSeconds();
  std::lock_guard<platform::CriticalSection> lk(ClockLock());
  if (TimerEventPaused())
    gStoredSeconds = static_cast<double>(platform::MonotonicNs()) / static_cast<double>(platform::MonotonicFrequency());
  return gStoredSeconds;
}

uint32_t GetTimeMs() {
  uint64_t ms = platform::MonotonicNs() / 1000000ull;
  return static_cast<uint32_t>(ms) + gTimeMsOffset.load(std::memory_order_relaxed);
}

FILETIME* GetFileTimeNow(FILETIME* ft) {
  if (!ft) return ft;
  int64_t ns = platform::RealtimeNs();
  uint64_t units = static_cast<uint64_t>(ns / 100 + kFileTimeEpochOffset);
  ft->dwLowDateTime = static_cast<uint32_t>(units);
  ft->dwHighDateTime = static_cast<uint32_t>(units >> 32);
  return ft;
}

// Exact integer arithmetic: summing the two words' quotients in floating point can land a hair under a
// whole second (2.0 s read as 1.999...) and then truncate one second short.
int32_t FileTimeDiffSeconds(const FILETIME* later, const FILETIME* earlier) {
  if (!later || !earlier) return 0;
  uint64_t a = ToU64(later), b = ToU64(earlier);
  if (a >= b) {
    uint64_t seconds = (a - b) / 10000000ull;
    return seconds > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(seconds);
  }
  uint64_t seconds = (b - a) / 10000000ull;
  return seconds > static_cast<uint64_t>(INT32_MAX) ? INT32_MIN : -static_cast<int32_t>(seconds);
}

std::string FileTimeToStamp(const FILETIME* ft) {
  if (!ft) return std::string();
  int64_t seconds = static_cast<int64_t>(ToU64(ft) / 10000000ull) - kFileTimeEpochOffset / 10000000;
  time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (!localtime_r(&t, &local)) return std::string();
  char text[64];
  snprintf(text, sizeof text, "%04d%02d%02dx%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void SetTimeMsOffsetForTest(uint32_t offsetMs) { gTimeMsOffset.store(offsetMs); }
void ResetClockSourceForTest() { gClockSource.store(0); }
