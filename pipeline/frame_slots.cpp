/*
 * Sets up the queue that carries captured pictures, sound and ancillary words to the coding
 * threads. One call closes any earlier run, sizes the slots from the current configuration, takes
 * shared blocks for sound and ancillary data and cuts them into per-slot pieces. Pictures come
 * from one block per slot, or from a pointer table that the slice convertors fill. The coding
 * threads start only after the slot pointers are in place, and the convertors follow when the
 * capture board does not convert. A failed allocation ends the process, so callers get no partly
 * built queue.
 */
#include "pipeline/frame_slots.h"
#include "pipeline/queue_figures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/encoder_config.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/slice_count.h"
#include "core/capture_state.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/pipeline_threads.h"
#include "pipeline/test_access.h"
#include "pipeline/video_thread.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"

namespace {

// Moves the pointer 16 to 31 bytes forward to a multiple of 16, even when it is already aligned:
// 0x1000 becomes 0x1010 and 0x1001 becomes 0x1020. Blocks passed here need at least 31 spare
// bytes, and the result must not be given to free.
uint8_t* Align16(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~static_cast<uintptr_t>(15));
}

// Memory comes back zeroed. While the failure counter is positive, a call uses up one count and
// returns null instead.
void* SlotAlloc(SlotBlocks& blocks, size_t bytes) {
  int left = blocks.failAllocations.load();
  while (left > 0) {
    // A failed exchange reloads left, so two threads cannot use up the same count and the counter
    // does not drop below zero.
    if (blocks.failAllocations.compare_exchange_weak(left, left - 1)) return nullptr;
  }
  return std::calloc(1, bytes);
}

// The program cannot run without its frame slots: the operator (or the supervisor, which must see a
// failure) restarts it.
[[noreturn]] void EndProgramAfterAllocationFailure() { std::exit(EXIT_FAILURE); }

// Events outlive a restart, so an existing one is forced to the wanted state; otherwise a signal
// left from the previous run would wake a new thread early.
void EnsureEvent(std::atomic<platform::Event*>& slot, bool initialState) {
  if (slot.load() == nullptr) slot = platform::CreateEvent(false, initialState);
  else if (initialState) platform::SetEvent(slot.load());
  else platform::ResetEvent(slot.load());
}

// One thread runs per slice index. It waits on its own start event, converts its slice and signals
// its own done event, so the capture side can wait for each slice separately.
unsigned SliceConvertorThread(void* arg) {
  const SliceThreadStart& start = *static_cast<const SliceThreadStart*>(arg);
  CaptureConversion& conversion = start.session->conversion;
  PipelineThreads& threads = start.session->threads;
  const int i = start.index;
  SetPipelineThreadPriority(kPriorityHighest);
  PinPipelineThread(i, "SliceConvertorThread");
  PipelineThreadRecord& self = threads.convertors[i];
  while (!self.stop.load()) {
    // The wait has no timeout, so whoever sets stop must also signal this event. The second test
    // of stop keeps that wake-up from being taken for a picture.
    platform::WaitForEvent(threads.convertStart[i].load(), platform::kInfinite);
    if (self.stop.load()) break;
    // A failure only raises the shared flag. The done event is still signalled, so a bad slice
    // does not block the waiting thread.
    if (!ConvertCaptureSlice(conversion, start.session->capture, start.session->instances, i)) conversion.failed = 1;
    platform::SetEvent(threads.convertDone[i].load());
  }
  // A capture thread may be waiting for this convertor: it must not wait for ever.
  if (platform::Event* done = threads.convertDone[i].load()) platform::SetEvent(done);
  self.id = 0;
  return 0;
}

}  // namespace

// The result is a multiple of 1024 with a floor that depends on ancillary capture. A 720x480 board
// picture needs 691200 + 8192 = 699392 bytes, is raised to 964800 and rounds up to 965632.
int32_t ComputeFrameBlockSize(EncoderSession& session, const EncoderConfig& config) {
  int64_t y = 0, u = 0, v = 0;
  if (session.capture.boardConverts.load()) {
    int64_t w, h;
    if (isHDTV.load()) {
      w = config.hdtv720 ? 1280 : 1920;
      h = config.hdtv720 ? 720 : 1080;
    } else {
      w = 720;
      // A height below 480 is doubled, so 240 gives 480 lines.
      h = VideoResH.load() < 480 ? 2 * VideoResH.load() : VideoResH.load();
    }
    y = w * h;
    // Half of y for each of u and v makes two bytes per pixel in total.
    u = v = y / 2;
  } else {
    CodecPlaneSizes(session, &y, &u, &v);
  }
  int64_t block = y + u + v + 8192;
  const bool vanc = config.vancCapture != 0;
  if (vanc)
    block = static_cast<int64_t>(GetCaptureLinePitch(session.capture)) * (session.capture.vancLines.load() + 48) +
            (block / 3) * 4 + 8192;
  block = std::max<int64_t>(block, vanc ? 1286400 : 964800);
  block = (block + 1023) / 1024 * 1024;
  return static_cast<int32_t>(block);
}


void FailNextSlotAllocationsForTest(int count) { RunningEncoderSession().slotBlocks.failAllocations = count; }

int InitVideoEncodingBuffers() { return InitVideoEncodingBuffers(RunningEncoderSession()); }

int InitVideoEncodingBuffers(EncoderSession& session) {
  SlotBlocks& blocks = session.slotBlocks;
  PipelineThreads& threads = session.threads;
  FrameQueue& q = session.queue;
  InstallPipelineHandlers();
  CreateTimerEvent();
  // This must come before the loop below clears the slot pointers, because closing still needs
  // them to free the old blocks.
  if (blocks.sliceTable != nullptr || threads.video.id.load() != 0 || threads.audio.id.load() != 0)
    CloseVideoEncodingBuffers(session);
  for (int i = 0; i < kSlotCapacity; ++i) {
    q.gVBufferFrame[i] = q.gVBufferRaw[i] = q.gVBufferAudio[i] = nullptr;
    q.gVBufferVanc[i] = nullptr;
  }
  // One record for the slots' layout: the latency they hold, the slice count and ancillary lines they
  // are laid out for (the one the codec was set up with, published by the restart before).
  const std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
  const int32_t slots = ComputeMaxVBuffers(config->latencySeconds, VideoFPS.load());
  q.MAX_VBUFFERS = slots;
  LogPrintf("InitVideoEncodingBuffers  .... %d buffers", slots);
  const int32_t block = ComputeFrameBlockSize(session, *config);
  q.gFrameBlockSize = block;
  LogPrintf("Single Video Frame Alloc size=%d\n", block);
  {
    // The capture figures are reset together under the queue's lock, so a reader holding it sees
    // no mix of old and new counts.
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    q.stats = CaptureStatistics{};
    q.gVideoFramesCaptured = 0;
    session.figures.encodedPictureCount = 0;
  }
  ResetAudioCodingState(session);

  const int slices = config->slices;
  blocks.slices = slices;
  // Only 16 bytes per slice are used in each slot; the rest leaves ample room for the alignment
  // shift.
  const size_t tableBytes = static_cast<size_t>(slots) * std::max(1, slices) * 128;
  // The extra 32 bytes cover the shift made by Align16.
  const size_t pcmBytes = static_cast<size_t>(slots) * kSlotPcmBytes + 32;
  const size_t countBytes = static_cast<size_t>(slots) * 8 + 32;
  const size_t vancBytes = static_cast<size_t>(slots) * kSlotVancWords * 4 + 32;
  blocks.sliceTable = static_cast<uint8_t*>(SlotAlloc(blocks, tableBytes));
  blocks.pcm = static_cast<uint8_t*>(SlotAlloc(blocks, pcmBytes));
  blocks.pcmCount = static_cast<uint8_t*>(SlotAlloc(blocks, countBytes));
  blocks.vanc = static_cast<uint8_t*>(SlotAlloc(blocks, vancBytes));
  blocks.vancCount = static_cast<uint8_t*>(SlotAlloc(blocks, countBytes));
  // The product is taken in double because it can pass the 32-bit range: 600 slots of 4155392
  // bytes are about 2.5 billion.
  LogPrintf("Video buffers size=%2.1f MBytes", static_cast<double>(static_cast<float>((static_cast<double>(slots) * block + 128) / 1048576.0)));
  LogPrintf("Audio buffers size=%2.1f MBytes", static_cast<double>(static_cast<float>(pcmBytes / 1048576.0)));
  LogPrintf("Index buffers size=%2.1f KBytes", static_cast<double>(static_cast<float>(countBytes / 1024.0)));
  LogPrintf("VANC buffers size=%2.1f MBytes", static_cast<double>(static_cast<float>(vancBytes / 1048576.0)));
  LogPrintf("VANC Index buffers size=%2.1f KBytes", static_cast<double>(static_cast<float>(countBytes / 1024.0)));
  if (!blocks.sliceTable || !blocks.pcm || !blocks.pcmCount || !blocks.vanc || !blocks.vancCount) {
    // The setting is stored first because the exit below does not return.
    if (config->CaptureVANC != 0) WriteSettingInt("CaptureVANC", 0);
    LogPrintf("Main encoding, Error allocating memory buffers.\nPlease restart the application.");
    EndProgramAfterAllocationFailure();
  }

  EnsureEvent(q.gVideoFrameEvent, false);
  // This one starts signalled, so a first wait for it returns at once.
  EnsureEvent(q.gAudioDoneEvent, true);
  EnsureEvent(q.gAudioStartEvent, false);

  const bool boardConverts = session.capture.boardConverts.load() != 0;
  if (threads.video.id.load() == 0) {
    uint8_t* pcm = Align16(blocks.pcm);
    uint8_t* vanc = Align16(blocks.vanc);
    uint8_t* tables = Align16(blocks.sliceTable);
    for (int i = 0; i < slots; ++i) {
      q.gVBufferAudio[i] = pcm + static_cast<size_t>(i) * kSlotPcmBytes;
      q.gVBufferVanc[i] = reinterpret_cast<uint32_t*>(vanc + static_cast<size_t>(i) * kSlotVancWords * 4);
      q.gVBufferAudioBytes[i] = q.gVBufferVancCount[i] = 0;
      q.gVBufferVideoTime[i] = q.gVBufferAudioTime[i] = 0;
      // Here the frame pointer leads to a table of picture pointers, not to pixels, and
      // gVBufferRaw stays null. With 4 slices a slot takes 64 bytes, so slot 3 starts at offset
      // 192.
      if (slices > 0 && !boardConverts) {
        // 2 x slices pointers, all null until the convertors allocate the slice pictures.
        q.gVBufferFrame[i] = tables + static_cast<size_t>(i) * slices * 16;
        std::memset(q.gVBufferFrame[i], 0, static_cast<size_t>(slices) * 16);
        continue;
      }
      uint8_t* raw = static_cast<uint8_t*>(SlotAlloc(blocks, static_cast<size_t>(block) + 128));
      if (raw == nullptr) {
        LogPrintf("Main encoding, Error allocating memory buffers.\nPlease restart the application i=%d MAX_VBUFFERS=%d.",
                  i, slots);
        EndProgramAfterAllocationFailure();
      }
      // The raw address is kept because only it can be freed; the aligned one is for access.
      q.gVBufferRaw[i] = raw;
      q.gVBufferFrame[i] = Align16(raw);
      if (!boardConverts) {
        int64_t y = 0, u = 0, v = 0;
        CodecPlaneSizes(session, &y, &u, &v);
        std::memset(q.gVBufferFrame[i], 0, static_cast<size_t>(y));
        // Zero luma with chroma at 128 is black; zero chroma would show as green.
        std::memset(q.gVBufferFrame[i] + y, 128, static_cast<size_t>(u + v));
      }
    }
    // Stop is cleared before the start, or a flag left from the last run could end the new thread
    // at once.
    threads.video.stop = 0;
    threads.audio.stop = 0;
    threads.video.id = 1;
    threads.video.handle = StartPipelineThread(VideoEncodingThread, &session, "VideoEncoding");
    if (threads.video.handle == nullptr) threads.video.id = 0;
    threads.audio.id = 1;
    threads.audio.handle = StartPipelineThread(AudioEncodingThread, &session, "AudioEncoding");
    if (threads.audio.handle == nullptr) threads.audio.id = 0;
  }

  if (!boardConverts) {
    // With a slice count of zero one convertor still runs and handles index 0.
    for (int i = 0; i < std::max(1, slices); ++i) {
      EnsureEvent(threads.convertStart[i], false);
      EnsureEvent(threads.convertDone[i], false);
      threads.convertors[i].stop = 0;
      // The id is set before the start because the thread clears it on leaving; set afterwards, it
      // could mark an ended thread as running.
      threads.convertors[i].id = static_cast<uint32_t>(i + 1);
      // The thread keeps a pointer to this record, so it lives in the session and not on this
      // function's stack.
      session.convertorStarts[i] = SliceThreadStart{&session, i};
      threads.convertors[i].handle =
          StartPipelineThread(SliceConvertorThread, &session.convertorStarts[i], "SliceConvertor");
      if (threads.convertors[i].handle == nullptr) threads.convertors[i].id = 0;
    }
  }

  q.audioCoderDelaySeconds = 0;
  q.CaptureAudioTime = 0;
  q.CaptureVideoTime = 0;
  q.VBUFFER_INDEX = 0;
  Net_Layer_ClearSendFigures(false);
  LogPrintf("-------------------------------------------------------");
  // The total leaves out the slice table and the two count blocks.
  LogPrintf("InitVideoEncodingBuffers done. total size=%2.1f MBytes",
            static_cast<double>(static_cast<float>((static_cast<double>(slots) * block + pcmBytes + vancBytes) / 1048576.0)));
  return 1;
}

