// What threads outside the running encoder session see of its frame queue (pipeline/frame_queue.h):
// the A/V panel, the front panel, the remote control's values, the preview's paint, the status line,
// the program's loop and the net layer's status text. Each call copies the figures under gAVBufferLock
// from the session running then; while none runs (before the first start, while a restart replaces
// it, after the shut-down) the answer is that of a queue that never ran: no slot filled, no frame
// counted, the default slot count and two audio channels.
//
// The few writes from outside (the capture start's and the restart request's resets) go the same way:
// to the session running then, under the lock, or nowhere.
#pragma once

#include <atomic>

#include <cstdint>

#include "pipeline/frame_queue.h"

struct FrameQueueFigures {
  int32_t MAX_VBUFFERS = 6;
  int32_t VBUFFER_INDEX = 0;
  int32_t gFrameBlockSize = 0;
  CaptureStatistics stats;
  double CaptureVideoTime = 0;
  double CaptureAudioTime = 0;
  int32_t gAudioPeakLevel = 0;
  int32_t gVideoFramesCaptured = 0;
  int32_t gAudioChannels = 2;
  double audioCoderDelaySeconds = 0;
};
FrameQueueFigures RunningFrameQueueFigures();

// The audio delay in whole frames of the running session's queue (AudioDelayFrames), 1 while none
// runs: the function the pipeline installs for GetAudioDelayFrames (transport/transport_links.h). It
// takes no gAVBufferLock (the stream description calls it under the net layer's lock): the delay is
// read through RunningCoderDelaySeconds (encoder_session.h).
int GetAudioDelayFramesFromCoder();

// A capture start: the capture statistics, the captured audio time and (when framesCaptured) the count
// of frames captured start again from zero.
void ResetCaptureFigures(bool framesCaptured);
// A restart was asked for: the captured video time reads 0 until it is done, so that the sync check
// does not count the time before it.
void ClearCaptureVideoTime();
// A frame a capture board handled outside the gate (encoding was disabled): counted all the same.
void CountCapturedFrame();

