// qmencoder: runs what the encoder has so far and reports what it did.
#include <cstdio>

#include "core/clock.h"
#include "core/helpers.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "codec/frame/frame_format.h"
#include "platform/sync.h"
#include "app/synthetic_coding.h"

int main() {
  gProgramFolder = GetProgramFolder();
  // The geometry rounds coded sizes to the codec's table of picture sizes.
  SetCodedDimensionSource(GetCodedDimension);
  UpdateVideoRes();
  printf("program folder: %s\n", gProgramFolder.c_str());

  // Start-up order: the 1-ms timer that sets gTimerEvent, then the program clock that ticks on it.
  if (!StartTimerEvent()) {
    fprintf(stderr, "cannot start the 1-ms timer\n");
    return 1;
  }
  StartClock();

  const uint64_t t0 = platform::MonotonicNs();
  const uint64_t ticks0 = TimerEventTicks();
  const uint32_t ms0 = GetTimeMs();
  platform::SleepMs(500);
  const double clockSeconds = GetClockSeconds();
  const uint64_t now = platform::MonotonicNs();
  const double secs = static_cast<double>(now - t0) / 1e9;
  const uint64_t ticks = TimerEventTicks() - ticks0;
  const uint32_t elapsedMs = GetTimeMs() - ms0;

  printf("1-ms timer: %llu ticks in %.3f s (%.1f per second)\n", static_cast<unsigned long long>(ticks), secs,
         static_cast<double>(ticks) / secs);
  printf("program clock: %.6f s, %.3f ms behind the monotonic clock; millisecond tick advanced %u ms\n",
         clockSeconds, (static_cast<double>(now) / 1e9 - clockSeconds) * 1e3, elapsedMs);

  // Shut-down order: the clock stops while the timer still ticks, then the timer.
  const uint64_t s0 = platform::MonotonicNs();
  StopClock();
  const double stopMs = static_cast<double>(platform::MonotonicNs() - s0) / 1e6;
  StopTimerEvent();
  printf("clock stopped in %.3f ms; 1-ms timer stopped\n", stopMs);
  return RunSyntheticCoding();
}
