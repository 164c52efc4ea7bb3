// gTimerEvent: the auto-reset event that the 1-ms periodic timer sets every millisecond. Capture
// callbacks, encoding threads, packet submissions and web requests set it too; the program clock ticks
// on it, the sender paces on it and stop loops poll it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

extern std::atomic<platform::Event*> gTimerEvent;

// Creates gTimerEvent once (later calls keep the first); it lives for the whole process.
platform::Event* CreateTimerEvent();
// Creates gTimerEvent when needed and starts the 1-ms periodic timer that sets it. In manual mode no
// timer thread runs and TickTimerEvent() stands in for the ticks. Returns 1, or 0 when the timer
// thread cannot start.
int StartTimerEvent(bool manual = false);
// Stops the periodic timer; gTimerEvent stays.
void StopTimerEvent();
// One tick of the timer now (manual mode in tests, or an extra tick).
void TickTimerEvent();
// Ticks the timer has given since the program started.
uint64_t TimerEventTicks();
bool TimerEventRunning();

// Holds the ticks while nothing needs them (capture could not start: nothing is coded, paced or sent)
// and gives them again. A paused timer's thread has ended; the clock thread then sleeps until
// gTimerEvent is set, and the program clock is read live. Pausing a timer that is not running, and
// resuming one that is not paused, change nothing.
void PauseTimerEvent();
void ResumeTimerEvent();
bool TimerEventPaused();
