#include "pipeline/capture_entry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/capture_state.h"
#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_queue.h"
#include "pipeline/pipeline_status.h"
#include "transport/pipeline_state.h"

namespace {

void SetIfAny(platform::Event* e) {
  if (e != nullptr) platform::SetEvent(e);
}

}  // namespace

int VideoSampleCallback(double sampleTime, const CapturedSample* sample) {
  SetIfAny(gTimerEvent.load());
  if (!gEncodingEnabled.load() || sample == nullptr) return 0;
  const int32_t length = sample->GetActualDataLength();
  const uint8_t* data = sample->GetPointer();
  if (data == nullptr || length <= 0) return 0;
  // Before the gate: the description as capture last set it (the running session's, or the one the
  // next starts from).
  bool sampleTimes = false, clockTimes = false;
  WithCaptureDescription([&sampleTimes, &clockTimes](CaptureDescription& capture) {
    sampleTimes = capture.sampleTimes.load() != 0;
    clockTimes = capture.sampleTimeMode.load() >= 2;
  });
  if (isDV.load() && !sampleTimes && gUsbCaptureDevice.load() == 0) {
    const int64_t w = VideoResW.load();
    if (length < 2 * w * VideoResH.load() && length >= w * 960) VideoResH = 480;
    if (length < 2 * w * VideoResH.load() && length >= w * 480) VideoResH = 240;
  }
  const double time = clockTimes ? GetTimeMs() / 1000.0 : sampleTime;
  VideoCallback(data, length, time);
  return 0;
}

int AudioSampleCallback(double sampleTime, const CapturedSample* sample) {
  SetIfAny(gTimerEvent.load());
  if (!gEncodingEnabled.load() || sample == nullptr) return 0;
  const int32_t length = sample->GetActualDataLength();
  const uint8_t* data = sample->GetPointer();
  if (data == nullptr || length <= 0) return 0;
  return DataAudioCallBack(reinterpret_cast<const int16_t*>(data), length, sampleTime);
}

namespace {

// Whether the picture just received is queued at the encoder's rate: every one while the encoder codes
// the input's rate, else one each time the credit of VideoFPS / gInputFPS per picture makes a whole one.
bool DividerQueuesPicture(FrameQueue& q, float encoderFps, float inputFps) {
  if (!(encoderFps > 0.0f) || !(inputFps > 0.0f) || encoderFps >= inputFps) return true;
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  CaptureStatistics& stats = q.stats;
  // A credit within a millionth of a picture counts as whole: a third of 29.97 is not exact in floats.
  if (stats.dividerCredit >= 1.0 - 1e-6) {
    stats.dividerCredit -= 1.0;
    stats.dividerCredit += static_cast<double>(encoderFps) / static_cast<double>(inputFps);
    return true;
  }
  stats.dividerCredit += static_cast<double>(encoderFps) / static_cast<double>(inputFps);
  return false;
}

// One picture handed to the convertors and queued; runs between BeginVideoCallback and
// EndVideoCallback.
int QueueVideoFrame(EncoderSession& session, const uint8_t* frame, int32_t size, double time) {
  PipelineThreads& threads = session.threads;
  FrameQueue& q = session.queue;
  if (threads.video.id.load() == 0) return 0;
  double frames;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    CaptureStatistics& s = q.stats;
    if (s.framesReceived == 0) s.firstSampleTime = time;
    s.lastSampleTime = time;
    s.framesReceived += 1;
    frames = s.framesReceived;
    s.lastFrameMs = GetTimeMs();
    if (q.CaptureVideoTime.load() == 0) s.firstFrameMs = s.lastFrameMs;
  }
  const float fps = gInputFPS.load();
  if (fps != 0) q.CaptureVideoTime = session.capture.sampleTimes.load() ? time : frames / fps;
  // The encoder codes VideoFPS pictures a second (the input's rate after the frame-rate divider): the
  // queue, the latency it holds, the codec's per-picture budget and the audio's share of a slot are all
  // sized for that rate, so only that share of the input's pictures is queued, evenly spread. The
  // capture clock above still counts every picture received.
  if (!DividerQueuesPicture(q, VideoFPS.load(), fps)) return 0;

  int32_t index;
  uint8_t* picture;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    index = q.VBUFFER_INDEX.load();
    if (index >= q.MAX_VBUFFERS.load()) {
      q.stats.framesHandled += 1;
      q.stats.framesDropped += 1;
      picture = nullptr;
    } else {
      picture = q.gVBufferFrame[index];
      q.gVBufferVideoTime[index] = time;
    }
  }
  if (picture == nullptr) {
    LogPrintf("Video CALL BACK Frame dropped: AV buffer overflow!(%d,%d)", index, q.MAX_VBUFFERS.load());
    SetIfAny(q.gVideoFrameEvent.load());
    return 0;
  }
  if (session.capture.boardConverts.load()) return -1;
  if (threads.convertors[0].id.load() == 0) {
    LogPrintf(" VideoCallback error. Called before encoding is initialized. Ignored!\n");
    return 0;
  }
  CaptureConversion& conversion = session.conversion;
  conversion.job.time = time;
  conversion.job.destination = picture;
  conversion.job.source = frame;
  conversion.job.sourceBytes = size;
  conversion.failed = 0;
  const int convertors = std::max(1, CurrentEncoderConfig()->slices);
  for (int i = 0; i < convertors; ++i) {
    platform::ResetEvent(threads.convertDone[i].load());
    platform::SetEvent(threads.convertStart[i].load());
  }
  for (int i = 0; i < convertors; ++i) platform::WaitForEvent(threads.convertDone[i].load(), platform::kInfinite);
  conversion.job.destination = nullptr;
  conversion.job.source = nullptr;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    q.stats.framesConverted += 1;
    ++q.gVideoFramesCaptured;
    if (conversion.failed.load()) {
      // The sample did not fit its conversion (logged by the convertor): the slot stays free.
      q.stats.framesHandled += 1;
      q.stats.conversionDrops += 1;
    } else {
      q.VBUFFER_INDEX.fetch_add(1);
    }
  }
  SetIfAny(q.gVideoFrameEvent.load());
  return 0;
}

}  // namespace

int VideoCallback(const uint8_t* frame, int32_t size, double time) {
  if (frame == nullptr || !BeginVideoCallback()) return 0;
  // The session whose threads run: a callback let in runs before the queue's close, which comes before
  // the session ends.
  const int result = QueueVideoFrame(RunningEncoderSession(), frame, size, time);
  EndVideoCallback();
  return result;
}

int VideoCallbackEx(double time, const uint8_t* frame, int32_t size) { return VideoCallback(frame, size, time); }

namespace {

int StoreAudio(EncoderSession& session, const int16_t* samples, int32_t byteCount, double time) {
  FrameQueue& q = session.queue;
  if (session.threads.video.id.load() == 0 || byteCount <= 0) return 0;
  const int32_t channels = q.gAudioChannels.load();
  const int32_t frameBytes = 2 * std::max(2, channels);
  const int delay = AudioDelayFrames(q);
  const int32_t rate = std::max(1, CurrentEncoderConfig()->AudioSamplingRate);
  const int32_t maxSlots = q.MAX_VBUFFERS.load();
  if (q.VBUFFER_INDEX.load() >= maxSlots && q.VBUFFER_INDEX.load() - delay >= maxSlots) {
    double total;
    {
      std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
      q.stats.pcmSampleFrames += byteCount / frameBytes;
      total = q.stats.pcmSampleFrames;
    }
    q.CaptureAudioTime = session.capture.sampleTimes.load() ? time : total / rate;
    LogPrintf("DataAudioCallBack overflow!");
    return 0;
  }
  if (byteCount > 4) q.gAudioPeakLevel = AudioPeakLevel(samples, byteCount / 2);

  int32_t stored;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    const int slot = std::max(1, std::min(q.VBUFFER_INDEX.load(), maxSlots) - 1 - delay);
    if (q.gVBufferAudio[slot] == nullptr) return 0;
    if (q.gVBufferAudioBytes[slot] == 0 || q.gVBufferAudioTime[slot] == 0) q.gVBufferAudioTime[slot] = time;
    const bool mono = channels < 2;
    // Bytes the slot receives from byteCount bytes of input.
    const int32_t room = kSlotPcmBytes - q.gVBufferAudioBytes[slot];
    const int32_t needed = mono ? byteCount / 2 : byteCount;
    if (needed > room) {
      byteCount = (mono ? room * 2 : room) / frameBytes * frameBytes;
      LogPrintf("Audio buffer overflow size=%d", byteCount);
    }
    q.stats.pcmSampleFrames += byteCount / frameBytes;
    q.CaptureAudioTime = q.stats.pcmSampleFrames / rate;
    uint8_t* dst = q.gVBufferAudio[slot] + q.gVBufferAudioBytes[slot];
    if (mono) {
      auto* out = reinterpret_cast<int16_t*>(dst);
      const int32_t pairs = byteCount / 4;
      for (int32_t i = 0; i < pairs; ++i)
        out[i] = static_cast<int16_t>((static_cast<int32_t>(samples[2 * i]) + samples[2 * i + 1]) >> 1);
      q.gVBufferAudioBytes[slot] += pairs * 2;
    } else {
      std::memcpy(dst, samples, static_cast<size_t>(byteCount));
      q.gVBufferAudioBytes[slot] += byteCount;
    }
    q.stats.pcmBytes += byteCount;
    stored = byteCount;
  }
  return stored;
}

}  // namespace

// Let in as a video callback is (BeginVideoCallback): the queue's close waits for it before the
// session it writes into can end.
int DataAudioCallBack(const int16_t* samples, int32_t byteCount, double time) {
  if (samples == nullptr || !BeginVideoCallback()) return 0;
  const int stored = StoreAudio(RunningEncoderSession(), samples, byteCount, time);
  EndVideoCallback();
  return stored;
}

int DataAudioCallBackEx(double time, const int16_t* samples, int32_t byteCount) {
  return DataAudioCallBack(samples, byteCount, time);
}
