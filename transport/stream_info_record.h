// The stream-description record's buffer as one session of the net layer holds it
// (transport/net_session.h); transport/stream_info.h builds and sends it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread_annotations.h"
#include "transport/net_layer_state.h"

// Where a session's stream-description record is (NetSession::streamInfoSent).
inline constexpr int32_t kStreamInfoNone = 0, kStreamInfoSending = 1, kStreamInfoQueued = 2;

inline constexpr int kStreamInfoFixedSize = 13;
inline constexpr int kStreamInfoBufferSize = 2048;

// The record's working state, one per session of the net layer (transport/net_session.h): built by
// whichever thread asks for it (the pipeline, the restart) and copied by the sender for stuffing.
struct STREAM_INFO {
  // The buffer (record, then zeros) and the record's length.
  uint8_t buffer[kStreamInfoBufferSize] GUARDED_BY(gNetLayerLock) = {};
  std::atomic<int32_t> length{0};
  std::atomic<int32_t> minJitter1{0};  // jitter-buffer sizes (packets) for MPUDP; only grow
  std::atomic<int32_t> minJitter2{0};  // within a session
  // MPUDP's acknowledgement time-out (ms) as the session's MPUDP opening set it; 0 before.
  std::atomic<int32_t> ackTimeoutMs{0};
};
