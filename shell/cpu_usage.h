// The processor load of all processors together, in percent, from the kernel's processor statistics
// (the first "cpu" line of /proc/stat), served at most every 100 ms. The pipeline reads it through its
// CPU-usage link, which the program's wiring points here.
#pragma once

#include <atomic>
#include <cstdint>

class CCpuUsage {
 public:
  CCpuUsage() = default;
  virtual ~CCpuUsage() = default;
  // One sample: the load since the previous sample (0 for the first one and for a negative result),
  // or -1 when the statistics cannot be read.
  int Sample();
  // Nothing needs switching on here: 1.
  static int SetCountersEnabled(int enable);
  // 1 when the statistics file reads, else 3 (no counters).
  static int QueryPlatform();

 private:
  uint8_t firstSample_ = 1;
  int64_t previousIdle_ = 0;
  int64_t previousTime_ = 0;
};

// The last load in percent (0 at start, -1 where the counters are missing).
extern std::atomic<int> gCpuLoad;

// The body of the pipeline's GetCpuUsage: 0 on the first call, the cached load within 100 ms of the
// last sample, else a new sample. Safe from any thread (one lock covers the gate and the sample).
int ReadCpuUsage();
// The shell's load reset (the monitor toggle): gCpuLoad back to 0.
void ResetCpuLoad();

