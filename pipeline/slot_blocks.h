// The frame queue's fixed blocks, a member of the encoder session (pipeline/encoder_session.h) that the
// frame slots (pipeline/frame_slots.h, pipeline/slot_buffers.h) allocate and free. Kept apart from
// those functions so that the session can hold them without depending on them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

// The five fixed blocks of the queue: the slice picture tables, the PCM blocks and their counts, the
// VANC blocks and their counts; null while the queue is closed. A member of the encoder session
// (pipeline/encoder_session.h): InitVideoEncodingBuffers makes them and CloseVideoEncodingBuffers frees
// them, both on the restart's thread (the session's end frees what is left); failAllocations counts the
// allocations a test makes fail.
struct SlotBlocks {
  SlotBlocks() = default;
  SlotBlocks(const SlotBlocks&) = delete;
  SlotBlocks& operator=(const SlotBlocks&) = delete;
  ~SlotBlocks() { Free(); }
  // Frees the five blocks (the slots' own pictures are freed by CloseVideoEncodingBuffers).
  void Free() {
    for (uint8_t** b : {&sliceTable, &pcm, &pcmCount, &vanc, &vancCount}) {
      std::free(*b);
      *b = nullptr;
    }
  }

  std::atomic<int> failAllocations{0};
  uint8_t* sliceTable = nullptr;
  uint8_t* pcm = nullptr;
  uint8_t* pcmCount = nullptr;
  uint8_t* vanc = nullptr;
  uint8_t* vancCount = nullptr;
  // The slice count the slots were laid out for (the record's at InitVideoEncodingBuffers): a slot of
  // a sliced layout holds a table of slice pictures, which CloseVideoEncodingBuffers frees by it.
  int slices = 0;
};
