// The MPUDP transport's entry points beside its opener and closer (transport_openers.h): the open machine
// and the latency sample.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/rate_limiter.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "transport/mpudp_machine.h"
#include "transport/net_layer_state.h"
#include "transport/transport_openers.h"
#include "transport/transport_services.h"

inline constexpr int kMpudpSummarySize = 256;

// The open machine: OpenMpudpMachine (transport_openers.h).

// Its opener, send function and close: transport_openers.h.

// One latency sample in ms from the pipeline's figures, used while the decoder's hint is negative.
int32_t MpudpLatencySample();
