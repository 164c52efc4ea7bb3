// The frame slots' memory and the tear-down of the frame queue: CloseVideoEncodingBuffers stops the
// video, audio and slice convertor threads, frees the slots and closes the queue's events
// (InitVideoEncodingBuffers, pipeline/frame_slots.h, allocates and starts them).
#pragma once

#include <cstdint>

#include "pipeline/frame_queue.h"

// The five fixed blocks of the queue: the slice picture tables, the PCM blocks and their counts, the
// VANC blocks and their counts; null while the queue is closed.
extern uint8_t* gSliceTableBlock;
extern uint8_t* gPcmBlock;
extern uint8_t* gPcmCountBlock;
extern uint8_t* gVancBlock;
extern uint8_t* gVancCountBlock;

void CloseVideoEncodingBuffers();
