#include "pipeline/frame_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include "core/capture_state.h"
#include "core/video_geometry.h"
#include "transport/pipeline_state.h"

FrameQueue::~FrameQueue() {
  for (std::atomic<platform::Event*>* slot : {&gVideoFrameEvent, &gAudioStartEvent, &gAudioDoneEvent})
    if (platform::Event* e = slot->exchange(nullptr)) platform::CloseEvent(e);
}

namespace {

// The gate: the capture callbacks running now (between BeginVideoCallback and EndVideoCallback),
// counted so that the queue's closing waits for them, and how many of them run on this thread (a close
// from within a callback waits only for the others). Outside the encoder session, for the whole
// program: it is what keeps a callback from reaching a session that ends, so it must be there before
// any session and stay after each one. A callback whose own thread closes the queue (and may end the
// session and begin the next) is still counted when it leaves: its count outlives the session it came
// in under, so it cannot be a field of that session.
std::atomic<int> gCallbacksInFlight{0};
thread_local int tVideoCallbacksHere = 0;

}  // namespace

void WaitForVideoCallbacks() {
  const int own = tVideoCallbacksHere;
  for (int now = gCallbacksInFlight.load(); now > own; now = gCallbacksInFlight.load()) gCallbacksInFlight.wait(now);
}

bool BeginVideoCallback() {
  gCallbacksInFlight.fetch_add(1);
  ++tVideoCallbacksHere;
  bool enabled;
  {
    // The close clears the flag under this lock before it waits: a callback counted after that wait
    // began sees the flag cleared.
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    enabled = gEncodingEnabled.load() != 0;
  }
  if (!enabled) EndVideoCallback();
  return enabled;
}

void EndVideoCallback() {
  --tVideoCallbacksHere;
  gCallbacksInFlight.fetch_sub(1);
  gCallbacksInFlight.notify_all();
}

int32_t ComputeMaxVBuffers(float bufferSeconds, float fps) {
  const float product = bufferSeconds * fps;
  int32_t n = static_cast<int32_t>(product) - 1;
  n = std::max(n, 6);
  n = std::min(n, static_cast<int32_t>(8.0f * fps));
  return std::min(n, kSlotCapacity);
}

int32_t AudioPeakLevel(const int16_t* samples, int32_t count) {
  int32_t peak = 0;
  for (int32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(samples[i])));
  if (peak == 0) return 0;
  const int32_t db = static_cast<int32_t>(20.0 * std::log10(peak / 32767.0));
  return std::clamp(db * 18 + 396, 0, 255);
}

int AudioDelayFrames(const FrameQueue& queue) {
  return static_cast<int>(std::ceil(static_cast<double>(VideoFPS.load()) * queue.audioCoderDelaySeconds.load() + 0.49));
}

void RotateFrameSlots(FrameQueue& q) {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  const int32_t index = q.VBUFFER_INDEX.load();
  if (index <= 0) {
    q.VBUFFER_INDEX = 0;
    return;
  }
  const int n = q.MAX_VBUFFERS.load();
  uint8_t* frame = q.gVBufferFrame[0];
  uint8_t* raw = q.gVBufferRaw[0];
  uint8_t* audio = q.gVBufferAudio[0];
  uint32_t* vanc = q.gVBufferVanc[0];
  for (int i = 1; i < n; ++i) {
    q.gVBufferFrame[i - 1] = q.gVBufferFrame[i];
    q.gVBufferRaw[i - 1] = q.gVBufferRaw[i];
    q.gVBufferAudio[i - 1] = q.gVBufferAudio[i];
    q.gVBufferAudioBytes[i - 1] = q.gVBufferAudioBytes[i];
    q.gVBufferVanc[i - 1] = q.gVBufferVanc[i];
    q.gVBufferVancCount[i - 1] = q.gVBufferVancCount[i];
    q.gVBufferVideoTime[i - 1] = q.gVBufferVideoTime[i];
    q.gVBufferAudioTime[i - 1] = q.gVBufferAudioTime[i];
  }
  q.gVBufferFrame[n - 1] = frame;
  q.gVBufferRaw[n - 1] = raw;
  q.gVBufferAudio[n - 1] = audio;
  q.gVBufferVanc[n - 1] = vanc;
  q.gVBufferAudioBytes[n - 1] = q.gVBufferVancCount[n - 1] = 0;
  q.gVBufferVideoTime[n - 1] = q.gVBufferAudioTime[n - 1] = 0;
  q.VBUFFER_INDEX = index - 1;
}
