#include "pipeline/video_thread.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/rate_limiter.h"
#include "core/shared_settings.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/captions.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_queue.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_threads.h"
#include "pipeline/preview_picture.h"
#include "pipeline/test_access.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace {

// What a test has the video thread call after each picture (test_access.h).
std::atomic<PictureHandledHook> gPictureHandledHook{nullptr};

}  // namespace

void SetPictureHandledHookForTest(PictureHandledHook hook) { gPictureHandledHook = hook; }

VideoPassFigures ComputeVideoPassFigures(int32_t index, int32_t maxBuffers, int32_t D, float bufferSeconds, float fps,
                                         int32_t targetKbps, int64_t networkBytes) {
  VideoPassFigures f;
  const float product = bufferSeconds * fps;
  f.L = static_cast<int32_t>(std::floor(product + 0.5f));
  f.maxDelay = std::max(std::max(f.L, D + 2), 4);
  const int32_t L2 = std::max(f.L, D + 4);
  f.VS = std::max(std::min(maxBuffers - 1, L2), f.maxDelay);
  f.span = f.VS - D;
  const double bytesTimesFps = static_cast<double>(static_cast<float>(networkBytes) * fps);
  const double kbpsBytes = static_cast<double>(targetKbps) * 128.0;
  double net = kbpsBytes > 0 ? std::floor(bytesTimesFps / kbpsBytes + 0.5) : 0;
  f.netFrames = net < 0 ? 0 : static_cast<int32_t>(std::min(net, 1e9));
  f.framesDelay = index + f.netFrames < D ? 0 : index + f.netFrames - D;
  f.bytesOfDelay = fps > 0 ? static_cast<int32_t>(static_cast<double>(index - D) * targetKbps * 128.0 / fps) : 0;
  f.drop = index >= f.VS - 1 || f.framesDelay >= f.maxDelay;
  return f;
}

HintResult ComputeQualityHint(const VideoPassFigures& f, int32_t index, int32_t indexAgain, int32_t D, bool monitorCpu,
                              int cpuUsage, bool previousDrop, bool hd) {
  HintResult r;
  int32_t hint;
  if (index > D + 3 * f.span / 4 + 1 || f.framesDelay >= std::max(f.maxDelay - 2, 1))
    hint = -1;
  else if (index <= D + std::max(f.span / 2 - 2, 0) && f.framesDelay < std::max(f.maxDelay - 4, 1))
    hint = 1;
  else
    hint = 0;
  if (monitorCpu && cpuUsage > 80 && hint > 0) hint = 0;
  r.recoveryLevel = 0;
  r.dropFlag = false;
  if (previousDrop) {
    if (indexAgain > D + 7 * f.span / 8) hint = -2;
    if (hd && hint < 0) {
      // A latency of six frames or less leaves no room to scale by: the level of a full queue.
      const int32_t q = f.VS > 6 ? indexAgain * 16 / (f.VS - 6) : 15;
      if (hint == -2 || q >= 15) {
        r.recoveryLevel = 15;
        r.dropFlag = true;
      } else {
        r.recoveryLevel = q;
      }
    }
  }
  r.hint = hint;
  return r;
}

uint32_t SlotTimestamp(double seconds, uint32_t last) {
  uint32_t ts = static_cast<uint32_t>(static_cast<int64_t>(std::ceil(1000.0 * seconds + 0.5)));
  if (ts == last) ++ts;
  return ts;
}

unsigned VideoEncodingThread(void* arg) {
  EncoderSession& session = *static_cast<EncoderSession*>(arg);
  VideoThreadState& self = session.videoThread;
  FrameQueue& q = session.queue;
  SetPipelineThreadPriority(kPriorityAboveNormal);
  LogPrintf("Video encoding thread started.");
  bool dropFlag = false;
  // The settings record this thread codes with: taken once per picture (no lock unless a newer one was
  // published) and held for the whole picture.
  ConfigReader settings;
  // A path far below the stream's rate drops every picture, for as long as it lasts: the drop line is
  // written at most once a second (the status line counts every dropped picture).
  CRateLimiter dropLog;
  PipelineThreadRecord& thread = session.threads.video;
  while (!thread.stop.load()) {
    if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
    const int type = session.codecSet.colourSpace.load() == 1 ? 51 : 50;
    int D = AudioDelayFrames(q);
    if (q.VBUFFER_INDEX.load() < D) {
      platform::WaitForEvent(q.gVideoFrameEvent.load(), platform::kInfinite);
      // The audio coder may have started (and set its delay) while the thread waited.
      D = AudioDelayFrames(q);
    }
    if (thread.stop.load()) break;
    const int32_t queued = q.VBUFFER_INDEX.load();
    if (queued < D || queued == 0) {
      // Fewer pictures than the audio delay: wait again without taking (or rotating) a slot.
      continue;
    }
    const uint32_t ts = SlotTimestamp(q.gVBufferVideoTime[0], self.gLastVideoTimestamp.load());
    self.gLastVideoTimestamp = ts;
    if (thread.stop.load()) break;

    if (gEncodingEnabled.load()) {
      // A frame boundary: neither the audio thread nor the slice encoders work now.
      ApplyRequestedEncoderReset(session);
      const EncoderConfig& config = settings.Get();
      // The slot's audio is coded beside its picture (or here, when no audio thread runs).
      HandOffSlotAudio(session, config);
      // Captions and ancillary data of the slot go out ahead of its picture.
      SendSlotSideData(session, config, ts);

      const int32_t index = q.VBUFFER_INDEX.load();
      const VideoPassFigures f =
          ComputeVideoPassFigures(index, q.MAX_VBUFFERS.load(), D, config.latencySeconds, VideoFPS.load(),
                                  config.targetKbps, Net_Layer_WaitingBytes());
      self.cBytes_of_Delay = f.bytesOfDelay;
      int result;
      if (f.drop) {
        result = EncodeAndSend(session, config, nullptr, 0, type, ts);
        if (dropLog.Allow("DROP FRAME/ENCODER", 0))
          LogPrintf("DROP FRAME/ENCODER VBUFFER_INDEX=%d VS=%d frames_delay=%d max_delay=%d", index, f.VS,
                    f.framesDelay, f.maxDelay);
        dropFlag = true;
      } else {
        self.gRecoveryLevel = 0;
        const HintResult h =
            ComputeQualityHint(f, index, q.VBUFFER_INDEX.load(), D, config.EncoderMonitorCPU != 0,
                               config.EncoderMonitorCPU ? GetCpuUsage() : 0, dropFlag, isHDTV.load() != 0);
        if (dropFlag) self.gRecoveryLevel = h.recoveryLevel;
        dropFlag = h.dropFlag;
        self.gQualityHint = h.hint;
        result = EncodeAndSend(session, config, q.gVBufferFrame[0], q.gFrameBlockSize.load(), type, ts);
      }
      {
        std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
        q.stats.framesHandled += 1;
      }
      platform::WaitForEvent(q.gAudioDoneEvent.load(), platform::kInfinite);
      // The picture is coded and its slot not yet rotated: the window's preview gets its copy now.
      HandOverPreviewPicture(session, config);
      if (PictureHandledHook hook = gPictureHandledHook.load()) hook(result);
    }
    RotateFrameSlots(q);
    if (D >= q.VBUFFER_INDEX.load()) platform::ResetEvent(q.gVideoFrameEvent.load());
  }
  thread.stop = 0;
  LogPrintf("Video encoding thread exit.");
  thread.id = 0;
  return 0;
}
