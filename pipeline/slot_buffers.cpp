/*
 * Takes the frame queue down in a fixed order: encoding is switched off and the threads woken, the
 * video callbacks are waited for, the threads are stopped and joined, and then the slots, shared
 * blocks and events go. gAVBufferLock is held for the switch-off and again for the freeing, but
 * not during the waits between them. A repeated call that finds no slice table and no video or
 * audio thread returns early.
 */
#include "pipeline/slot_buffers.h"

#include <cstdlib>
#include <mutex>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/slice_count.h"
#include "core/timer_event.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encoder_session.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"

namespace {

// The exchange empties the slot before closing, so an event is closed once and later loads see
// null.
void CloseEventSlot(std::atomic<platform::Event*>& slot) {
  if (platform::Event* e = slot.exchange(nullptr)) platform::CloseEvent(e);
}

// Stops a thread cooperatively: stop flag, its wake-up event(s), then 100-ms waits on gTimerEvent
// until it has cleared its own id.
void StopThread(PipelineThreadRecord& t, std::atomic<platform::Event*>* wake1, std::atomic<platform::Event*>* wake2) {
  // Flag and events are set again on each round, so a wake-up used up before the thread saw the
  // flag is repeated. There is no time limit: the caller stays here until the thread clears its
  // id.
  while (t.id.load() != 0) {
    t.stop = 1;
    if (wake1 && wake1->load()) platform::SetEvent(wake1->load());
    if (wake2 && wake2->load()) platform::SetEvent(wake2->load());
    platform::WaitForEvent(gTimerEvent.load(), 100);
  }
  // A cleared id only shows that the thread is leaving; the join waits for its real end before the
  // handle is closed.
  if (t.handle != nullptr) {
    platform::WaitForThread(t.handle, platform::kInfinite);
    platform::CloseThread(t.handle);
    t.handle = nullptr;
  }
}

}  // namespace

void CloseVideoEncodingBuffers() { CloseVideoEncodingBuffers(RunningEncoderSession()); }

void CloseVideoEncodingBuffers(EncoderSession& session) {
  SlotBlocks& blocks = session.slotBlocks;
  PipelineThreads& threads = session.threads;
  FrameQueue& q = session.queue;
  if (blocks.sliceTable == nullptr && threads.video.id.load() == 0 && threads.audio.id.load() == 0) {
    LogPrintf("CloseVideoEncodingBuffers is already done!");
    return;
  }
  // StopThread waits on gTimerEvent, so this comes before the first stop.
  CreateTimerEvent();
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gEncodingEnabled = 0;
    threads.video.stop = 1;
    for (auto* e : {q.gVideoFrameEvent.load(), q.gAudioStartEvent.load(), q.gAudioDoneEvent.load()})
      if (e) platform::SetEvent(e);
  }
  WaitForVideoCallbacks();
  StopThread(threads.video, &q.gAudioDoneEvent, &q.gVideoFrameEvent);
  StopThread(threads.audio, &q.gAudioStartEvent, nullptr);
  if (!session.capture.boardConverts.load()) {
    for (int i = 0; i < kMaxSlices; ++i) {
      StopThread(threads.convertors[i], &threads.convertStart[i], nullptr);
      CloseEventSlot(threads.convertStart[i]);
      CloseEventSlot(threads.convertDone[i]);
    }
  }
  LogPrintf("Audio/VideoEncoding Threads terminated");

  if (blocks.sliceTable != nullptr) {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    const int slices = blocks.slices;
    // A slot with a raw block is freed through it. Otherwise, in a sliced layout, its frame
    // pointer is a table whose second half holds the blocks to free: with 4 slices, entries 4 to
    // 7. The tables are read here, so blocks.Free() has to come after the loop.
    for (int i = 0; i < kSlotCapacity; ++i) {
      if (q.gVBufferRaw[i] != nullptr) {
        std::free(q.gVBufferRaw[i]);
      } else if (slices > 0 && q.gVBufferFrame[i] != nullptr) {
        auto** table = reinterpret_cast<uint8_t**>(q.gVBufferFrame[i]);
        for (int k = 0; k < slices; ++k) std::free(table[slices + k]);
      }
      q.gVBufferFrame[i] = q.gVBufferRaw[i] = q.gVBufferAudio[i] = nullptr;
      q.gVBufferVanc[i] = nullptr;
    }
    blocks.Free();
    q.VBUFFER_INDEX = 0;
  }
  // Outside gAVBufferLock: the sender's figures are the net layer's, under its own lock, which the
  // video thread holds while it asks for the queue's figures (the stream description's audio delay).
  Net_Layer_ClearSendFigures(false);
  CloseEventSlot(q.gVideoFrameEvent);
  CloseEventSlot(q.gAudioStartEvent);
  CloseEventSlot(q.gAudioDoneEvent);
  LogPrintf("CloseVideoEncodingBuffers Cleaning up temp data.");
  FreeConversionScratch(session.conversion);
  LogPrintf("CloseVideoEncodingBuffers done.");
}
