// The bandwidth negotiation worker: claims the shared negotiation state, waits for the window timer's
// scheduled commands, stops streaming, measures the path (the UDP speed test with the plain
// transport, the latency search with the multi-path transport) and returns to idle.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/aja_board.h"  // downconvert_active: 0, 1080 or 720
#include "presets/abn_input.h"

// The worker's argument: -1 the test run, 0 a plain negotiation, 1.. the latency classes to search.
using ABNMode = int32_t;

// The negotiation thread recorded by the negotiation control: a run number, 0 when none. Each start
// records a new number; the worker clears the record only while it still holds its own number.
extern std::atomic<uint64_t> gABNThread;

// Length of each speed test in ms (2000). Tests shorten it.
extern std::atomic<int32_t> gABNSpeedTestDurationMs;

// Runs one negotiation on the calling thread. 1, or 0 when it was refused or cancelled, or when the
// speed test found no decoder (said in the source condition until the next negotiation).
int ABNWorkerThread(ABNMode mode);

// The run number of the negotiation thread that calls it (0 on any other thread). The negotiation
// control sets it for the threads it starts.
uint64_t ABNCurrentRun();
void ABNSetCurrentRun(uint64_t run);
