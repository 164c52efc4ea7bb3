// The encoder's figures the displays show, what the encode step keeps between pictures and the video
// thread's figures it codes with, each one record of the running session's (pipeline/encoder_session.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/shared_value.h"

// The encoder's figures that the displays show: the status line, the main timer, the front panel, the
// A/V panel and capture control read them while they change. One record of the running session's
// (EncoderSession::figures): its video thread writes them through its session, its audio coders the
// seconds of audio; every field is a shared figure, read and written on its own without a lock. They
// count since the last restart or reset (the restart and ResetEncoderState set them back), not since a
// session began: a new session takes them over from the one before it. A thread outside the session
// reads a copy through RunningEncoderFigures (encoder_session.h), which between two sessions is the
// copy the next one takes over.
struct EncoderFigures {
  SharedValue<double> picturesCoded = 0;
  SharedValue<double> picturesHandled = 0;  // every picture the video thread passed on, coded or dropped
  SharedValue<int32_t> droppedFrames = 0;   // pictures the encoder dropped
  SharedValue<int32_t> framesNotSent = 0;   // S frames kept from the wire by the send decision
  SharedValue<int32_t> framesTooLarge = 0;  // frames that did not fit the packet arrays
  SharedValue<int32_t> lastQuantiser = 0;
  SharedValue<int32_t> lastLimit = 0;
  SharedValue<double> lowQualitySFrames = 0;  // pictures coded with a positive quality hint
  // Seconds of audio coded (the audio coders set it).
  SharedValue<double> codedAudioSeconds = 0;
  // The coded pictures' figures, written after each coded picture: the lowest quantiser of the
  // pictures coded (0 before one) and their count; the quality as the panels show it (0 until one is
  // coded) and the mean quantiser; and the send buffer's free share in percent as the encode step last
  // computed it (100 before it first did; a reset keeps it).
  SharedValue<int32_t> minQuantiser = 0;
  SharedValue<int32_t> encodedPictureCount = 0;
  SharedValue<int32_t> quality = 0;
  SharedValue<int32_t> averageQuality = 0;
  SharedValue<int32_t> netBufferFreePercent = 100;
};

// What the encode step keeps between calls, one record of the running session's
// (pipeline/encoder_session.h): the rate chosen at the previous picture, the run of S frames, the
// stream description's cadence, the send buffer's free share and the quantisers since the reset. The
// session's video thread writes it (its audio thread too, for the payloads it sends); a reset of the
// encoder state empties all but the bitrate and cadence figures and the bytes sent besides pictures,
// which a new session takes over from the one before it.
struct EncodeStepState {
  SharedValue<int32_t> realOld = -1;  // kbit/s chosen at the previous picture; -1 before the first call
  SharedValue<int32_t> wasDropFrame = 0;
  SharedValue<int32_t> sFrameRun = 0;
  SharedValue<uint32_t> lastStreamInfoMs = 0;
  SharedValue<bool> haveStreamInfoTime = false;
  SharedValue<int64_t> packetsSent = 0;
  SharedValue<int32_t> perc = 0;
  SharedValue<bool> haveMinQuantiser = false;  // figures.minQuantiser holds a coded picture's quantiser
  SharedValue<double> quantiserSum = 0;        // the coded pictures' quantisers, for their mean
  SharedValue<double> audioVideoOffset = 0;
  SharedValue<int64_t> oversizePayloads = 0;
  // Wire bytes sent besides pictures (audio, captions, ancillary data), by the audio and the video
  // thread: what the pacer must carry whatever the pictures' rate (the path ceiling's looks take the
  // difference, over a restart too).
  SharedValue<int64_t> besidesPicturesBytes = 0;
};

// What the video thread decides at each pass and the coding step reads, one record of the running
// session's (pipeline/encoder_session.h): the last picture's timestamp, the quality hint, the recovery
// level and the bytes of delay.
struct VideoThreadState {
  std::atomic<uint32_t> gLastVideoTimestamp{0};
  std::atomic<int32_t> gQualityHint{1};    // -2..1
  std::atomic<int32_t> gRecoveryLevel{0};  // 0..15
  std::atomic<int32_t> cBytes_of_Delay{0};
};
