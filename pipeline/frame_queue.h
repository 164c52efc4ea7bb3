// The frame queue: the slots between capture and the video encoding thread, one record of the running
// encoder session (pipeline/encoder_session.h). Parallel arrays of 300 entries, of which MAX_VBUFFERS
// are in use; entry 0 is the oldest frame. VBUFFER_INDEX counts the filled slots: slot VBUFFER_INDEX is
// the next to be filled.
//
// Who writes and reads: the capture callbacks (capture threads, let in by BeginVideoCallback) fill slot
// VBUFFER_INDEX of the running session's queue and count it; the session's video thread codes slot 0,
// hands its audio to the session's audio thread and rotates the queue (RotateFrameSlots); the capture
// start allocates the slots (InitVideoEncodingBuffers) and the restart, the shut-down, the latency
// search and a slice-count change free them (CloseVideoEncodingBuffers), while no callback is between
// BeginVideoCallback and EndVideoCallback and the session's threads are stopped. The
// displays, the front panel and the remote control, which run outside the session, read a copy of its
// figures (pipeline/queue_figures.h).
//
// Lock: gAVBufferLock (pipeline/pipeline_locks.h), held only for short copies, counter updates and
// the rotation. The capture statistics are GUARDED_BY it. The slot arrays are not annotated: besides
// the filling and the rotation under the lock, slot 0 belongs to the video thread between two
// rotations, which reads it without the lock, and set-up and tear-down run with the queue idle.
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/pipeline_locks.h"
#include "platform/sync.h"

inline constexpr int kSlotCapacity = 300;
inline constexpr int32_t kSlotPcmBytes = 768000;
inline constexpr int32_t kSlotVancWords = 4096;
inline constexpr int kMaxSlices = 8;

// A pipeline thread: its handle, a non-zero id while it runs (the thread writes 0 when it leaves) and
// its stop flag.
struct PipelineThreadRecord {
  platform::Thread* handle = nullptr;
  std::atomic<uint32_t> id{0};
  std::atomic<int32_t> stop{0};
};
// The queue's threads, one record of the encoder session (pipeline/encoder_session.h):
// InitVideoEncodingBuffers starts them, CloseVideoEncodingBuffers stops them (both on the restart's
// thread); the video thread, the audio thread and one convertor per slice with their start and done
// events. Each thread is started with the session and clears its own id when it leaves.
struct PipelineThreads {
  PipelineThreadRecord video;
  PipelineThreadRecord audio;
  PipelineThreadRecord convertors[kMaxSlices];
  std::atomic<platform::Event*> convertStart[kMaxSlices] = {};
  std::atomic<platform::Event*> convertDone[kMaxSlices] = {};
};

// The gate of the capture callbacks. A capture callback works on the running session's queue between
// these two calls (VideoCallback and DataAudioCallBack do both, so does a capture board's thread that
// writes into the slots): the session cannot end while one is between them. CloseVideoEncodingBuffers
// clears gEncodingEnabled and then waits until no callback is between them before it stops the
// convertors, closes their events and frees the slots: a callback that passed its checks before the
// close finishes with the convertors and slot it started with. BeginVideoCallback is false (and
// nothing is counted) once encoding is disabled.
// The gate itself (the count of callbacks let in, and each thread's own) lives for the whole program,
// outside any session: it is what a callback passes before it may reach a session at all, and what the
// end of a session waits on, so it cannot belong to the session it guards.
bool BeginVideoCallback();
void EndVideoCallback();

// Capture statistics since the last start.
struct CaptureStatistics {
  double framesReceived = 0;
  double firstSampleTime = 0;
  double lastSampleTime = 0;
  uint32_t firstFrameMs = 0;
  uint32_t lastFrameMs = 0;
  double framesConverted = 0;
  double framesHandled = 0;       // every picture the video thread passed on, coded or dropped
  int32_t framesDropped = 0;      // pictures the capture entry could not queue
  int32_t conversionDrops = 0;    // pictures whose sample did not fit the conversion
  // Under a frame-rate divider: the share of a picture owed to the queue (VideoFPS / gInputFPS per
  // picture received; a picture is queued once a whole one is owed).
  double dividerCredit = 1.0;
  double pcmSampleFrames = 0;
  double pcmBytes = 0;
};

// The queue of one encoder session. It starts empty, with no slot allocated; InitVideoEncodingBuffers
// allocates the slots, CloseVideoEncodingBuffers frees them; the session's end closes the events left.
struct FrameQueue {
  FrameQueue() = default;
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;
  ~FrameQueue();

  // The slot arrays. With slices (and no board conversion) a slot's picture is a table of
  // 2 x slices pointers (the slice count the slots were laid out for, SlotBlocks::slices): first the
  // 16-byte-aligned picture of each slice, then its raw allocation.
  uint8_t* gVBufferFrame[kSlotCapacity] = {};
  uint8_t* gVBufferRaw[kSlotCapacity] = {};
  uint8_t* gVBufferAudio[kSlotCapacity] = {};
  int32_t gVBufferAudioBytes[kSlotCapacity] = {};
  uint32_t* gVBufferVanc[kSlotCapacity] = {};
  int32_t gVBufferVancCount[kSlotCapacity] = {};
  double gVBufferVideoTime[kSlotCapacity] = {};
  double gVBufferAudioTime[kSlotCapacity] = {};

  std::atomic<int32_t> MAX_VBUFFERS{6};
  std::atomic<int32_t> VBUFFER_INDEX{0};
  std::atomic<int32_t> gFrameBlockSize{0};

  // Events, all auto-reset: a frame was queued or dropped; the video thread took a slot (wakes the
  // audio thread); the slot's audio is coded. Null while the queue is closed.
  std::atomic<platform::Event*> gVideoFrameEvent{nullptr};
  std::atomic<platform::Event*> gAudioStartEvent{nullptr};
  std::atomic<platform::Event*> gAudioDoneEvent{nullptr};

  CaptureStatistics stats GUARDED_BY(gAVBufferLock);
  // Seconds of video and of audio captured since the start (sample times, or counts over the rate).
  std::atomic<double> CaptureVideoTime{0};
  std::atomic<double> CaptureAudioTime{0};
  // 0..255, the captured audio's peak level (AudioPeakLevel of the last block).
  std::atomic<int32_t> gAudioPeakLevel{0};
  // Frames handed to the queue since the capture start: counted by the capture entry for converted
  // frames and by a capture board's thread for the frames it writes into the slots itself.
  std::atomic<int32_t> gVideoFramesCaptured{0};
  // The session's audio coder's figures the queue reads (the coder's set-up and its first send set
  // them): its channel count (1 for the mono coders) and its delay in seconds (which the stream
  // description reads through RunningCoderDelaySeconds, encoder_session.h).
  std::atomic<int32_t> gAudioChannels{2};
  std::atomic<double> audioCoderDelaySeconds{0};
};

// Slots in use for a latency and frame rate: bufferSeconds x fps - 1 (single precision, truncated),
// at least 6, at most trunc(8 x fps), at most 300.
int32_t ComputeMaxVBuffers(float bufferSeconds, float fps);
// Level 0..255 of a block of 16-bit samples from its largest absolute value.
int32_t AudioPeakLevel(const int16_t* samples, int32_t count);
// The queue's audio delay in whole frames: the smallest integer not below VideoFPS x the coder's delay
// + 0.49 (1 while the delay is 0).
int AudioDelayFrames(const FrameQueue& queue);
// Moves every slot down by one (slot 0's buffers go to the end, emptied); under gAVBufferLock.
void RotateFrameSlots(FrameQueue& queue);
// Called with gEncodingEnabled cleared (under gAVBufferLock): waits until no capture callback but the
// caller's own is between BeginVideoCallback and EndVideoCallback.
void WaitForVideoCallbacks();
