// The MPUDP transport's entry points beside its opener and closer (transport_openers.h): the send function
// and the transport's process-wide state.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/rate_limiter.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "transport/mpudp_machine.h"
#include "transport/net_layer_state.h"
#include "transport/transport_openers.h"
#include "transport/transport_services.h"

inline constexpr int kMpudpSummarySize = 256;

extern std::atomic<MPUDP_MACHINE1*> gMpudpMachine;  // the open machine, or null

// The MPUDP transport's own working state beside its machine, shared by its opening and closing and
// its send function (the sender thread). One record, owned by this transport (gMpudp).
struct MPUDP_TRANSPORT {
  // The TVKR settings summary: written by the opening before the sender starts, then read.
  char gMpudpSummary[kMpudpSummarySize] = {};
  // Paces the wake-up log lines (the closing thread's); never destroyed: threads may log during exit.
  CRateLimiter* gMpudpWakeLimiter = new CRateLimiter;
  std::atomic<int32_t> gMpudpWakeCount{0};  // wake-ups not logged since the last line
  // The send function's status line (GetMpudpStatusText).
  platform::CriticalSection statusLock;
  char gMpudpStatusText[kMpudpStatusTextSize] GUARDED_BY(statusLock) = {};
  // The machine's backlog (bytes that timed out and wait for their acknowledgement) as far as it is
  // counted in cNetworkBytesInBuffer, so that the pipeline's rate control sees what the network is
  // late with, not only what waits in the ring.
  int64_t gBacklogCounted GUARDED_BY(gNetLayerLock) = 0;
};
extern MPUDP_TRANSPORT gMpudp;

// Its opener, send function and close: transport_openers.h.

// One latency sample in ms from the pipeline's figures, used while the decoder's hint is negative.
int32_t MpudpLatencySample();
