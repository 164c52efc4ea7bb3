// EncodeAndSend: the single road from the pipeline to the net layer. A payload that is not a picture
// goes to Net_Layer_Send unchanged; a picture passes the bandwidth control, the frame budget and the
// drop rules, is coded by the single codec context or the slice encoders (an S frame when dropped),
// cut into packets no larger than the transport's payload size and submitted after the slot's audio.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/common/codec_context.h"
#include "codec/common/video_packet_type.h"
#include "core/shared_value.h"

extern std::atomic<int32_t> gForceIFrame;

// What the encode step keeps between calls and shows on the status displays. The video thread writes
// it (the audio thread too, for the packets it sends), a restart resets it, and the status line, the
// main timer, the front panel and capture control read it while it changes: every field is a shared
// figure, read and written on its own without a lock.
struct EncodeState {
  SharedValue<int32_t> realOld = -1;   // kbit/s chosen at the previous picture; -1 before the first call
  SharedValue<int32_t> wasDropFrame = 0;
  SharedValue<int32_t> sFrameRun = 0;
  SharedValue<uint32_t> lastStreamInfoMs = 0;
  SharedValue<bool> haveStreamInfoTime = false;
  SharedValue<double> picturesCoded = 0;
  SharedValue<double> picturesHandled = 0;
  SharedValue<int64_t> packetsSent = 0;
  SharedValue<int32_t> perc = 0;
  SharedValue<int32_t> droppedFrames = 0;
  SharedValue<int32_t> framesNotSent = 0;   // S frames kept from the wire by the send decision
  SharedValue<int32_t> framesTooLarge = 0;  // frames that did not fit the packet arrays
  SharedValue<int32_t> lastQuantiser = 0;
  SharedValue<int32_t> lastLimit = 0;
  SharedValue<bool> haveMinQuantiser = false;  // gEncodedFigures.gMinQ holds a coded picture's quantiser
  SharedValue<double> lowQualitySFrames = 0;   // pictures coded with a positive quality hint
  SharedValue<double> quantiserSum = 0;        // the coded pictures' quantisers, for their mean
  SharedValue<double> audioVideoOffset = 0;
  SharedValue<int64_t> oversizePayloads = 0;
};
extern EncodeState gEncodeState;
// Seconds of audio coded (the audio coders add to it).
extern std::atomic<double> gCodedAudioSeconds;

int EncodeAndSend(const uint8_t* payload, int32_t size, int type, uint32_t timestamp);
void SetCodecParameters(CODEC_CONTEXT* ctx);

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
