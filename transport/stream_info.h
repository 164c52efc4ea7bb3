// The stream-description record (STREAM_INFO): how the decoder is to receive the stream. Built in the
// stream-description buffer, sent once after each opening before the first packet and again when the
// pipeline asks; the sender reuses the same buffer as the payload of every stuffing packet.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/net_layer_state.h"

inline constexpr int kStreamInfoFixedSize = 13;
inline constexpr int kStreamInfoBufferSize = 2048;

// The record's working state, owned by the stream description (gStreamInfo): built by whichever
// thread asks for it (the pipeline, the restart) and copied by the sender for stuffing.
struct STREAM_INFO {
  // The buffer (record, then zeros) and the record's length.
  uint8_t gStreamInfoBuffer[kStreamInfoBufferSize] GUARDED_BY(gNetLayerLock) = {};
  std::atomic<int32_t> gStreamInfoLength{0};
  std::atomic<int32_t> decoder_MIN_JITTER1{0};  // jitter-buffer sizes (packets) for MPUDP; only grow
  std::atomic<int32_t> decoder_MIN_JITTER2{0};  // within an opening
};
extern STREAM_INFO gStreamInfo;

extern std::atomic<int32_t> gDownconvertedHD;  // HD input converted down to SD

// Whether the record went out into the open session's ring (false while closed), and marking it sent
// (tests that look at the stream's own packets only).
bool Net_Layer_StreamInfoSent();
void Net_Layer_MarkStreamInfoSent();

// Builds the record into the buffer under gNetLayerLock; returns its length (0 when closed).
int Net_Layer_BuildStreamInfo();
// Builds the record and submits it as a type-253 packet. Nothing when the net layer is closed or
// nothing enables sending.
void Net_Layer_SendStreamInfo();
// Appends one text item from a setting (cut to 255 bytes; skipped when it does not fit).
void Net_Layer_AddMetaText(const char* key, int tag);
