// What tests reach into the core layer with: the log's write timing and the clock's sources. Only
// tests and benchmarks include this header; the program never calls these.
#pragma once

#include <cstdint>

// Every log file line is written only after this many milliseconds, while the write guard is held.
void SetLogWriteDelayForTest(uint32_t ms);
// True while some thread holds the log's write guard (is writing a line or switching the file).
bool LogWriteGuardHeldForTest();

void SetTimeMsOffsetForTest(uint32_t offsetMs);  // added to GetTimeMs, to reach the wrap quickly
void ResetClockSourceForTest();                  // GetClockSeconds chooses its source again
