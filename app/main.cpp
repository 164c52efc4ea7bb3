// qmencoder: runs what the encoder has so far and reports what it did.
#include <cstdio>

#include "platform/sync.h"

int main() {
  platform::Event* tick = platform::CreateEvent(false, false);
  platform::PeriodicTimer timer;
  if (!timer.Start(tick, 1)) {
    fprintf(stderr, "cannot start the 1-ms timer\n");
    return 1;
  }
  uint64_t t0 = platform::MonotonicNs();
  int woken = 0;
  while (platform::MonotonicNs() - t0 < 500000000ull)
    if (platform::WaitForEvent(tick, 100) == platform::kWaitObject0) ++woken;
  timer.Stop();
  double secs = (platform::MonotonicNs() - t0) / 1e9;
  printf("1-ms timer: %llu ticks in %.3f s (%.1f per second), %d wake-ups\n",
         static_cast<unsigned long long>(timer.Ticks()), secs, timer.Ticks() / secs, woken);
  platform::CloseEvent(tick);
  return 0;
}
