// EncodeAndSend: the single road from the pipeline to the net layer. A payload that is not a picture
// goes to Net_Layer_Send unchanged; a picture passes the bandwidth control, the frame budget and the
// drop rules, is coded by the single codec context or the slice encoders (an S frame when dropped),
// cut into packets no larger than the transport's payload size and submitted after the slot's audio.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/common/codec_context.h"
#include "codec/common/video_packet_type.h"
#include "core/encoder_config.h"
#include "pipeline/encode_state.h"

struct EncoderSession;
// Codes and sends with the session's codec set and the settings of `config`, read once for the whole
// call: the video thread passes its session and the record it holds for the picture. Without a record,
// the call takes the published one itself.
int EncodeAndSend(EncoderSession& session, const EncoderConfig& config, const uint8_t* payload, int32_t size, int type,
                  uint32_t timestamp);
int EncodeAndSend(EncoderSession& session, const uint8_t* payload, int32_t size, int type, uint32_t timestamp);
// A payload that is not a picture (the audio thread's, captions, ancillary data) sent as it is with the
// record of the thread that sends it (the video thread's for the picture, the audio thread's for the
// slot), counted in the session's encode step. Without a session and a record it takes the running
// session and the published record. A picture type is refused (0).
int SendPayload(EncoderSession& session, const EncoderConfig& config, const uint8_t* payload, int32_t size, int type,
                uint32_t timestamp);
int SendPayload(const uint8_t* payload, int32_t size, int type, uint32_t timestamp);

// Pieces of the encode step, for their own tests.
// Packet capacity clamped to 100..2000.
int32_t ClampEncoderPacketCapacity(int32_t capacity);
// Milliseconds that the waiting bytes need at the rate: 64-bit, never negative.
int64_t BytesToDelayMs(int64_t waitingBytes, float sendRateKbps, int32_t effectiveKbps);
// Whether the stream description is due again.
bool StreamInfoDue(uint32_t now, uint32_t last, int32_t bitrateKbps);
// The send decision of an S frame (a frame that is not S is always sent).
bool SendSFrame(int64_t budget, int32_t run, bool slices, float fps, float bufferSeconds, int64_t networkBytes,
                int32_t capacity, bool audioOnly);
// Cuts a single context's coded frame into the packet arrays, with the smaller packet size search
// when FEC is on; returns the packet count (0: the frame cannot be cut).
int PacketizeSingleFrame(const uint8_t* frame, int32_t codedBytes, const CODER_STATE* coderState, int32_t capacity,
                         bool fec, uint8_t* const* packets, int32_t* sizes, int slots);
// The slice packet-type base of a picture type and slice count.
int SlicePacketBase(int type, int sliceCount);
