// The frame queue's set-up and tear-down (the slots themselves, their counters and events:
// pipeline/frame_queue.h): InitVideoEncodingBuffers allocates the slots and starts the video, audio
// and slice convertor threads, CloseVideoEncodingBuffers stops them and frees the slots.
#pragma once

#include <cstdint>

#include "pipeline/codec_setup.h"  // InstallPipelineHandlers, OnSliceCountChange
#include "pipeline/frame_queue.h"
#include "pipeline/slot_buffers.h"  // CloseVideoEncodingBuffers

struct EncoderConfig;
struct EncoderSession;
// Bytes of one picture block for the current geometry, the session's codec instances and the record's
// HD lines and ancillary-line capture.
int32_t ComputeFrameBlockSize(EncoderSession& session, const EncoderConfig& config);

// Installs the pipeline's handlers (InstallPipelineHandlers), allocates the slots and starts the video,
// audio and slice convertor threads; 1.
// The video thread is started with `session`, whose codec set it codes with.
int InitVideoEncodingBuffers(EncoderSession& session);
// The running session's (the capture start).
int InitVideoEncodingBuffers();
