// The stream-description record (STREAM_INFO): how the decoder is to receive the stream. Built in the
// stream-description buffer, sent once after each opening before the first packet and again when the
// pipeline asks; the sender reuses the same buffer as the payload of every stuffing packet.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/net_layer_state.h"
#include "transport/stream_info_record.h"

// Whether the record went out into the open session's ring or is being put there (false while
// closed), and marking where it is; marked queued with no record sent, by tests that look at the
// stream's own packets only.
bool Net_Layer_StreamInfoSent();
void Net_Layer_MarkStreamInfoSent(int32_t state = kStreamInfoQueued);

// Builds the record into the buffer under gNetLayerLock; returns its length (0 when closed).
int Net_Layer_BuildStreamInfo();
// Builds the record and submits it as a type-253 packet. Nothing when the net layer is closed or
// nothing enables sending.
void Net_Layer_SendStreamInfo();
// Appends one text item from a setting (cut to 255 bytes; skipped when it does not fit).
void Net_Layer_AddMetaText(const char* key, int tag);
