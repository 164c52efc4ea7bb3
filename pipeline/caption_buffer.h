// The caption buffer of an encoder session (pipeline/encoder_session.h): the capture side's caption
// callbacks append two bytes at a time (they reach the session between BeginVideoCallback and
// EndVideoCallback, pipeline/frame_queue.h), the session's video thread sends and empties it
// (pipeline/captions.h). Every field is guarded by gAVBufferLock.
#pragma once

#include <cstdint>

inline constexpr int32_t kCaptionBufferBytes = 2048;

struct CaptionBuffer {
  uint8_t bytes[kCaptionBufferBytes];
  int32_t used = 0;
  double firstTime = 0;  // the capture time of the first waiting pair (0: none has a time)
  double lastTime = 0;   // of the newest pair
  double bytesReceived = 0;
  // The whole second the last send was stamped with: the next send within it is moved a second on.
  double previousSecond = -1;
};
