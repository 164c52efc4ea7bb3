#include "pipeline/frame_queue.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/capture_state.h"
#include "core/video_geometry.h"
#include "transport/pipeline_state.h"

uint8_t* gVBufferFrame[kSlotCapacity];
uint8_t* gVBufferRaw[kSlotCapacity];
uint8_t* gVBufferAudio[kSlotCapacity];
int32_t gVBufferAudioBytes[kSlotCapacity];
uint32_t* gVBufferVanc[kSlotCapacity];
int32_t gVBufferVancCount[kSlotCapacity];
double gVBufferVideoTime[kSlotCapacity];
double gVBufferAudioTime[kSlotCapacity];

std::atomic<int32_t> MAX_VBUFFERS{6};
std::atomic<int32_t> VBUFFER_INDEX{0};
std::atomic<int32_t> gFrameBlockSize{0};

std::atomic<platform::Event*> gVideoFrameEvent{nullptr};
std::atomic<platform::Event*> gAudioStartEvent{nullptr};
std::atomic<platform::Event*> gAudioDoneEvent{nullptr};

CaptureStatistics gCaptureStats;
std::atomic<double> CaptureVideoTime{0};
std::atomic<double> CaptureAudioTime{0};
std::atomic<int32_t> gAudioPeakLevel{0};
std::atomic<int32_t> gAudioChannels{2};
std::atomic<double> gAudioCoderDelaySeconds{0};

namespace {

// The capture callbacks running now (between BeginVideoCallback and EndVideoCallback), counted so
// that the queue's closing waits for them; and how many of them run on this thread. Outside the
// encoder session, for the whole program: it is what keeps a callback from reaching a session that
// ends.
struct CallbacksInFlight {
  std::mutex lock;
  std::condition_variable idle;
  int count = 0;  // under lock
};
CallbacksInFlight gCallbacks;
thread_local int tVideoCallbacksHere = 0;

}  // namespace

void WaitForVideoCallbacks() {
  std::unique_lock<std::mutex> lock(gCallbacks.lock);
  const int own = tVideoCallbacksHere;
  gCallbacks.idle.wait(lock, [own] { return gCallbacks.count <= own; });
}

bool BeginVideoCallback() {
  {
    std::lock_guard<std::mutex> lock(gCallbacks.lock);
    ++gCallbacks.count;
  }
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
  std::lock_guard<std::mutex> lock(gCallbacks.lock);
  --gCallbacks.count;
  gCallbacks.idle.notify_all();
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

int GetAudioDelayFramesFromCoder() {
  return static_cast<int>(std::ceil(static_cast<double>(VideoFPS.load()) * gAudioCoderDelaySeconds.load() + 0.49));
}

void RotateFrameSlots() {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  const int32_t index = VBUFFER_INDEX.load();
  if (index <= 0) {
    VBUFFER_INDEX = 0;
    return;
  }
  const int n = MAX_VBUFFERS.load();
  uint8_t* frame = gVBufferFrame[0];
  uint8_t* raw = gVBufferRaw[0];
  uint8_t* audio = gVBufferAudio[0];
  uint32_t* vanc = gVBufferVanc[0];
  for (int i = 1; i < n; ++i) {
    gVBufferFrame[i - 1] = gVBufferFrame[i];
    gVBufferRaw[i - 1] = gVBufferRaw[i];
    gVBufferAudio[i - 1] = gVBufferAudio[i];
    gVBufferAudioBytes[i - 1] = gVBufferAudioBytes[i];
    gVBufferVanc[i - 1] = gVBufferVanc[i];
    gVBufferVancCount[i - 1] = gVBufferVancCount[i];
    gVBufferVideoTime[i - 1] = gVBufferVideoTime[i];
    gVBufferAudioTime[i - 1] = gVBufferAudioTime[i];
  }
  gVBufferFrame[n - 1] = frame;
  gVBufferRaw[n - 1] = raw;
  gVBufferAudio[n - 1] = audio;
  gVBufferVanc[n - 1] = vanc;
  gVBufferAudioBytes[n - 1] = gVBufferVancCount[n - 1] = 0;
  gVBufferVideoTime[n - 1] = gVBufferAudioTime[n - 1] = 0;
  VBUFFER_INDEX = index - 1;
}
