// The video encoding thread: takes the oldest frame slot, decides from the queue depth and the data
// waiting in the network whether the picture is coded or dropped, computes the quality hint, hands
// the picture to EncodeAndSend and rotates the queue. Every queued picture passes through it once.
#pragma once

#include <cstdint>

// The queue figures of one pass of the thread, measured before the slot's picture is coded: the delay
// they show decides whether the picture is dropped.
struct VideoPassFigures {
  int32_t L = 0;
  int32_t maxDelay = 0;
  int32_t VS = 0;
  int32_t span = 0;
  int32_t netFrames = 0;
  int32_t framesDelay = 0;
  int32_t bytesOfDelay = 0;
  bool drop = false;
};
VideoPassFigures ComputeVideoPassFigures(int32_t index, int32_t maxBuffers, int32_t delayFrames, float bufferSeconds,
                                         float fps, int32_t targetKbps, int64_t networkBytes);

// The hint for a coded picture; updates the drop flag and the recovery level. indexAgain is
// VBUFFER_INDEX read again for the after-drop rule.
struct HintResult {
  int32_t hint = 1;
  int32_t recoveryLevel = 0;
  bool dropFlag = false;
};
HintResult ComputeQualityHint(const VideoPassFigures& f, int32_t index, int32_t indexAgain, int32_t delayFrames,
                              bool monitorCpu, int cpuUsage, bool previousDrop, bool hd);

// Millisecond timestamp of a slot time: ceil(1000 x t + 0.5), one more when it equals the last one.
uint32_t SlotTimestamp(double seconds, uint32_t last);

// Its argument is the EncoderSession it codes for.
unsigned VideoEncodingThread(void* session);
