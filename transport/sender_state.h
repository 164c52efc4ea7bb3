// What others read of the sender thread: its smoothed output rate and first send time (the pipeline's
// bandwidth control), and its stop flag (a transport's send function that waits for its link gives up
// when the sender is told to stop).
#pragma once

#include <atomic>
#include <cstdint>

// Smoothed output rate in Kbps (1 Kbps = 1024 bit/s); reset by the pipeline.
extern std::atomic<float> gNetSendRate;
// Millisecond tick of the first send attempt since the pipeline last cleared it.
extern std::atomic<uint32_t> gFirstSendTime;

bool SenderStopRequested();

