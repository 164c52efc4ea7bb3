#include "core/timer_event.h"

#include <mutex>

std::atomic<platform::Event*> gTimerEvent{nullptr};

namespace {
// Start and stop come from start-up and shut-down; the lock keeps a test's restart of the timer tidy.
std::mutex& TimerLock() {
  static auto* lock = new std::mutex;  // lives for the whole process
  return *lock;
}
platform::PeriodicTimer& Timer() {
  static auto* timer = new platform::PeriodicTimer;  // never destroyed: threads may tick late
  return *timer;
}
bool gManual = false;               // the timer's mode, under TimerLock
std::atomic<bool> gPaused{false};  // written under TimerLock
}  // namespace

platform::Event* CreateTimerEvent() {
  platform::Event* e = gTimerEvent.load();
  if (e) return e;
  platform::Event* created = platform::CreateEvent(false, false);
  if (gTimerEvent.compare_exchange_strong(e, created)) return created;
  platform::CloseEvent(created);  // another thread won the race; e holds its event
  return e;
}

int StartTimerEvent(bool manual) {
  platform::Event* e = CreateTimerEvent();
  std::lock_guard<std::mutex> lk(TimerLock());
  gManual = manual;
  gPaused.store(false);
  return Timer().Start(e, 1, manual) ? 1 : 0;
}

void StopTimerEvent() {
  std::lock_guard<std::mutex> lk(TimerLock());
  gPaused.store(false);
  Timer().Stop();
}

void PauseTimerEvent() {
  std::lock_guard<std::mutex> lk(TimerLock());
  if (!Timer().Running()) return;
  Timer().Stop();
  gPaused.store(true);
}

void ResumeTimerEvent() {
  std::lock_guard<std::mutex> lk(TimerLock());
  if (!gPaused.load()) return;
  gPaused.store(false);
  platform::Event* e = CreateTimerEvent();
  Timer().Start(e, 1, gManual);
  platform::SetEvent(e);  // the clock thread wakes now, not at the first tick
}

bool TimerEventPaused() { return gPaused.load(); }

void TickTimerEvent() { Timer().Tick(); }

uint64_t TimerEventTicks() { return Timer().Ticks(); }

bool TimerEventRunning() { return Timer().Running(); }
