// The codec instances of the pipeline: one for the whole picture, or one per horizontal slice. The
// codec set-up (pipeline/codec_setup.h) makes and frees them; the conversions, the preview and the
// status figures read them.
#pragma once

#include <atomic>

#include "codec/common/codec_context.h"
#include "pipeline/frame_queue.h"  // kMaxSlices

extern std::atomic<CODEC_CONTEXT*> gCodecContext;
extern std::atomic<CODEC_CONTEXT*> gSliceContexts[kMaxSlices];
