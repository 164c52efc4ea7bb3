// The AJA capture thread: runs the board's AutoCirculate ring on input 1 and hands every frame to the
// frame slots, checks the frame stamps, resynchronises a ring that falls behind and converts the audio.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "capture/aja_board.h"
#include "capture/aja_capture.h"
#include "capture/test_access.h"
#include "codec/common/codec_kernels.h"
#include "core/clock.h"
#include "core/log.h"
#include "picture/picture_scaling.h"
#include "pipeline/capture_entry.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/queue_figures.h"
#include "pipeline/restart.h"
#include "transport/pipeline_state.h"

namespace aja = platform::aja;

namespace {

constexpr int kChannel = 1;
constexpr int kSdWidth = 720;
constexpr int kSdPitch = 2 * kSdWidth;

// A buffer used from its first 16-byte-aligned address.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t bytes) : raw(bytes + 16) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw.data()) + 15) & ~uintptr_t{15}); }
  std::vector<uint8_t> raw;
};

// The down-conversion planes: the HD working picture and the SD plane sets A and B (planar 4:2:2).
struct Planes {
  std::vector<uint8_t> y, u, v;
  void Allocate() {
    if (!y.empty()) return;
    y.assign(1920 * 1080, 16);
    u.assign(960 * 1080, 128);
    v.assign(960 * 1080, 128);
  }
};
Planes gHd, gSetA, gSetB;
int gPhase720 = 0;
uint32_t gLastTimeErrorMs = 0;
bool gTimeErrorSeen = false;

bool EncodingEnabled() { return gEncodingEnabled.load() != 0; }

// Down-converts the transferred HD frame into the slot picture (none while the queue is full: the
// frame still counts in the pairs of 720-line frames and is the next pair's earlier frame); false when
// the frame is not to be queued (the first of each pair of 720-line frames).
bool DownConvert(const uint8_t* src, uint8_t* slot) {
  const float fps = static_cast<float>(AJA_fps.load());
  const int lines = fps == 25.0f || fps == 50.0f ? 576 : 480;
  const int w = gAjaCaptureWidth.load(), h = gAjaCaptureHeight.load();
  for (Planes* p : {&gHd, &gSetA, &gSetB}) p->Allocate();
  gCodecKernels.UYVYToPlanar422(src, gHd.y.data(), gHd.u.data(), gHd.v.data(), w, h, w, h, 2 * w);
  HalveFramePlanes(gSetA.y.data(), gSetA.u.data(), gSetA.v.data(), gHd.y.data(), gHd.u.data(), gHd.v.data(), kSdWidth,
                   lines, w, h, 1);
  const Planes* pack = &gSetA;
  const bool from720 = downconvert_active.load() == 720;
  if (from720) {
    // One interlaced SD picture from two progressive frames: even lines from the previous, odd from this.
    for (int l = 0; l < lines; ++l) {
      const Planes& from = (l & 1) ? gSetA : gSetB;
      std::memcpy(gHd.y.data() + l * kSdWidth, from.y.data() + l * kSdWidth, kSdWidth);
      std::memcpy(gHd.u.data() + l * (kSdWidth / 2), from.u.data() + l * (kSdWidth / 2), kSdWidth / 2);
      std::memcpy(gHd.v.data() + l * (kSdWidth / 2), from.v.data() + l * (kSdWidth / 2), kSdWidth / 2);
    }
    std::swap(gSetA, gSetB);
    pack = &gHd;
  }
  if (slot == nullptr) {
    // No picture to write.
  } else if (lines == 480) {
    gCodecKernels.YUV422ToUYVY(pack->y.data(), pack->u.data(), pack->v.data(), slot + 3 * kSdPitch, kSdWidth, lines,
                               kSdWidth, lines, kSdPitch);
    for (int l = 0; l < 3; ++l) std::memcpy(slot + l * kSdPitch, slot + 3 * kSdPitch, kSdPitch);
    for (int l = 483; l < 486; ++l) std::memcpy(slot + l * kSdPitch, slot + 482 * kSdPitch, kSdPitch);
  } else {
    gCodecKernels.YUV422ToUYVY(pack->y.data(), pack->u.data(), pack->v.data(), slot, kSdWidth, lines, kSdWidth, lines,
                               kSdPitch);
  }
  if (!from720) return true;
  gPhase720 ^= 1;
  return gPhase720 != 1;
}

void SetVideoFrameEvent(FrameQueue& queue) {
  if (platform::Event* e = queue.gVideoFrameEvent.load()) platform::SetEvent(e);
}

// Timing state of the loop.
struct Timing {
  int64_t frameCounter = 0;
  int64_t warmUp = 0;
  uint32_t previousStamp = 0;
  double total = 0;
  int64_t count = 0;
  int64_t handled = 0;
  void Reset() {
    warmUp = 0;
    previousStamp = 0;
    total = 0;
    count = 0;
  }
};

void CheckInterval(Timing& tm, int64_t stamp, int bufferLevel) {
  const uint32_t now32 = static_cast<uint32_t>(stamp);
  if (tm.warmUp < 3) {
    tm.previousStamp = now32;
    return;
  }
  const int64_t dif = std::llabs(static_cast<int64_t>(now32) - static_cast<int64_t>(tm.previousStamp));
  tm.previousStamp = now32;
  const double fps = AJA_fps.load();
  const int64_t period = static_cast<int64_t>(10000000 / fps);
  const int64_t lo = static_cast<int64_t>(period * 0.7), hi = static_cast<int64_t>(period * 1.5);
  tm.total += dif / 10000000.0;
  tm.count++;
  const bool bad = dif < lo || dif > hi;
  const double err = tm.total - tm.count / fps;
  if (err > 0.01 || err < -0.01) {
    const uint32_t ms = GetTimeMs();
    if (!gTimeErrorSeen || ms - gLastTimeErrorMs > 60000)
      LogPrintf("TIME: ns/frame=%d (%d), total=%2.2f(%2.2f) (ERR=%2.2f)", static_cast<int>(dif), static_cast<int>(period),
                tm.total, tm.count / fps, err);
    gTimeErrorSeen = true;
    gLastTimeErrorMs = ms;
  }
  if (bad) {
    LogPrintfRaw("%c Frame(%4d) TIMESTAMP32=%8x, DIF=%8d min=%8d max=%8d BL=%d\r\n", 'R',
                 static_cast<int>(static_cast<uint32_t>(tm.frameCounter)), now32, static_cast<int>(dif),
                 static_cast<int>(lo), static_cast<int>(hi), bufferLevel);
    gVideoCaptureDrops.fetch_add(1);
  }
}

void TransferFailed() {
  LogPrintf("TransferWithAutoCirculate failed, retrying #2");
  AjaPostMainWindowCommand(kAjaCommandRestart);
}

// Takes the highest real-time priority the process may have ("time critical").
void RaisePriority() {
  if (!platform::SetCurrentThreadRealtimeHighest())
    LogPrintf("AJA capture thread: no real-time priority, running at normal priority");
}

// The video processor and pass-through registers as they were before capture, written back at its end.
struct SavedRegisters {
  bool saved = false;
  uint32_t reg9 = 0, reg10 = 0, reg11 = 0, passBit = 0;
};

// The thread's buffers and the board's transfer description, shared by the loop's steps.
struct CaptureRing {
  aja::AjaCard* b;
  int writeSize;
  AlignedBuffer& ownVideo;
  AlignedBuffer& ownAudio;
  aja::AutoCirculateStatus st;
  aja::AutoCirculateTransfer tr;
  Timing tm;
};

// Sets the board up for capture on input 1 and starts its AutoCirculate ring of frames 0 to 7, with the
// audio channel count the board and settings allow; with the output processed, the video processor and
// pass-through registers are saved and switched over. A ring that cannot be disabled first ends the run.
void StartCapture(CaptureRing& r, SavedRegisters& saved) {
  aja::AjaCard* b = r.b;
  aja::AutoCirculateTransfer& tr = r.tr;
  LogPrintf("GetAutoCirculate");
  b->GetAutoCirculate(kChannel, &r.st);
  if (r.st.state != aja::kAutoCirculateDisabled) {
    b->StopAutoCirculate(kChannel);
    b->GetAutoCirculate(kChannel, &r.st);
  }
  if (r.st.state != aja::kAutoCirculateDisabled) {
    LogPrintf("ERROR: NTV2_AUTOCIRCULATE_DISABLED");
    gAjaRunFlag = 0;
    return;
  }
  b->SetFrameRate(gAjaFrameRateCode.load());
  LogPrintf("AJA Audio samples per frame=%d\n", b->GetAudioSamplesPerFrame(gAjaFrameRateCode.load(), 48000, 0));
  _minFrame = 0;
  _maxFrame = 7;
  LogPrintf("AJA FrameBuffers=%d, _minFrame=%d,_maxFrame=%d,", b->GetNumFrameBuffers(), _minFrame.load(),
            _maxFrame.load());
  b->SetRegisterWriteMode(b->IsProgressiveStandard() ? 0 : 1);
  tr = aja::AutoCirculateTransfer{};
  tr.channel = kChannel;
  tr.videoBuffer = r.ownVideo.data();
  tr.videoBufferSize = static_cast<uint32_t>(r.writeSize);
  tr.audioBuffer = r.ownAudio.data();
  tr.audioBufferSize = kAjaAudioTransferBytes;
  tr.audioNumChannels =
      gAjaBoardKind.load() == 2 || (RunningFrameQueueFigures().gAudioChannels < 8 && !gFullDuplex.load()) ? 6 : 8;
  tr.frameBufferFormat = gAjaFrameBufferFormat.load();
  LogPrintf("AJA audioNumChannels=%d", tr.audioNumChannels);
  LogPrintf("AJA StartAutoCirculate , frame size=%d \n", r.writeSize);
  b->ReadRegister(aja::kRegVideoProcessor1, &saved.reg9);
  b->ReadRegister(aja::kRegVideoProcessor2, &saved.reg10);
  b->ReadRegister(aja::kRegVideoProcessorMix, &saved.reg11);
  b->ReadRegister(aja::kRegCh1Control, &saved.passBit, 1u << 3, 3);
  saved.saved = true;
  b->SetAudioChannelMode(tr.audioNumChannels);
  b->StopOutputAutoCirculate(kChannel);
  if (AJA_VideoOutProcess.load()) {
    b->WriteRegister(aja::kRegVideoProcessor1, 5);
    b->WriteRegister(aja::kRegVideoProcessor2, 34);
    b->WriteRegister(aja::kRegVideoProcessorMix, 0x10000);
    b->WriteRegister(aja::kRegCh1Control, 1, 1u << 3, 3);
    b->WriteRegister(aja::kRegGlobalControl, 0, 1u << 27, 27);
  }
  b->SetMode(kChannel, true);
  b->EnableInputInterrupt();
  b->SubscribeInputVerticalEvent();
  b->InitAutoCirculate(kChannel, _minFrame.load(), _maxFrame.load(), true);
  b->WaitForInputFieldID0();
  b->StartAutoCirculate(kChannel);
  AJA_ResetAudioState();
  gPhase720 = 0;
}

// A ring more than 8 frames behind is counted as a drop and started again (restarted once frames were
// handled, else re-initialised and drained by one transfer); the timing checks start over.
void ResynchroniseRing(CaptureRing& r, aja::AutoCirculateTransferStatus* ts) {
  aja::AjaCard* b = r.b;
  gVideoCaptureDrops.fetch_add(1);
  r.tr.videoBuffer = r.ownVideo.data();
  r.tr.videoBufferSize = static_cast<uint32_t>(r.writeSize);
  if (r.tm.handled > 0) {
    b->StopAutoCirculate(kChannel);
    b->InitAutoCirculate(kChannel, _minFrame.load(), _maxFrame.load(), true);
    b->WaitForInputFieldID0();
    b->StartAutoCirculate(kChannel);
  } else {
    b->InitAutoCirculate(kChannel, _minFrame.load(), _maxFrame.load(), true);
    b->TransferWithAutoCirculate(&r.tr, ts);
  }
  r.tm.Reset();
}

// Transfers the frame into the next free frame slot of `queue` (or, when down-converting or with no
// slot, into the thread's own buffer, then down-converted into the slot) and queues it with its capture
// time t. No queue: the frame is only transferred (and counted). false when the transfer failed: the
// encoder is restarted and the thread ends.
bool TransferAndQueue(CaptureRing& r, FrameQueue* queue, double t, aja::AutoCirculateTransferStatus* ts) {
  aja::AutoCirculateTransfer& tr = r.tr;
  tr.videoBuffer = r.ownVideo.data();
  tr.videoBufferSize = static_cast<uint32_t>(r.writeSize);
  const bool slots = queue != nullptr && queue->MAX_VBUFFERS.load() > 0 && queue->gVBufferFrame[0] != nullptr;
  uint8_t* slot = nullptr;
  if (slots) {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    const int index = queue->VBUFFER_INDEX.load();
    if (index < queue->MAX_VBUFFERS.load()) slot = queue->gVBufferFrame[index];
  }
  if (slot != nullptr && downconvert_active.load() == 0) {
    // The board writes straight into the slot, never more than the slot holds.
    tr.videoBuffer = slot;
    tr.videoBufferSize = static_cast<uint32_t>(std::min(r.writeSize, queue->gFrameBlockSize.load()));
  }
  if (!r.b->TransferWithAutoCirculate(&tr, ts) || ts->transferFrame < 0) {
    // The slot would hold a stale picture: nothing is queued and the encoder is restarted.
    TransferFailed();
    return false;
  }
  if (queue == nullptr) {
    CountCapturedFrame();
    return true;
  }
  if (EncodingEnabled()) {
    bool announce = true;
    // Every frame passes the down-conversion, also while the queue is full: a 720-line input's
    // pairs stay in step (only every second frame is announced, so the capture time keeps the SD
    // rate) and each woven picture is made of two frames in a row.
    if (downconvert_active.load() != 0) announce = DownConvert(r.ownVideo.data(), slot) && slot != nullptr;
    if (announce) {
      std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
      const int index = queue->VBUFFER_INDEX.load();
      if (index < queue->MAX_VBUFFERS.load()) {
        queue->gVBufferVideoTime[index] = t;
        queue->VBUFFER_INDEX.fetch_add(1);
      }
    }
  }
  SetVideoFrameEvent(*queue);
  queue->gVideoFramesCaptured.fetch_add(1);
  return true;
}

// Let in as a capture callback is (BeginVideoCallback): the running session's slots stay while the
// board writes into one. While encoding is disabled the frame is transferred outside the session.
bool QueueFrame(CaptureRing& r, double t, aja::AutoCirculateTransferStatus* ts) {
  const bool in = BeginVideoCallback();
  const bool transferred = TransferAndQueue(r, in ? &RunningEncoderSession().queue : nullptr, t, ts);
  if (in) EndVideoCallback();
  return transferred;
}

// A frame the board itself converted (or that only fills a 720-line weave) is transferred into the
// thread's own buffer and not queued. false when the transfer failed: the encoder is restarted.
bool PassFrame(CaptureRing& r, aja::AutoCirculateTransferStatus* ts) {
  r.tr.videoBuffer = r.ownVideo.data();
  r.tr.videoBufferSize = static_cast<uint32_t>(r.writeSize);
  if (!r.b->TransferWithAutoCirculate(&r.tr, ts)) {
    TransferFailed();
    return false;
  }
  // A frame the queue had no room for still takes its turn in the pairs of 720-line frames.
  if (downconvert_active.load() == 720) DownConvert(r.ownVideo.data(), nullptr);
  return true;
}

// Stops the ring, gives back the registers StartCapture changed and takes the board out of capture mode.
void StopCapture(CaptureRing& r, const SavedRegisters& saved) {
  aja::AjaCard* b = r.b;
  b->GetAutoCirculate(kChannel, &r.st);
  if (r.st.state != aja::kAutoCirculateDisabled) b->StopAutoCirculate(kChannel);
  b->UnsubscribeInputVerticalEvent();
  if (saved.saved) {
    b->WriteRegister(aja::kRegVideoProcessor1, saved.reg9);
    b->WriteRegister(aja::kRegVideoProcessor2, saved.reg10);
    b->WriteRegister(aja::kRegVideoProcessorMix, saved.reg11);
    b->WriteRegister(aja::kRegCh1Control, saved.passBit, 1u << 3, 3);
  }
  b->SetMode(kChannel, false);
}

}  // namespace

void AJA_ResetTimeErrorReportForTest() {
  gTimeErrorSeen = false;
  gLastTimeErrorMs = 0;
}

unsigned AJA_CaptureThread(void*) {
  RaisePriority();
  LogPrintf("Starting AJA_CaptureThread");
  const int writeSize = _videoWriteSize.load();
  AlignedBuffer ownVideo(static_cast<size_t>(std::max(writeSize, 7680000)) + 1024);
  AlignedBuffer ownAudio(kAjaAudioTransferBytes + 1024);
  CaptureRing r{gAjaBoard.load(), writeSize, ownVideo, ownAudio, {}, {}, {}};
  aja::AjaCard* b = r.b;
  SavedRegisters saved;
  StartCapture(r, saved);

  while (gAjaRunFlag.load()) {
    b->GetAutoCirculate(kChannel, &r.st);
    const double t = static_cast<double>(r.tm.frameCounter) / AJA_fps.load();
    if (r.st.state != aja::kAutoCirculateRunning || r.st.bufferLevel <= 1) {
      b->WaitForInputVerticalInterrupt(42);
      continue;
    }
    aja::AutoCirculateTransferStatus ts;
    if (r.st.bufferLevel > 8) {
      ResynchroniseRing(r, &ts);
    } else {
      r.tm.handled++;
      // A 720-line input runs at twice the SD rate and only every second frame reaches the queue: the
      // frame that only fills the weave is not announced, so the capture time keeps the SD rate.
      const bool weaveOnly = downconvert_active.load() == 720 && gPhase720 == 0;
      const int answer = EncodingEnabled() && !weaveOnly ? VideoCallbackEx(t, ownVideo.data(), writeSize) : -1;
      if (answer == -1 ? !QueueFrame(r, t, &ts) : !PassFrame(r, &ts)) break;
      aja::FrameStamp stamp;
      if (ts.transferFrame >= 0 && b->GetFrameStamp(kChannel, ts.transferFrame, &stamp))
        CheckInterval(r.tm, stamp.frameTime, r.st.bufferLevel);
    }
    if (ts.audioBufferSize > 0)
      AJA_ProcessAudio(t, reinterpret_cast<const int32_t*>(ownAudio.data()), 48000, r.tr.audioNumChannels,
                       static_cast<int>(ts.audioBufferSize));
    r.tm.frameCounter++;
    r.tm.warmUp++;
  }

  SafePauseEncoding();
  StopCapture(r, saved);
  LogPrintf("AJA capture completed\n");
  gAjaThreadId = 0;
  return 0;
}
