// MPUDP figures that others read: the stream-description record (the acknowledgement time-out) and
// the bandwidth negotiation (the smoothed latency). The MPUDP transport owns and sets them.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> gMpudpAckTimeout;  // acknowledgement time-out in ms
extern std::atomic<int32_t> gMpudpLatency;     // smoothed latency estimate in ms
