// What the encode step keeps between pictures and the video thread's figures it codes with: the
// encode state the status displays read, the seconds of audio coded, and the quality hint, recovery
// level and queued bytes the video thread computes for each picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/shared_value.h"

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

// What the video thread decides at each pass and the coding step reads, one record of the running
// session's (pipeline/encoder_session.h): the last picture's timestamp, the quality hint, the recovery
// level and the bytes of delay.
struct VideoThreadState {
  std::atomic<uint32_t> gLastVideoTimestamp{0};
  std::atomic<int32_t> gQualityHint{1};    // -2..1
  std::atomic<int32_t> gRecoveryLevel{0};  // 0..15
  std::atomic<int32_t> cBytes_of_Delay{0};
};
