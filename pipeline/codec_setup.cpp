/*
 * Makes, runs and frees a session's codec instances: one for the whole picture, or one per
 * horizontal band with its own thread. InitCodec closes what was open, starts the slice threads
 * and waits until each has published a context or failed, then lays out the packet buffers; a
 * failed step ends in CloseCodec. Afterwards a slice thread sleeps on its start event, codes its
 * band and sets its done event. The instances' lock guards making, freeing and resetting. A slice
 * thread must have ended before its arena is released, because its context is built in that
 * memory.
 */
#include "pipeline/codec_setup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_instance.h"
#include "codec/common/large_block.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/frame_compress.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/shared_settings.h"
#include "core/slice_count.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "picture/picture_kernels.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encode_state.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/pipeline_threads.h"
#include "pipeline/queue_figures.h"
#include "pipeline/settled_input.h"
#include "pipeline/slot_buffers.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"
#include "transport/transport_links.h"

namespace {

// Whole blocks of 16, for values from 0 up: 1080 gives 1095 / 16 = 68, so 1088, while 1088 stays
// as it is.
int32_t RoundUp16(int32_t v) { return (v + 15) / 16 * 16; }

// Gives a new slice instance a defined black picture, zero luma and neutral chroma of 128, so that
// coding before a picture has reached its planes does not read whatever the arena held.
void FillInputPlanes(CODEC_CONTEXT* ctx) {
  std::memset(ctx->inputY, 0, static_cast<size_t>(CodecGetLumaSize(ctx)));
  std::memset(ctx->inputU, 128, static_cast<size_t>(CodecGetChromaUSize(ctx)));
  std::memset(ctx->inputV, 128, static_cast<size_t>(CodecGetChromaVSize(ctx)));
}

// Ends one slice thread and returns only when it is gone. The done event alone proves nothing,
// since a picture just coded sets it too and the wait gives up after 100; only an id of 0, which
// the thread stores on its way out, ends the loop.
void StopSliceThread(CodecSet& set, int i) {
  PipelineThreadRecord& t = set.sliceThreads[i];
  while (t.id.load() != 0) {
    t.stop = 1;
    platform::SetEvent(set.sliceStartEvent[i].load());
    platform::WaitForEvent(set.sliceDoneEvent[i].load(), 100);
  }
  // A thread that failed its setup has already cleared its id but still has a handle, so the join
  // stands outside the loop. CloseCodec relies on it before it frees the arena the thread worked
  // in.
  if (t.handle != nullptr) {
    platform::WaitForThread(t.handle, platform::kInfinite);
    platform::CloseThread(t.handle);
    t.handle = nullptr;
  }
}

}  // namespace

// The codec is closed only if something of it is still there, then the events go. They come last
// because the slice threads wait on them, and they are closed here alone: CloseCodec leaves them
// for the next InitCodec to reuse.
EncoderSession::~EncoderSession() {
  bool open = instances.sliceCount.load() != 0 || instances.ownPlanes[0] != nullptr;
  for (int i = 0; i < kMaxSlices; ++i) open = open || codecSet.sliceThreads[i].handle != nullptr;
  if (open) CloseCodec(*this);
  FreeSnapshotBuffer(*this);
  for (int i = 0; i < kMaxSlices; ++i) {
    if (platform::Event* e = codecSet.sliceStartEvent[i].exchange(nullptr)) platform::CloseEvent(e);
    if (platform::Event* e = codecSet.sliceDoneEvent[i].exchange(nullptr)) platform::CloseEvent(e);
  }
}

// The division rounds up before the rounding to 16. For 1080 rows in 8 slices: 1087 / 8 = 135, so
// bands of 144; the last has 1080 - 7 x 144 = 72 rows and becomes 80. The height must be large
// enough for the first n - 1 bands to leave rows over.
int32_t SliceBandHeight(int32_t height, int32_t n, int32_t i) {
  const int32_t band = RoundUp16((height + n - 1) / n);
  if (i < n - 1) return band;
  return RoundUp16(height - (n - 1) * band);
}

// Unlike the band height, the last slice's figure is not rounded. With 1080 rows in 4 slices the
// bands are 272 high and the last converts 1080 - 816 = 264 rows, 8 fewer than its instance holds.
int32_t SliceConvertRows(int32_t height, int32_t n, int32_t i) {
  const int32_t band = SliceBandHeight(height, n, 0);
  return i < n - 1 ? band : height - i * band;
}

// InitCodec records these planes only for a whole-picture instance and CloseCodec clears them, so
// with slices or a closed codec the call changes nothing.
void RestoreOwnInputPlanes(const EncoderSession& session, CODEC_CONTEXT* ctx) {
  const CodecInstances& instances = session.instances;
  if (ctx == nullptr || instances.ownPlanes[0] == nullptr) return;
  ctx->inputY = instances.ownPlanes[0];
  ctx->inputU = instances.ownPlanes[1];
  ctx->inputV = instances.ownPlanes[2];
}

void CodecPlaneSizes(EncoderSession& session, int64_t* luma, int64_t* u, int64_t* v) {
  // CloseCodec frees the arenas under this lock, so the contexts stay valid while they are
  // measured. With no instance at all the three sums stay zero.
  std::lock_guard<platform::CriticalSection> lock(session.instances.lock);
  *luma = *u = *v = 0;
  const int32_t slices = session.instances.sliceCount.load();
  if (slices > 0) {
    for (int i = 0; i < slices; ++i) {
      if (CODEC_CONTEXT* c = session.instances.sliceContexts[i].load()) {
        *luma += CodecGetLumaSize(c);
        *u += CodecGetChromaUSize(c);
        *v += CodecGetChromaVSize(c);
      }
    }
  } else if (CODEC_CONTEXT* c = session.instances.context.load()) {
    *luma = CodecGetLumaSize(c);
    *u = CodecGetChromaUSize(c);
    *v = CodecGetChromaVSize(c);
  }
}

// Life of a slice thread: make its own context in its own arena, publish it or flag the failure,
// then code one band per start event until told to stop. A thread whose setup failed skips the
// loop and leaves by the same exit, so StopSliceThread can treat both alike.
unsigned SliceEncoderThread(void* arg) {
  const SliceThreadStart& start = *static_cast<const SliceThreadStart*>(arg);
  EncoderSession& session = *start.session;
  CodecSet& set = session.codecSet;
  CodecInstances& instances = session.instances;
  const int i = start.index;
  // InitCodec stores the slice count before it starts a thread, so this value is settled. The
  // floor of 1 keeps the divisions by n defined.
  const int n = std::max(1, instances.sliceCount.load());
  SetPipelineThreadPriority(kPriorityHighest);
  const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // Counts the processors this thread may run on, which can be fewer than the machine has; the
  // machine's count serves when the query fails.
  const int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : processors;
  // Spreads the slices evenly over the allowed processors: 4 slices on 16 give 0, 4, 8 and 12, and
  // 8 slices on 4 give 0, 0, 1, 1, 2, 2, 3, 3.
  PinPipelineThread(static_cast<int>(static_cast<float>(i) * allowed / n), "SliceEncoderThread");

  const int32_t width = RoundUp16(GetVideoResWidth());
  const int32_t band = SliceBandHeight(VideoResH.load(), n, i);
  const int32_t colourSpace = set.colourSpace.load();
  CODEC_CONTEXT* ctx = nullptr;
  {
    // A mutex of its own, not the instances' lock: InitCodec holds that one while it waits for
    // this thread, so taking it here would stop both for good.
    std::lock_guard<std::mutex> lock(instances.sliceContextCreationLock);
    const int64_t size = CodecGetMemorySize(width, band, colourSpace);
    CodecLargeBlock& arena = instances.sliceArenas[i];
    if (size > 0) arena.Allocate(static_cast<size_t>(size));
    if (arena.data() != nullptr && CodecArenaInit(arena.data(), arena.size())) {
      ctx = CodecCreate(static_cast<CODEC_ARENA*>(arena.data()), colourSpace);
      SetCodecParameters(session, ctx);
      LogPrintf("CodecInitCompressor %dx%d slice=%d", width, band, i);
      // The reference planes stay as the codec lays them out, mid-grey, the picture every decoder
      // starts from: with intra refresh the first picture is predicted from them.
      if (ctx != nullptr && CodecInitCompressor(ctx, width, band) == 1) {
        FillInputPlanes(ctx);
      } else {
        // Only the pointer is dropped. The memory stays with the arena, which CloseCodec releases
        // after the thread has ended.
        ctx = nullptr;
      }
    }
  }
  if (ctx == nullptr) {
    // InitCodec waits for a context or for this flag; without it a failed setup would keep it
    // waiting forever.
    instances.sliceSetupFailed[i] = 1;
  } else {
    // Filled in before the context is published below, so whoever sees the pointer sees these
    // fields set as well.
    ctx->paddingOrder = &set.slicePaddingOrder;
    ctx->sliceIndex = i;
  }
  instances.sliceContexts[i] = ctx;
  // Wakes InitCodec early from its wait on the timer event. A lost signal does no harm, since that
  // wait is repeated with a short limit.
  if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);

  PipelineThreadRecord& self = set.sliceThreads[i];
  while (ctx != nullptr && !self.stop.load()) {
    platform::WaitForEvent(set.sliceStartEvent[i].load(), platform::kInfinite);
    // After a complete InitCodec the links are already set and nothing is written here. The bounds
    // on i leave the first slice without a previous one and the last without a next one.
    if (ctx->prevSlice == nullptr && i > 0) ctx->prevSlice = instances.sliceContexts[i - 1].load();
    if (ctx->nextSlice == nullptr && i < n - 1) ctx->nextSlice = instances.sliceContexts[i + 1].load();
    if (self.stop.load()) break;
    // Reset before coding rather than after it, so a start signalled while this band is being
    // coded is kept for the next round.
    platform::ResetEvent(set.sliceStartEvent[i].load());
    ctx->paddingTurnPassed = 0;
    // Without a published picture nothing is coded, yet the done event below is still set, so the
    // thread that waits for this slice is not held up.
    if (uint8_t* picture = set.slicePublishedPicture.load()) {
      // The published pointer has two meanings. When the board converts, it is the captured
      // picture, and this thread converts its own band into the context's planes. Otherwise it is
      // a table of plane blocks, one per slice, as ConvertCaptureSlice fills it.
      if (session.capture.boardConverts.load()) {
        ConvertBandForEncoder(session.conversion, session.capture, instances, i, n, ctx, picture, session.queue.gFrameBlockSize.load());
      } else {
        // The slot's block is coded in place, without a copy: Y first, then U and V directly
        // behind it. A null entry leaves the input planes where they pointed before.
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
    platform::SetEvent(set.sliceDoneEvent[i].load());
  }
  // A slice that leaves never holds up the slices after it.
  set.slicePaddingOrder.Pass(i);
  // Cleared before the event is set, because StopSliceThread tests the id again as soon as the
  // event wakes it; the other order could cost it one more full wait.
  self.id = 0;
  platform::SetEvent(set.sliceDoneEvent[i].load());
  return 0;
}

void SetCodecParameters(const EncoderSession& session, CODEC_CONTEXT* ctx) {
  if (ctx == nullptr) return;
  // The shared pointer returned here lives until the call ends, so the record cannot be freed
  // while it is being read, even if another one is published meanwhile.
  SetCodecParameters(session, ctx, *CurrentEncoderConfig());
}

// Runs before the codec's own initialisation too, so it only writes fields and needs no coded
// state. A null context is ignored, which lets callers pass on the result of CodecCreate untested.
void SetCodecParameters(const EncoderSession& session, CODEC_CONTEXT* ctx, const EncoderConfig& config) {
  if (ctx == nullptr) return;
  const EncoderConfig* const s = &config;
  ctx->packetCapacity = Net_Layer_PacketCapacity();
  ctx->fps = VideoFPS.load();
  ctx->MultipleCPU = 0;
  ctx->latencySeconds = s->latencySeconds;
  ctx->qualityHint = session.videoThread.gQualityHint.load();
  ctx->maxIFrameDistance = s->codecMAXIFrameDistance;
  ctx->qualityFloorLevel = session.videoThread.gRecoveryLevel.load();
  ctx->intraRefresh = s->codecRecycleIntraBlock;
  int32_t flags = 0;
  if (s->codecEnableMinMaxF) flags |= kPreFilterMinMax;
  if (s->codecEnableSoftF) flags |= kPreFilterSoft;
  // The denoise filter is switched on only for a whole-picture instance; with slices the setting
  // has no effect.
  if (s->codecEnableOdctF && s->slices == 0) flags |= kPreFilterDenoise;
  ctx->preFilterFlags = flags;
  if (s->codecPreferQuality) {
    ctx->qualityLimitI = s->codecPreferQualityI;
    ctx->qualityLimitP = s->codecPreferQualityP;
  } else {
    ctx->qualityLimitI = 40;
    ctx->qualityLimitP = 300;
  }
  ctx->textureLevel = 15;
  int32_t pruning = 1;
  const int32_t index = session.queue.VBUFFER_INDEX.load();
  // Pruning is dropped when the queue is nearly drained to the audio delay while the latency
  // leaves room. With an audio delay of 0 frames, index 1, 50 fps and 1 second, 1 <= 1 and 50 > 4,
  // so it becomes 0.
  if (index <= AudioDelayFrames(session.queue) + 1 && ctx->latencySeconds * ctx->fps > static_cast<float>(index + 3))
    pruning = 0;
  // The order of these two overrides matters. Under 480 lines the hint is forced to 0 and pruning
  // must end at 0; if the hint were tested afterwards, that 0 would turn pruning on again.
  if (ctx->qualityHint <= 0) pruning = 1;
  if (VideoResH.load() < 480) {
    ctx->qualityHint = 0;
    pruning = 0;
  }
  ctx->motionSearchSetup = pruning;
  ctx->analysisEnable = 1;
  ctx->bufferControl = 1;
  ctx->typeMode = 0;
  ctx->budgetChecks = 1;
  ctx->adaptiveIntra = 1;
  ctx->headerFlag = 1;
}

int InitCodec(EncoderSession& session) {
  EncoderConfig config = ReadEncoderConfig();
  ReadSettledInput(config);
  // Bitrate and latency are taken from the published record before the new one replaces it; after
  // PublishEncoderConfig the old values could no longer be read.
  config.targetKbps = CurrentEncoderConfig()->targetKbps;
  config.latencySeconds = CurrentEncoderConfig()->latencySeconds;
  PublishEncoderConfig(config);
  return InitCodec(session, config);
}

int InitCodec(EncoderSession& session, const EncoderConfig& config) {
  CodecSet& set = session.codecSet;
  CodecInstances& instances = session.instances;
  // CloseCodec takes the same lock again, from here and from the failure path below, so it has to
  // be one that its owner can enter twice.
  std::lock_guard<platform::CriticalSection> lock(instances.lock);
  InstallPipelineHandlers();
  CreateTimerEvent();
  const int32_t width = GetVideoResWidth();
  int32_t height = VideoResH.load();
  // Comes before the new values are stored, since closing sets the slice count, wasInited and the
  // plane pointers back to zero.
  CloseCodec(session);
  set.colourSpace = config.ColorSpace;
  const int slices = config.slices;
  LogPrintf("InitCodec : Resolution: %dx%d Enable2Slice=%d\n", width, height, slices);
  LogPrintf("  Latency........... %1.1f seconds\n", static_cast<double>(config.latencySeconds));
  LogPrintf("  codecBitrate_Target........... %d Kbps\n", config.targetKbps);
  // 0 means closed, 1 a whole-picture instance, and more than 1 slices: 4 slices store 5.
  instances.wasInited = slices + 1;
  bool ok = true;

  if (slices > 0) {
    instances.sliceCount = slices;
    for (int i = 0; i < slices; ++i) {
      // Events outlive a restart. One that exists is reset, so a signal left from the previous run
      // cannot start a picture or report one as done.
      if (!set.sliceStartEvent[i].load()) set.sliceStartEvent[i] = platform::CreateEvent(false, false);
      else platform::ResetEvent(set.sliceStartEvent[i].load());
      if (!set.sliceDoneEvent[i].load()) set.sliceDoneEvent[i] = platform::CreateEvent(false, false);
      else platform::ResetEvent(set.sliceDoneEvent[i].load());
      instances.sliceSetupFailed[i] = 0;
      set.sliceThreads[i].stop = 0;
      // Set before the thread exists, because the thread clears it on leaving. Set afterwards, it
      // could overwrite that 0, and StopSliceThread would wait for a thread already gone.
      set.sliceThreads[i].id = static_cast<uint32_t>(i + 1);
      // Kept in the codec set rather than on the stack, as the thread reads it through a pointer
      // at its own pace.
      set.sliceStarts[i] = SliceThreadStart{&session, i};
      set.sliceThreads[i].handle = StartPipelineThread(SliceEncoderThread, &set.sliceStarts[i], "SliceEncoder");
      if (set.sliceThreads[i].handle == nullptr) {
        // No thread will ever clear this id, so it is cleared here; otherwise CloseCodec would
        // loop on it.
        set.sliceThreads[i].id = 0;
        ok = false;
        break;
      }
      // Until the thread has made its context or given up: it always does one or the other, however
      // long a busy machine makes it take (a time limit here left the encoder stopped for good).
      while (instances.sliceContexts[i].load() == nullptr && !instances.sliceSetupFailed[i].load())
        platform::WaitForEvent(gTimerEvent.load(), 10);
      if (instances.sliceContexts[i].load() == nullptr) {
        LogPrintf("InitCodec: slice %d could not be set up", i);
        ok = false;
        break;
      }
    }
    if (ok) {
      // The slices' chain is linked here, before any slice is started: a slice's refresh band walks
      // its neighbours' links, so no slice thread may still be writing its own when another codes.
      for (int i = 0; i < slices; ++i) {
        CODEC_CONTEXT* c = instances.sliceContexts[i].load();
        c->prevSlice = i > 0 ? instances.sliceContexts[i - 1].load() : nullptr;
        c->nextSlice = i < slices - 1 ? instances.sliceContexts[i + 1].load() : nullptr;
      }
      LogPrintf("Slice Encoders has been initialized\n");
    }
  } else {
    instances.sliceCount = 0;
    // The instance is made in whole blocks, 1088 rows for 1080, while the conversions still write
    // only the picture's own rows.
    height = RoundUp16(height);
    const int64_t size = CodecGetMemorySize(width, height, config.ColorSpace);
    CodecLargeBlock& arena = instances.singleArena;
    if (size > 0) arena.Allocate(static_cast<size_t>(size));
    CODEC_CONTEXT* ctx = nullptr;
    if (arena.data() != nullptr && CodecArenaInit(arena.data(), arena.size())) {
      instances.singleArenaBytes = size;
      ctx = CodecCreate(static_cast<CODEC_ARENA*>(arena.data()), config.ColorSpace);
      SetCodecParameters(session, ctx);
      if (ctx != nullptr && CodecInitCompressor(ctx, width, height) == 1) {
        SetCodecParameters(session, ctx);
        LogPrintf("MultipleCPU=%d\n", ctx->MultipleCPU);
        LogPrintf("ColorSpace=%d", ctx->ColorSpace);
        // The reference planes stay mid-grey, as for a slice.
        instances.ownPlanes[0] = ctx->inputY;
        instances.ownPlanes[1] = ctx->inputU;
        instances.ownPlanes[2] = ctx->inputV;
      } else {
        ctx = nullptr;
      }
    }
    if (ctx == nullptr) {
      LogPrintf("InitCodec: the codec instance of %dx%d could not be set up", width, height);
      ok = false;
    }
    instances.context = ctx;
  }

  // One zeroed block holds all packet buffers and is freed as one by CloseCodec; the pointers
  // handed out below are offsets into it and must not be freed singly.
  instances.packetBlock = ok ? static_cast<uint8_t*>(std::calloc(kPacketBuffers, kPacketBufferBytes)) : nullptr;
  if (ok && instances.packetBlock == nullptr) {
    LogPrintf("InitCodec: no memory for the packet buffers");
    ok = false;
  }
  if (!ok) {
    CloseCodec(session);
    return 0;
  }
  for (int i = 0; i < kPacketBuffers; ++i) {
    set.packetBuffers[i] = instances.packetBlock + static_cast<size_t>(i) * kPacketBufferBytes;
    set.packetSizes[i] = 0;
    set.packetTypes[i] = 0;
  }
  LogPrintf("InitCodec completed, memory size=%2.1f MBytes\n",
            slices > 0 ? 0.0 : static_cast<double>(static_cast<float>(instances.singleArenaBytes / 1048576.0)));
  return 1;
}

int CloseCodec() {
  EndEncoderSession();
  return 0;
}

// Can be called on a codec that is closed or only half made, as InitCodec does on failure: slices
// with no thread, id or arena are passed over, and freeing a null block does nothing.
int CloseCodec(EncoderSession& session) {
  CodecSet& set = session.codecSet;
  CodecInstances& instances = session.instances;
  std::lock_guard<platform::CriticalSection> lock(instances.lock);
  for (int k = 0; k < 10; ++k) LogPrintf("-----------------------\n");
  LogPrintf("CloseCodec Start, CodecWasInited=%d", instances.wasInited.load());
  for (int i = 0; i < kMaxSlices; ++i) {
    if (set.sliceThreads[i].handle == nullptr && set.sliceThreads[i].id.load() == 0 && instances.sliceArenas[i].data() == nullptr) continue;
    LogPrintf("Terminating Encoding Thread =%d", i);
    StopSliceThread(set, i);
    // Only now, with the thread joined, may the memory under its context go.
    instances.sliceArenas[i].Reset();
    instances.sliceContexts[i] = nullptr;
  }
  if (instances.wasInited.load() > 1) LogPrintf("DeleteCriticalSection &VPCI");
  instances.wasInited = 0;
  instances.sliceCount = 0;
  instances.singleArena.Reset();
  instances.singleArenaBytes = 0;
  instances.ownPlanes[0] = instances.ownPlanes[1] = instances.ownPlanes[2] = nullptr;
  std::free(instances.packetBlock);
  instances.packetBlock = nullptr;
  instances.context = nullptr;
  LogPrintf("CloseCodec Done!\n");
  return 0;
}

// Returns an instance's rate figures to their start without remaking it. Not all of them start at
// zero: the bitrate is read anew from the network layer and the intra refresh from the published
// settings.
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
  // Sum and count start as 7 over 1, so a mean taken from them is 7 and not a division by zero.
  ctx->qualitySum = 7;
  ctx->longGapCount = 0;
  ctx->qualityCount = 1;
  ctx->kbps = Net_Layer_CodingKbps();
  ctx->intraRefresh = CurrentEncoderConfig()->codecRecycleIntraBlock;
}

void ResetEncoderState() { ResetEncoderState(RunningEncoderSession()); }

// The instances are reset under their lock, the session's figures after it is released. The
// request flag is cleared first, so a request that arrives during the reset is kept for the next
// picture boundary.
void ResetEncoderState(EncoderSession& session) {
  {
    std::lock_guard<platform::CriticalSection> lock(session.instances.lock);
    // Whatever reset was asked for is done here.
    session.encoderResetRequested = false;
    const int32_t slices = session.instances.sliceCount.load();
    if (slices > 0) {
      for (int i = 0; i < slices; ++i) ResetCodecRateState(session.instances.sliceContexts[i].load());
    } else {
      ResetCodecRateState(session.instances.context.load());
    }
  }
  // The displays' figures from zero, but for the send buffer's free share, which stays as last computed.
  const int32_t freePercent = session.figures.netBufferFreePercent;
  session.figures = EncoderFigures{};
  session.figures.netBufferFreePercent = freePercent;
  // The bandwidth figures, the stream-description cadence and the bytes sent besides pictures live for
  // the whole run.
  const EncodeStepState kept = session.encodeStep;
  // Everything returns to its default and the listed fields are copied back. A field added to this
  // state is therefore reset unless it is added to the list as well.
  session.encodeStep = EncodeStepState{};
  session.encodeStep.realOld = kept.realOld;
  session.encodeStep.wasDropFrame = kept.wasDropFrame;
  session.encodeStep.sFrameRun = kept.sFrameRun;
  session.encodeStep.lastStreamInfoMs = kept.lastStreamInfoMs;
  session.encodeStep.haveStreamInfoTime = kept.haveStreamInfoTime;
  session.encodeStep.besidesPicturesBytes = kept.besidesPicturesBytes;
  Net_Layer_ClearSendFigures(true);
  Net_Layer_EmptyPacingBucket();
}

void RequestEncoderReset() {
  WithRunningEncoderSession([](EncoderSession& session) { session.encoderResetRequested = true; });
}

void ApplyRequestedEncoderReset(EncoderSession& session) {
  if (session.encoderResetRequested.load()) ResetEncoderState(session);
}

void OnSliceCountChange(int, int) {
  // The frame slots go first, because their conversions take the plane sizes from the contexts
  // that the second call frees. Neither count is used: the next InitCodec reads it from its
  // record.
  CloseVideoEncodingBuffers();
  CloseCodec();
}

void InstallPipelineHandlers() {
  // The picture stage's conversions into the kernel table (once; later calls change nothing).
  RegisterPictureKernels();
  SetTransportLink(&TransportLinks::audioDelayFrames, GetAudioDelayFramesFromCoder);
  SetSliceCountChangeHandler(OnSliceCountChange);
  SetTransportLink(&TransportLinks::pipelineStatusFigures, FillPipelineStatusFigures);
}

// Returns the planes kept from the last call while the signature is unchanged. For 1920x1080 in
// 4:2:0 it is 2073600 + 2 x 518400 = 3110400, plus the character codes of the format text.
SnapshotPlanes AllocSnapshotBuffer(EncoderSession& session) {
  EncoderSession::SnapshotBuffer& snapshot = session.snapshot;
  const int64_t luma = static_cast<int64_t>(GetVideoResWidth()) * VideoResH.load();
  const int64_t chroma = session.codecSet.colourSpace.load() == 1 ? luma / 2 : luma / 4;
  int64_t signature = luma + 2 * chroma;
  for (const char* p = AJA_CheckFormatChange(); p != nullptr && *p; ++p) signature += static_cast<uint8_t>(*p);
  if (signature != snapshot.signature) FreeSnapshotBuffer(session);
  if (snapshot.block == nullptr) {
    // The 128 spare bytes cover the alignment of the three planes, which moves each by at most 15.
    // On failure null planes are returned, and the next call tries again.
    snapshot.block = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(luma + 2 * chroma + 128)));
    if (snapshot.block == nullptr) return {};
    auto align = [](uint8_t* p) {
      return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~static_cast<uintptr_t>(15));
    };
    snapshot.planes[0] = align(snapshot.block);
    snapshot.planes[1] = align(snapshot.planes[0] + luma);
    snapshot.planes[2] = align(snapshot.planes[1] + chroma);
    snapshot.signature = signature;
  }
  SnapshotPlanes planes;
  planes.y = snapshot.planes[0];
  planes.u = snapshot.planes[1];
  planes.v = snapshot.planes[2];
  return planes;
}

void FreeSnapshotBuffer() { FreeSnapshotBuffer(RunningEncoderSession()); }

void FreeSnapshotBuffer(EncoderSession& session) {
  EncoderSession::SnapshotBuffer& snapshot = session.snapshot;
  std::free(snapshot.block);
  // Clearing the whole record also clears the signature and plane pointers, so the next
  // AllocSnapshotBuffer starts afresh.
  snapshot = EncoderSession::SnapshotBuffer{};
}
