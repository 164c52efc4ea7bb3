// The frame slots' memory and the tear-down of the frame queue: CloseVideoEncodingBuffers stops the
// video, audio and slice convertor threads, frees the slots and closes the queue's events
// (InitVideoEncodingBuffers, pipeline/frame_slots.h, allocates and starts them).
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/frame_queue.h"
#include "pipeline/slot_blocks.h"

struct EncoderSession;
// Stops the session's queue threads, frees its slots and closes the queue's events.
void CloseVideoEncodingBuffers(EncoderSession& session);
// The running session's (the restart, the shutdown).
void CloseVideoEncodingBuffers();
