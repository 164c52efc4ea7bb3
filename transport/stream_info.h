// The stream-description record (STREAM_INFO): how the decoder is to receive the stream. Built in the
// stream-description buffer, sent once after each opening before the first packet and again when the
// pipeline asks; the sender reuses the same buffer as the payload of every stuffing packet.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int kStreamInfoFixedSize = 13;
inline constexpr int kStreamInfoBufferSize = 2048;

// The buffer (record, then zeros) and the record's length, guarded by gNetLayerLock.
extern uint8_t gStreamInfoBuffer[kStreamInfoBufferSize];
extern std::atomic<int32_t> gStreamInfoLength;

extern std::atomic<int32_t> decoder_MIN_JITTER1;  // jitter-buffer sizes (packets) for MPUDP; only grow
extern std::atomic<int32_t> decoder_MIN_JITTER2;
extern std::atomic<int32_t> gDownconvertedHD;     // HD input converted down to SD

// Builds the record into the buffer under gNetLayerLock; returns its length (0 when closed).
int Net_Layer_BuildStreamInfo();
// Builds the record and submits it as a type-253 packet. Nothing when the net layer is closed or
// nothing enables sending.
void Net_Layer_SendStreamInfo();
// Appends one text item from a setting (cut to 255 bytes; skipped when it does not fit).
void Net_Layer_AddMetaText(const char* key, int tag);
