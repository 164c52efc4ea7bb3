// The frame slots' memory and the tear-down of the frame queue: CloseVideoEncodingBuffers stops the
// video, audio and slice convertor threads, frees the slots and closes the queue's events
// (InitVideoEncodingBuffers, pipeline/frame_slots.h, allocates and starts them).
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/frame_queue.h"

// The five fixed blocks of the queue: the slice picture tables, the PCM blocks and their counts, the
// VANC blocks and their counts; null while the queue is closed. InitVideoEncodingBuffers makes them and
// CloseVideoEncodingBuffers frees them, both on the restart's thread; failAllocations counts the
// allocations a test makes fail.
struct SlotBlocks {
  std::atomic<int> failAllocations{0};
  uint8_t* sliceTable = nullptr;
  uint8_t* pcm = nullptr;
  uint8_t* pcmCount = nullptr;
  uint8_t* vanc = nullptr;
  uint8_t* vancCount = nullptr;
};
extern SlotBlocks gSlotBlocks;

void CloseVideoEncodingBuffers();
