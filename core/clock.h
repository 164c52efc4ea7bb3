// The program clock and time helpers: a clock thread that stores the monotonic time in seconds at each
// 1-ms tick of gTimerEvent (the packet sender paces by it), the wrapping millisecond tick used for
// time-outs and intervals, and helpers on the 64-bit file time (100-ns units since 1601-01-01 UTC).
#pragma once

#include <cstdint>
#include <string>

// A file time as two 32-bit words, low then high.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// Starts the clock thread (once, at start-up, after the 1-ms timer). Creates gTimerEvent if needed.
void StartClock();
// Stops the clock thread and returns after its last pass; the stored time then stays as it is.
void StopClock();
// Body of the clock thread: pins itself to the first processor it may use (best effort), then stores
// the time at every tick of gTimerEvent while the clock runs. Returns 0.
unsigned ClockThread(void* unused);

// The program clock in seconds. The first call chooses the source: the capture card's clock when it
// answers 0 or more, else the clock thread's stored time (0 before the first tick).
double GetClockSeconds();
// Milliseconds since the system started, 32 bits, wrapping: take intervals as unsigned differences.
uint32_t GetTimeMs();

// Fills ft with the current UTC time and returns it.
FILETIME* GetFileTimeNow(FILETIME* ft);
// Whole seconds from earlier to later, truncated toward zero (negative when later is earlier),
// limited to the 32-bit range.
int32_t FileTimeDiffSeconds(const FILETIME* later, const FILETIME* earlier);
// The local time of ft as "YYYYMMDDxhhmmss" (15 characters); empty when it has no calendar date.
std::string FileTimeToStamp(const FILETIME* ft);

