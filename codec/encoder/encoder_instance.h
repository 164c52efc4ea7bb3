// The operations through which the encoding pipeline drives an encoder instance beyond the shared ones
// of codec/common/codec_instance.h: initialise it for encoding and code frames. None throws and none
// allocates outside the instance's arena.
#pragma once

#include <cstdint>

#include "codec/common/codec_instance.h"

// Initialises the instance for encoding. 1, or 0 as CodecInitInstance.
int CodecInitCompressor(CODEC_CONTEXT* ctx, int32_t width, int32_t height);

// Rate control, compression into outputBuffer (size in lastFrameBytes), then CodecEndFrame. 1 when a
// frame was coded, 0 otherwise (also for an instance that is not initialised).
int CodecEncodeFrame(CODEC_CONTEXT* ctx, int32_t decideFlag);
// Merges the arena's free blocks; 1 when lastFrameBytes is not 0.
int CodecEndFrame(CODEC_CONTEXT* ctx);
