/*
 * Holds the shared codec context pointers, null until stored elsewhere.
 */
#include "pipeline/codec_instances.h"

std::atomic<CODEC_CONTEXT*> gCodecContext{nullptr};
std::atomic<CODEC_CONTEXT*> gSliceContexts[kMaxSlices];
