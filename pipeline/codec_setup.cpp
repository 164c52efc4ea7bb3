#include "pipeline/codec_setup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_instance.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/frame_compress.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/shared_settings.h"
#include "core/slice_count.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encode_send.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/pipeline_threads.h"
#include "pipeline/video_thread.h"
#include "transport/net_layer.h"
#include "transport/sender_state.h"

std::atomic<CODEC_CONTEXT*> gCodecContext{nullptr};
std::atomic<CODEC_CONTEXT*> gSliceContexts[kMaxSlices];
std::atomic<int32_t> CodecWasInited{0};
PipelineThreadRecord gSliceThreads[kMaxSlices];
std::atomic<platform::Event*> gSliceStartEvent[kMaxSlices];
std::atomic<platform::Event*> gSliceDoneEvent[kMaxSlices];
std::atomic<uint8_t*> gSlicePublishedPicture{nullptr};
SlicePaddingOrder gSlicePaddingOrder;
uint8_t* gPacketBuffers[kPacketBuffers];
int32_t gPacketSizes[kPacketBuffers];
int32_t gPacketTypes[kPacketBuffers];

namespace {

// The set of instances: made by InitCodec, freed by CloseCodec, and read by every other thread that
// walks it (the encoder-state reset, the plane sizes), so none of them walks instances being freed.
platform::CriticalSection gInstancesLock;
std::mutex gSliceContextCreationLock;  // serialises the slice threads' context creation
void* gSingleArena GUARDED_BY(gInstancesLock) = nullptr;
int64_t gSingleArenaBytes GUARDED_BY(gInstancesLock) = 0;
uint8_t* gOwnPlanes[3] = {};          // the single context's own input planes
void* gSliceArenas[kMaxSlices] = {};
std::atomic<int32_t> gSliceSetupFailed[kMaxSlices];
uint8_t* gPacketBlock GUARDED_BY(gInstancesLock) = nullptr;
std::atomic<int32_t> gSliceCount{0};  // slices of the instances that exist
// A reset of the encoder state asked for by a thread that does not code (a recording's start): the
// video thread carries it out at its next frame boundary.
std::atomic<bool> gEncoderResetRequested{false};

// Snapshot planes and the signature they were made for.
uint8_t* gSnapshotBlock = nullptr;
SnapshotPlanes gSnapshot;
int64_t gSnapshotSignature = -1;

int32_t RoundUp16(int32_t v) { return (v + 15) / 16 * 16; }

void FillSecondPlaneSet(CODEC_CONTEXT* ctx) {
  // A slice context's second plane set starts Y = 0, U = 255, V = 0.
  const size_t y = static_cast<size_t>(CodecGetLumaSize(ctx));
  std::memset(ctx->refY, 0, y);
  std::memset(ctx->refU, 255, static_cast<size_t>(CodecGetChromaUSize(ctx)));
  std::memset(ctx->refV, 0, static_cast<size_t>(CodecGetChromaVSize(ctx)));
}

void FillInputPlanes(CODEC_CONTEXT* ctx) {
  std::memset(ctx->inputY, 0, static_cast<size_t>(CodecGetLumaSize(ctx)));
  std::memset(ctx->inputU, 128, static_cast<size_t>(CodecGetChromaUSize(ctx)));
  std::memset(ctx->inputV, 128, static_cast<size_t>(CodecGetChromaVSize(ctx)));
}

void StopSliceThread(int i) {
  PipelineThreadRecord& t = gSliceThreads[i];
  while (t.id.load() != 0) {
    t.stop = 1;
    platform::SetEvent(gSliceStartEvent[i].load());
    platform::WaitForEvent(gSliceDoneEvent[i].load(), 100);
  }
  if (t.handle != nullptr) {
    platform::WaitForThread(t.handle, platform::kInfinite);
    platform::CloseThread(t.handle);
    t.handle = nullptr;
  }
}

}  // namespace

int32_t SliceBandHeight(int32_t height, int32_t n, int32_t i) {
  const int32_t band = RoundUp16((height + n - 1) / n);
  if (i < n - 1) return band;
  return RoundUp16(height - (n - 1) * band);
}

int32_t SliceConvertRows(int32_t height, int32_t n, int32_t i) {
  const int32_t band = SliceBandHeight(height, n, 0);
  return i < n - 1 ? band : height - i * band;
}

void RestoreOwnInputPlanes(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr || gOwnPlanes[0] == nullptr) return;
  ctx->inputY = gOwnPlanes[0];
  ctx->inputU = gOwnPlanes[1];
  ctx->inputV = gOwnPlanes[2];
}

void CodecPlaneSizes(int64_t* luma, int64_t* u, int64_t* v) {
  std::lock_guard<platform::CriticalSection> lock(gInstancesLock);
  *luma = *u = *v = 0;
  const int32_t slices = gSliceCount.load();
  if (slices > 0) {
    for (int i = 0; i < slices; ++i) {
      if (CODEC_CONTEXT* c = gSliceContexts[i].load()) {
        *luma += CodecGetLumaSize(c);
        *u += CodecGetChromaUSize(c);
        *v += CodecGetChromaVSize(c);
      }
    }
  } else if (CODEC_CONTEXT* c = gCodecContext.load()) {
    *luma = CodecGetLumaSize(c);
    *u = CodecGetChromaUSize(c);
    *v = CodecGetChromaVSize(c);
  }
}

unsigned SliceEncoderThread(void* arg) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  const int n = std::max(1, Enable2Slice.load());
  SetPipelineThreadPriority(kPriorityHighest);
  const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  cpu_set_t set;
  CPU_ZERO(&set);
  const int allowed = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : processors;
  PinPipelineThread(static_cast<int>(static_cast<float>(i) * allowed / n), "SliceEncoderThread");

  const int32_t width = RoundUp16(GetVideoResWidth());
  const int32_t band = SliceBandHeight(VideoResH.load(), n, i);
  const int32_t colourSpace = ColorSpace.load();
  CODEC_CONTEXT* ctx = nullptr;
  {
    std::lock_guard<std::mutex> lock(gSliceContextCreationLock);
    const int64_t size = CodecGetMemorySize(width, band, colourSpace);
    if (size > 0) gSliceArenas[i] = std::aligned_alloc(4096, static_cast<size_t>((size + 4095) / 4096 * 4096));
    if (gSliceArenas[i] != nullptr && CodecArenaInit(gSliceArenas[i], static_cast<size_t>(size))) {
      ctx = CodecCreate(static_cast<CODEC_ARENA*>(gSliceArenas[i]), colourSpace);
      SetCodecParameters(ctx);
      LogPrintf("CodecInitCompressor %dx%d slice=%d", width, band, i);
      if (ctx != nullptr && CodecInitCompressor(ctx, width, band) == 1) {
        FillSecondPlaneSet(ctx);
        FillInputPlanes(ctx);
      } else {
        ctx = nullptr;
      }
    }
  }
  if (ctx == nullptr) {
    gSliceSetupFailed[i] = 1;
  } else {
    ctx->paddingOrder = &gSlicePaddingOrder;
    ctx->sliceIndex = i;
  }
  gSliceContexts[i] = ctx;
  if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);

  PipelineThreadRecord& self = gSliceThreads[i];
  while (ctx != nullptr && !self.stop.load()) {
    platform::WaitForEvent(gSliceStartEvent[i].load(), platform::kInfinite);
    if (ctx->prevSlice == nullptr && i > 0) ctx->prevSlice = gSliceContexts[i - 1].load();
    if (ctx->nextSlice == nullptr && i < n - 1) ctx->nextSlice = gSliceContexts[i + 1].load();
    if (self.stop.load()) break;
    platform::ResetEvent(gSliceStartEvent[i].load());
    ctx->paddingTurnPassed = 0;
    if (uint8_t* picture = gSlicePublishedPicture.load()) {
      if (HWCanTransferVideo.load()) {
        ConvertBandForEncoder(i, ctx, picture, gFrameBlockSize.load());
      } else {
        uint8_t* slice = reinterpret_cast<uint8_t**>(picture)[i];
        if (slice != nullptr) {
          ctx->inputY = slice;
          ctx->inputU = slice + CodecGetLumaSize(ctx);
          ctx->inputV = ctx->inputU + CodecGetChromaUSize(ctx);
        }
      }
      ctx->lastFrameBytes = CodecCompressFrame(ctx, ctx->outputBuffer, -1);
      CodecEndFrame(ctx);
    }
    // A picture coded without padding (I or S) still passes the turn on to the next slice.
    EndPaddingTurn(ctx);
    platform::SetEvent(gSliceDoneEvent[i].load());
  }
  // A slice that leaves never holds up the slices after it.
  gSlicePaddingOrder.Pass(i);
  self.id = 0;
  platform::SetEvent(gSliceDoneEvent[i].load());
  return 0;
}

int InitCodec() {
  EncoderConfig config = ReadEncoderConfig();
  config.targetKbps = codecBitrate_Target.load();
  PublishEncoderConfig(config);
  return InitCodec(config);
}

int InitCodec(const EncoderConfig& config) {
  std::lock_guard<platform::CriticalSection> lock(gInstancesLock);
  InstallPipelineHandlers();
  CreateTimerEvent();
  const int32_t width = GetVideoResWidth();
  int32_t height = VideoResH.load();
  CloseCodec();
  const int slices = Enable2Slice.load();
  LogPrintf("InitCodec : Resolution: %dx%d Enable2Slice=%d\n", width, height, slices);
  LogPrintf("  Latency........... %1.1f seconds\n", static_cast<double>(codecBufferSizeSeconds.load()));
  LogPrintf("  codecBitrate_Target........... %d Kbps\n", config.targetKbps);
  CodecWasInited = slices + 1;
  bool ok = true;

  if (slices > 0) {
    gSliceCount = slices;
    for (int i = 0; i < slices; ++i) {
      if (!gSliceStartEvent[i].load()) gSliceStartEvent[i] = platform::CreateEvent(false, false);
      else platform::ResetEvent(gSliceStartEvent[i].load());
      if (!gSliceDoneEvent[i].load()) gSliceDoneEvent[i] = platform::CreateEvent(false, false);
      else platform::ResetEvent(gSliceDoneEvent[i].load());
      gSliceSetupFailed[i] = 0;
      gSliceThreads[i].stop = 0;
      gSliceThreads[i].id = static_cast<uint32_t>(i + 1);
      gSliceThreads[i].handle =
          StartPipelineThread(SliceEncoderThread, reinterpret_cast<void*>(static_cast<intptr_t>(i)), "SliceEncoder");
      if (gSliceThreads[i].handle == nullptr) {
        gSliceThreads[i].id = 0;
        ok = false;
        break;
      }
      // Until the thread has made its context or given up: it always does one or the other, however
      // long a busy machine makes it take (a time limit here left the encoder stopped for good).
      while (gSliceContexts[i].load() == nullptr && !gSliceSetupFailed[i].load())
        platform::WaitForEvent(gTimerEvent.load(), 10);
      if (gSliceContexts[i].load() == nullptr) {
        LogPrintf("InitCodec: slice %d could not be set up", i);
        ok = false;
        break;
      }
    }
    if (ok) {
      // The slices' chain is linked here, before any slice is started: a slice's refresh band walks
      // its neighbours' links, so no slice thread may still be writing its own when another codes.
      for (int i = 0; i < slices; ++i) {
        CODEC_CONTEXT* c = gSliceContexts[i].load();
        c->prevSlice = i > 0 ? gSliceContexts[i - 1].load() : nullptr;
        c->nextSlice = i < slices - 1 ? gSliceContexts[i + 1].load() : nullptr;
      }
      LogPrintf("Slice Encoders has been initialized\n");
    }
  } else {
    gSliceCount = 0;
    height = RoundUp16(height);
    const int64_t size = CodecGetMemorySize(width, height, ColorSpace.load());
    gSingleArena = size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
    CODEC_CONTEXT* ctx = nullptr;
    if (gSingleArena != nullptr && CodecArenaInit(gSingleArena, static_cast<size_t>(size))) {
      gSingleArenaBytes = size;
      ctx = CodecCreate(static_cast<CODEC_ARENA*>(gSingleArena), ColorSpace.load());
      SetCodecParameters(ctx);
      if (ctx != nullptr && CodecInitCompressor(ctx, width, height) == 1) {
        SetCodecParameters(ctx);
        LogPrintf("MultipleCPU=%d\n", ctx->MultipleCPU);
        LogPrintf("ColorSpace=%d", ctx->ColorSpace);
        FillSecondPlaneSet(ctx);
        gOwnPlanes[0] = ctx->inputY;
        gOwnPlanes[1] = ctx->inputU;
        gOwnPlanes[2] = ctx->inputV;
      } else {
        ctx = nullptr;
      }
    }
    if (ctx == nullptr) {
      LogPrintf("InitCodec: the codec instance of %dx%d could not be set up", width, height);
      ok = false;
    }
    gCodecContext = ctx;
  }

  gPacketBlock = ok ? static_cast<uint8_t*>(std::calloc(kPacketBuffers, kPacketBufferBytes)) : nullptr;
  if (ok && gPacketBlock == nullptr) {
    LogPrintf("InitCodec: no memory for the packet buffers");
    ok = false;
  }
  if (!ok) {
    CloseCodec();
    return 0;
  }
  for (int i = 0; i < kPacketBuffers; ++i) {
    gPacketBuffers[i] = gPacketBlock + static_cast<size_t>(i) * kPacketBufferBytes;
    gPacketSizes[i] = 0;
    gPacketTypes[i] = 0;
  }
  LogPrintf("InitCodec completed, memory size=%2.1f MBytes\n",
            slices > 0 ? 0.0 : static_cast<double>(static_cast<float>(gSingleArenaBytes / 1048576.0)));
  return 1;
}

int CloseCodec() {
  std::lock_guard<platform::CriticalSection> lock(gInstancesLock);
  for (int k = 0; k < 10; ++k) LogPrintf("-----------------------\n");
  LogPrintf("CloseCodec Start, CodecWasInited=%d", CodecWasInited.load());
  for (int i = 0; i < kMaxSlices; ++i) {
    if (gSliceThreads[i].handle == nullptr && gSliceThreads[i].id.load() == 0 && gSliceArenas[i] == nullptr) continue;
    LogPrintf("Terminating Encoding Thread =%d", i);
    StopSliceThread(i);
    std::free(gSliceArenas[i]);
    gSliceArenas[i] = nullptr;
    gSliceContexts[i] = nullptr;
  }
  if (CodecWasInited.load() > 1) LogPrintf("DeleteCriticalSection &VPCI");
  CodecWasInited = 0;
  gSliceCount = 0;
  std::free(gSingleArena);
  gSingleArena = nullptr;
  gSingleArenaBytes = 0;
  gOwnPlanes[0] = gOwnPlanes[1] = gOwnPlanes[2] = nullptr;
  std::free(gPacketBlock);
  gPacketBlock = nullptr;
  gCodecContext = nullptr;
  LogPrintf("CloseCodec Done!\n");
  return 0;
}

void ResetCodecRateState(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr) return;
  ctx->frameBytes = 0;
  ctx->frameCount = ctx->bitsTotal = ctx->qualityTotal = 0;
  ctx->framesSinceCoded = 0;
  ctx->framesSinceI = 10000000;
  ctx->Buffer = static_cast<int32_t>(kCodecBufferUnset);
  ctx->qualityI = ctx->qualityP = -1;
  for (int32_t& s : ctx->lastSizes) s = 0;
  ctx->lastISize = ctx->lastPSize = 0;
  ctx->iFrameCount = ctx->pFrameCount = ctx->iQualitySum = ctx->pQualitySum = 0;
  ctx->iBytesSum = ctx->pBytesSum = 0;
  ctx->qualitySum = 7;
  ctx->longGapCount = 0;
  ctx->qualityCount = 1;
  ctx->kbps = codecBitrate_Target.load();
  ctx->intraRefresh = gRecycleIntraBlock.load();
}

void ResetEncoderState() {
  {
    std::lock_guard<platform::CriticalSection> lock(gInstancesLock);
    // Whatever reset was asked for is done here.
    gEncoderResetRequested = false;
    const int32_t slices = gSliceCount.load();
    if (slices > 0) {
      for (int i = 0; i < slices; ++i) ResetCodecRateState(gSliceContexts[i].load());
    } else {
      ResetCodecRateState(gCodecContext.load());
    }
  }
  gCodedAudioSeconds = 0;
  const EncodeState kept = gEncodeState;
  gEncodeState = EncodeState{};
  gEncoderQuality = 0;
  gEncoderAverageQuality = 0;
  // The bandwidth figures and the stream-description cadence live for the whole run.
  gEncodeState.realOld = kept.realOld;
  gEncodeState.wasDropFrame = kept.wasDropFrame;
  gEncodeState.sFrameRun = kept.sFrameRun;
  gEncodeState.lastStreamInfoMs = kept.lastStreamInfoMs;
  gEncodeState.haveStreamInfoTime = kept.haveStreamInfoTime;
  gMinQ = 0;
  gEncodedVideoFrameCount = 0;
  gFirstSendTime = 0;
  gNetSendRate = 0;
  gBucketLevel = 0;
}

void RequestEncoderReset() { gEncoderResetRequested = true; }

void ApplyRequestedEncoderReset() {
  if (gEncoderResetRequested.load()) ResetEncoderState();
}

void OnSliceCountChange(int, int) {
  CloseVideoEncodingBuffers();
  CloseCodec();
}

SnapshotPlanes AllocSnapshotBuffer() {
  const int64_t luma = static_cast<int64_t>(GetVideoResWidth()) * VideoResH.load();
  const int64_t chroma = ColorSpace.load() == 1 ? luma / 2 : luma / 4;
  int64_t signature = luma + 2 * chroma;
  for (const char* p = AJA_CheckFormatChange(); p != nullptr && *p; ++p) signature += static_cast<uint8_t>(*p);
  if (signature != gSnapshotSignature) FreeSnapshotBuffer();
  if (gSnapshotBlock == nullptr) {
    gSnapshotBlock = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(luma + 2 * chroma + 128)));
    if (gSnapshotBlock == nullptr) return {};
    auto align = [](uint8_t* p) {
      return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~static_cast<uintptr_t>(15));
    };
    gSnapshot.y = align(gSnapshotBlock);
    gSnapshot.u = align(gSnapshot.y + luma);
    gSnapshot.v = align(gSnapshot.u + chroma);
    gSnapshotSignature = signature;
  }
  return gSnapshot;
}

void FreeSnapshotBuffer() {
  std::free(gSnapshotBlock);
  gSnapshotBlock = nullptr;
  gSnapshot = SnapshotPlanes{};
  gSnapshotSignature = -1;
}
