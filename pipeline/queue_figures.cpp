#include "pipeline/queue_figures.h"

#include <cmath>

#include <mutex>

#include "core/video_state.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_locks.h"

FrameQueueFigures RunningFrameQueueFigures() {
  FrameQueueFigures f;
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  const EncoderSession* session = RunningEncoderSessionIfAny();
  if (session == nullptr) return f;
  const FrameQueue& q = session->queue;
  f.MAX_VBUFFERS = q.MAX_VBUFFERS.load();
  f.VBUFFER_INDEX = q.VBUFFER_INDEX.load();
  f.gFrameBlockSize = q.gFrameBlockSize.load();
  f.stats = q.stats;
  f.CaptureVideoTime = q.CaptureVideoTime.load();
  f.CaptureAudioTime = q.CaptureAudioTime.load();
  f.gAudioPeakLevel = q.gAudioPeakLevel.load();
  f.gVideoFramesCaptured = q.gVideoFramesCaptured.load();
  f.gAudioChannels = q.gAudioChannels.load();
  f.audioCoderDelaySeconds = q.audioCoderDelaySeconds.load();
  return f;
}

// The running coder's delay as the audio set-up last measured it, for the stream description, which is
// built under the net layer's lock: it must not take gAVBufferLock there (a caption or audio payload is
// sent under gAVBufferLock and takes the net layer's lock after it), so the session's delay is read
// under the session owner's innermost lock instead (RunningCoderDelaySeconds).
int GetAudioDelayFramesFromCoder() {
  return static_cast<int>(std::ceil(static_cast<double>(VideoFPS.load()) * RunningCoderDelaySeconds() + 0.49));
}

void ResetCaptureFigures(bool framesCaptured) {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  EncoderSession* session = RunningEncoderSessionIfAny();
  if (session == nullptr) return;
  FrameQueue& q = session->queue;
  q.stats = CaptureStatistics{};
  q.CaptureAudioTime = 0;
  if (framesCaptured) q.gVideoFramesCaptured = 0;
}

void ClearCaptureVideoTime() {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  if (EncoderSession* session = RunningEncoderSessionIfAny()) session->queue.CaptureVideoTime = 0;
}

void CountCapturedFrame() {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  if (EncoderSession* session = RunningEncoderSessionIfAny()) session->queue.gVideoFramesCaptured.fetch_add(1);
}
