// The per-frame stages an instance runs: rate control (frame type and Q) and frame compression.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// Refills Buffer, chooses the frame type and Q. Returns 0.
int32_t CodecRateControl(CODEC_CONTEXT* ctx, int32_t decideFlag);
// Codes the instance's input picture into out; returns the frame's bytes, 0 when it cannot be coded.
int32_t CodecCompressFrame(CODEC_CONTEXT* ctx, uint8_t* out, int32_t decideFlag);
// The frame CodecCompressFrame coded last will not reach the decoder: the pipeline replaces it by an S
// frame, or cannot send it. Its intra-refresh band goes back to where the decoder has it, so that the
// next R frame refreshes that band again, and the plane names go back to what they were before the frame
// (also when the reference was rotated after it), so that the next frame is predicted from the pictures
// the decoder holds. Nothing changes for a frame that moved no band and rotated nothing (an S frame).
void CodecFrameNotSent(CODEC_CONTEXT* ctx);
