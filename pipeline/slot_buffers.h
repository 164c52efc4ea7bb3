// The frame slots' memory and the tear-down of the frame queue: CloseVideoEncodingBuffers stops the
// video, audio and slice convertor threads, frees the slots and closes the queue's events
// (InitVideoEncodingBuffers, pipeline/frame_slots.h, allocates and starts them).
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/frame_queue.h"

// The five fixed blocks of the queue: the slice picture tables, the PCM blocks and their counts, the
// VANC blocks and their counts; null while the queue is closed. A member of the encoder session
// (pipeline/encoder_session.h): InitVideoEncodingBuffers makes them and CloseVideoEncodingBuffers frees
// them, both on the restart's thread (the session's end frees what is left); failAllocations counts the
// allocations a test makes fail.
struct SlotBlocks {
  SlotBlocks() = default;
  SlotBlocks(const SlotBlocks&) = delete;
  SlotBlocks& operator=(const SlotBlocks&) = delete;
  ~SlotBlocks();
  // Frees the five blocks (the slots' own pictures are freed by CloseVideoEncodingBuffers).
  void Free();

  std::atomic<int> failAllocations{0};
  uint8_t* sliceTable = nullptr;
  uint8_t* pcm = nullptr;
  uint8_t* pcmCount = nullptr;
  uint8_t* vanc = nullptr;
  uint8_t* vancCount = nullptr;
};
struct EncoderSession;
// Stops the session's queue threads, frees its slots and closes the queue's events.
void CloseVideoEncodingBuffers(EncoderSession& session);
// The running session's (the restart, the shutdown).
void CloseVideoEncodingBuffers();
