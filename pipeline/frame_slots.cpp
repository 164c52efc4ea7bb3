#include "pipeline/frame_slots.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "core/encoder_config.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/slice_count.h"
#include "core/capture_state.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "picture/picture_kernels.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/pipeline_threads.h"
#include "pipeline/test_access.h"
#include "pipeline/video_thread.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"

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

PipelineThreads gPipelineThreads;

CaptureStatistics gCaptureStats;
std::atomic<double> CaptureVideoTime{0};
std::atomic<double> CaptureAudioTime{0};
std::atomic<int32_t> gAudioPeakLevel{0};
std::atomic<int32_t> gAudioChannels{2};
std::atomic<double> gAudioCoderDelaySeconds{0};

namespace {

// The five fixed blocks of the queue, made by InitVideoEncodingBuffers and freed by
// CloseVideoEncodingBuffers on the restart's thread, and the allocations a test makes fail.
struct SlotBlocks {
  std::atomic<int> failAllocations{0};
  uint8_t* sliceTable = nullptr;
  uint8_t* pcm = nullptr;
  uint8_t* pcmCount = nullptr;
  uint8_t* vanc = nullptr;
  uint8_t* vancCount = nullptr;
};
SlotBlocks gBlocks;

uint8_t* Align16(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~static_cast<uintptr_t>(15));
}

void* SlotAlloc(size_t bytes) {
  int left = gBlocks.failAllocations.load();
  while (left > 0) {
    if (gBlocks.failAllocations.compare_exchange_weak(left, left - 1)) return nullptr;
  }
  return std::calloc(1, bytes);
}

// The program cannot run without its frame slots: the operator (or the supervisor, which must see a
// failure) restarts it.
[[noreturn]] void EndProgramAfterAllocationFailure() { std::exit(EXIT_FAILURE); }

int ConvertorCount() { return std::max(1, Enable2Slice.load()); }

void EnsureEvent(std::atomic<platform::Event*>& slot, bool initialState) {
  if (slot.load() == nullptr) slot = platform::CreateEvent(false, initialState);
  else if (initialState) platform::SetEvent(slot.load());
  else platform::ResetEvent(slot.load());
}

void CloseEventSlot(std::atomic<platform::Event*>& slot) {
  if (platform::Event* e = slot.exchange(nullptr)) platform::CloseEvent(e);
}

// The video callbacks between BeginVideoCallback and EndVideoCallback, and the thread (if any) whose
// callback closes the buffers itself.
// The capture callbacks running now, counted so that the queue's closing waits for them.
struct CallbacksInFlight {
  std::mutex lock;
  std::condition_variable idle;
  int count = 0;  // under lock
};
CallbacksInFlight gCallbacks;
thread_local bool tInVideoCallback = false;

// Called with gEncodingEnabled cleared (under gAVBufferLock): no new callback gets past
// BeginVideoCallback, those already past it finish with the convertors still running.
void WaitForVideoCallbacks() {
  std::unique_lock<std::mutex> lock(gCallbacks.lock);
  const int own = tInVideoCallback ? 1 : 0;
  gCallbacks.idle.wait(lock, [own] { return gCallbacks.count <= own; });
}

// Stops a thread cooperatively: stop flag, its wake-up event(s), then 100-ms waits on gTimerEvent
// until it has cleared its own id.
void StopThread(PipelineThreadRecord& t, std::atomic<platform::Event*>* wake1, std::atomic<platform::Event*>* wake2) {
  while (t.id.load() != 0) {
    t.stop = 1;
    if (wake1 && wake1->load()) platform::SetEvent(wake1->load());
    if (wake2 && wake2->load()) platform::SetEvent(wake2->load());
    platform::WaitForEvent(gTimerEvent.load(), 100);
  }
  if (t.handle != nullptr) {
    platform::WaitForThread(t.handle, platform::kInfinite);
    platform::CloseThread(t.handle);
    t.handle = nullptr;
  }
}

unsigned SliceConvertorThread(void* arg) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  SetPipelineThreadPriority(kPriorityHighest);
  PinPipelineThread(i, "SliceConvertorThread");
  PipelineThreadRecord& self = gPipelineThreads.convertors[i];
  while (!self.stop.load()) {
    platform::WaitForEvent(gPipelineThreads.convertStart[i].load(), platform::kInfinite);
    if (self.stop.load()) break;
    if (!ConvertCaptureSlice(i)) gConversionFailed = 1;
    platform::SetEvent(gPipelineThreads.convertDone[i].load());
  }
  // A capture thread may be waiting for this convertor: it must not wait for ever.
  if (platform::Event* done = gPipelineThreads.convertDone[i].load()) platform::SetEvent(done);
  self.id = 0;
  return 0;
}

}  // namespace

bool BeginVideoCallback() {
  {
    std::lock_guard<std::mutex> lock(gCallbacks.lock);
    ++gCallbacks.count;
  }
  tInVideoCallback = true;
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
  tInVideoCallback = false;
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

int32_t ComputeFrameBlockSize() {
  int64_t y = 0, u = 0, v = 0;
  if (HWCanTransferVideo.load()) {
    int64_t w, h;
    if (isHDTV.load()) {
      w = video_standard_hdtv.load() ? 1280 : 1920;
      h = video_standard_hdtv.load() ? 720 : 1080;
    } else {
      w = 720;
      h = VideoResH.load() < 480 ? 2 * VideoResH.load() : VideoResH.load();
    }
    y = w * h;
    u = v = y / 2;
  } else {
    CodecPlaneSizes(&y, &u, &v);
  }
  int64_t block = y + u + v + 8192;
  const bool vanc = gCaptureVANC.load() != 0;
  if (vanc) block = static_cast<int64_t>(GetCaptureLinePitch()) * (gCaptureVancLines.load() + 48) + (block / 3) * 4 + 8192;
  block = std::max<int64_t>(block, vanc ? 1286400 : 964800);
  block = (block + 1023) / 1024 * 1024;
  return static_cast<int32_t>(block);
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

void InstallPipelineHandlers() {
  // The picture stage's conversions into the kernel table (once; later calls change nothing).
  RegisterPictureKernels();
  SetAudioDelayFramesSource(GetAudioDelayFramesFromCoder);
  SetSliceCountChangeHandler(OnSliceCountChange);
  SetPipelineStatusFiguresSource(FillPipelineStatusFigures);
}

void FailNextSlotAllocationsForTest(int count) { gBlocks.failAllocations = count; }

int InitVideoEncodingBuffers() {
  InstallPipelineHandlers();
  CreateTimerEvent();
  if (gBlocks.sliceTable != nullptr || gPipelineThreads.video.id.load() != 0 || gPipelineThreads.audio.id.load() != 0)
    CloseVideoEncodingBuffers();
  for (int i = 0; i < kSlotCapacity; ++i) {
    gVBufferFrame[i] = gVBufferRaw[i] = gVBufferAudio[i] = nullptr;
    gVBufferVanc[i] = nullptr;
  }
  const int32_t slots = ComputeMaxVBuffers(codecBufferSizeSeconds.load(), VideoFPS.load());
  MAX_VBUFFERS = slots;
  LogPrintf("InitVideoEncodingBuffers  .... %d buffers", slots);
  const int32_t block = ComputeFrameBlockSize();
  gFrameBlockSize = block;
  LogPrintf("Single Video Frame Alloc size=%d\n", block);
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gCaptureStats = CaptureStatistics{};
    gVideoFramesCaptured = 0;
    gEncodedFigures.gEncodedVideoFrameCount = 0;
  }
  ResetAudioCodingState();

  const int slices = Enable2Slice.load();
  const size_t tableBytes = static_cast<size_t>(slots) * std::max(1, slices) * 128;
  const size_t pcmBytes = static_cast<size_t>(slots) * kSlotPcmBytes + 32;
  const size_t countBytes = static_cast<size_t>(slots) * 8 + 32;
  const size_t vancBytes = static_cast<size_t>(slots) * kSlotVancWords * 4 + 32;
  gBlocks.sliceTable = static_cast<uint8_t*>(SlotAlloc(tableBytes));
  gBlocks.pcm = static_cast<uint8_t*>(SlotAlloc(pcmBytes));
  gBlocks.pcmCount = static_cast<uint8_t*>(SlotAlloc(countBytes));
  gBlocks.vanc = static_cast<uint8_t*>(SlotAlloc(vancBytes));
  gBlocks.vancCount = static_cast<uint8_t*>(SlotAlloc(countBytes));
  LogPrintf("Video buffers size=%2.1f MBytes", static_cast<double>(static_cast<float>((static_cast<double>(slots) * block + 128) / 1048576.0)));
  LogPrintf("Audio buffers size=%2.1f MBytes", static_cast<double>(static_cast<float>(pcmBytes / 1048576.0)));
  LogPrintf("Index buffers size=%2.1f KBytes", static_cast<double>(static_cast<float>(countBytes / 1024.0)));
  LogPrintf("VANC buffers size=%2.1f MBytes", static_cast<double>(static_cast<float>(vancBytes / 1048576.0)));
  LogPrintf("VANC Index buffers size=%2.1f KBytes", static_cast<double>(static_cast<float>(countBytes / 1024.0)));
  if (!gBlocks.sliceTable || !gBlocks.pcm || !gBlocks.pcmCount || !gBlocks.vanc || !gBlocks.vancCount) {
    if (CurrentEncoderConfig()->CaptureVANC != 0) WriteSettingInt("CaptureVANC", 0);
    LogPrintf("Main encoding, Error allocating memory buffers.\nPlease restart the application.");
    EndProgramAfterAllocationFailure();
  }

  EnsureEvent(gVideoFrameEvent, false);
  EnsureEvent(gAudioDoneEvent, true);
  EnsureEvent(gAudioStartEvent, false);

  const bool boardConverts = HWCanTransferVideo.load() != 0;
  if (gPipelineThreads.video.id.load() == 0) {
    uint8_t* pcm = Align16(gBlocks.pcm);
    uint8_t* vanc = Align16(gBlocks.vanc);
    uint8_t* tables = Align16(gBlocks.sliceTable);
    for (int i = 0; i < slots; ++i) {
      gVBufferAudio[i] = pcm + static_cast<size_t>(i) * kSlotPcmBytes;
      gVBufferVanc[i] = reinterpret_cast<uint32_t*>(vanc + static_cast<size_t>(i) * kSlotVancWords * 4);
      gVBufferAudioBytes[i] = gVBufferVancCount[i] = 0;
      gVBufferVideoTime[i] = gVBufferAudioTime[i] = 0;
      if (slices > 0 && !boardConverts) {
        // 2 x slices pointers, all null until the convertors allocate the slice pictures.
        gVBufferFrame[i] = tables + static_cast<size_t>(i) * slices * 16;
        std::memset(gVBufferFrame[i], 0, static_cast<size_t>(slices) * 16);
        continue;
      }
      uint8_t* raw = static_cast<uint8_t*>(SlotAlloc(static_cast<size_t>(block) + 128));
      if (raw == nullptr) {
        LogPrintf("Main encoding, Error allocating memory buffers.\nPlease restart the application i=%d MAX_VBUFFERS=%d.",
                  i, slots);
        EndProgramAfterAllocationFailure();
      }
      gVBufferRaw[i] = raw;
      gVBufferFrame[i] = Align16(raw);
      if (!boardConverts) {
        int64_t y = 0, u = 0, v = 0;
        CodecPlaneSizes(&y, &u, &v);
        std::memset(gVBufferFrame[i], 0, static_cast<size_t>(y));
        std::memset(gVBufferFrame[i] + y, 128, static_cast<size_t>(u + v));
      }
    }
    gPipelineThreads.video.stop = 0;
    gPipelineThreads.audio.stop = 0;
    gPipelineThreads.video.id = 1;
    gPipelineThreads.video.handle = StartPipelineThread(VideoEncodingThread, nullptr, "VideoEncoding");
    if (gPipelineThreads.video.handle == nullptr) gPipelineThreads.video.id = 0;
    gPipelineThreads.audio.id = 1;
    gPipelineThreads.audio.handle = StartPipelineThread(AudioEncodingThread, nullptr, "AudioEncoding");
    if (gPipelineThreads.audio.handle == nullptr) gPipelineThreads.audio.id = 0;
  }

  if (!boardConverts) {
    for (int i = 0; i < ConvertorCount(); ++i) {
      EnsureEvent(gPipelineThreads.convertStart[i], false);
      EnsureEvent(gPipelineThreads.convertDone[i], false);
      gPipelineThreads.convertors[i].stop = 0;
      gPipelineThreads.convertors[i].id = static_cast<uint32_t>(i + 1);
      gPipelineThreads.convertors[i].handle =
          StartPipelineThread(SliceConvertorThread, reinterpret_cast<void*>(static_cast<intptr_t>(i)), "SliceConvertor");
      if (gPipelineThreads.convertors[i].handle == nullptr) gPipelineThreads.convertors[i].id = 0;
    }
  }

  gAudioCoderDelaySeconds = 0;
  CaptureAudioTime = 0;
  CaptureVideoTime = 0;
  VBUFFER_INDEX = 0;
  gNetSendRate = 0;
  LogPrintf("-------------------------------------------------------");
  LogPrintf("InitVideoEncodingBuffers done. total size=%2.1f MBytes",
            static_cast<double>(static_cast<float>((static_cast<double>(slots) * block + pcmBytes + vancBytes) / 1048576.0)));
  return 1;
}

void CloseVideoEncodingBuffers() {
  if (gBlocks.sliceTable == nullptr && gPipelineThreads.video.id.load() == 0 && gPipelineThreads.audio.id.load() == 0) {
    LogPrintf("CloseVideoEncodingBuffers is already done!");
    return;
  }
  CreateTimerEvent();
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gEncodingEnabled = 0;
    gPipelineThreads.video.stop = 1;
    for (auto* e : {gVideoFrameEvent.load(), gAudioStartEvent.load(), gAudioDoneEvent.load()})
      if (e) platform::SetEvent(e);
  }
  WaitForVideoCallbacks();
  StopThread(gPipelineThreads.video, &gAudioDoneEvent, &gVideoFrameEvent);
  StopThread(gPipelineThreads.audio, &gAudioStartEvent, nullptr);
  if (!HWCanTransferVideo.load()) {
    for (int i = 0; i < kMaxSlices; ++i) {
      StopThread(gPipelineThreads.convertors[i], &gPipelineThreads.convertStart[i], nullptr);
      CloseEventSlot(gPipelineThreads.convertStart[i]);
      CloseEventSlot(gPipelineThreads.convertDone[i]);
    }
  }
  LogPrintf("Audio/VideoEncoding Threads terminated");

  if (gBlocks.sliceTable != nullptr) {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    const int slices = Enable2Slice.load();
    for (int i = 0; i < kSlotCapacity; ++i) {
      if (gVBufferRaw[i] != nullptr) {
        std::free(gVBufferRaw[i]);
      } else if (slices > 0 && gVBufferFrame[i] != nullptr) {
        auto** table = reinterpret_cast<uint8_t**>(gVBufferFrame[i]);
        for (int k = 0; k < slices; ++k) std::free(table[slices + k]);
      }
      gVBufferFrame[i] = gVBufferRaw[i] = gVBufferAudio[i] = nullptr;
      gVBufferVanc[i] = nullptr;
    }
    for (uint8_t** b : {&gBlocks.sliceTable, &gBlocks.pcm, &gBlocks.pcmCount, &gBlocks.vanc, &gBlocks.vancCount}) {
      std::free(*b);
      *b = nullptr;
    }
    VBUFFER_INDEX = 0;
    gNetSendRate = 0;
  }
  CloseEventSlot(gVideoFrameEvent);
  CloseEventSlot(gAudioStartEvent);
  CloseEventSlot(gAudioDoneEvent);
  LogPrintf("CloseVideoEncodingBuffers Cleaning up temp data.");
  FreeConversionScratch();
  LogPrintf("CloseVideoEncodingBuffers done.");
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
