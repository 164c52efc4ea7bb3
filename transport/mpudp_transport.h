// The MPUDP transport's entry points beside its opener and closer (transport_openers.h): the send hook
// and the transport's process-wide state.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/rate_limiter.h"
#include "transport/mpudp_machine.h"

inline constexpr int kMpudpSummarySize = 256;

extern std::atomic<MPUDP_MACHINE1*> gMpudpMachine;  // the open machine, or null
extern char gMpudpSummary[kMpudpSummarySize];       // the TVKR settings summary (set at opening)
extern CRateLimiter* gMpudpWakeLimiter;             // paces the wake-up log lines
extern std::atomic<int32_t> gMpudpWakeCount;        // wake-ups not logged since the last line

// The send hook: the length taken, 0 with no machine, -2 with no free buffer, -3 when refused. Waits
// until the machine is idle (or woken).
int IP_E_MPUDP_Send(const uint8_t* packet, int length);

// One latency sample in ms from the pipeline's figures, used while the decoder's hint is negative.
int32_t MpudpLatencySample();
