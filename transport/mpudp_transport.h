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

// What the MPUDP transport keeps beyond one opening (what an opening keeps is its machine's,
// MPUDP_MACHINE1): the pacing of the wake-up log lines and the send function's status line, which the
// displays read (cleared at the close). One record, owned by this transport (gMpudp).
struct MPUDP_TRANSPORT {
  // Paces the wake-up log lines (the closing thread's); never destroyed: threads may log during exit.
  CRateLimiter* gMpudpWakeLimiter = new CRateLimiter;
  std::atomic<int32_t> gMpudpWakeCount{0};  // wake-ups not logged since the last line
  // The send function's status line (GetMpudpStatusText).
  platform::CriticalSection statusLock;
  char gMpudpStatusText[kMpudpStatusTextSize] GUARDED_BY(statusLock) = {};
};
extern MPUDP_TRANSPORT gMpudp;

// Its opener, send function and close: transport_openers.h.

// One latency sample in ms from the pipeline's figures, used while the decoder's hint is negative.
int32_t MpudpLatencySample();
