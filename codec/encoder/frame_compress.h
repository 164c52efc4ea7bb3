// Frame compression: the attempt loop that turns the instance's input picture into one coded frame
// (length prefix, frame header, sections), re-codes a P or R frame that asks for it as an I frame,
// re-codes an overflowing frame with a coarser quantiser, replaces a frame that would break the budget
// by an S frame (header only; the decoder keeps its picture), and keeps the statistics that the next
// frame's rate control reads.
#pragma once

#include <cstdint>

#include "codec/common/frame_format.h"
#include "codec/encoder/codec_stages.h"

struct CODEC_CONTEXT;

// The frame core marks an overflowing frame with kFrameOverflowMark (codec/encoder/frame_core_rules.h).

// An S frame: the 4-byte length prefix (3) and the 3-byte header.
inline constexpr int32_t kSFrameBytes = 7;

// The coding stages the attempt loop drives. compressByType codes the sections of the frame in hand
// at position (by ctx->frameType) and returns their bytes, -1 to ask for an I frame, or a value of
// 700000 or more on overflow. reconstruct rebuilds the reference picture after a coded frame,
// swapReference rotates a single instance's planes, resetMacroblocks returns every macroblock record
// to its neutral state after an I frame. The codec's own stages are CompressFrameByType,
// ReconstructFrame, CodecSwapReference and SetMacroblockInfoNeutral.
struct FRAME_CODING_STAGES {
  int32_t (*compressByType)(CODEC_CONTEXT* ctx, uint8_t* position);
  void (*reconstruct)(CODEC_CONTEXT* ctx);
  int32_t (*swapReference)(CODEC_CONTEXT* ctx, int32_t position);
  void (*resetMacroblocks)(CODEC_CONTEXT* ctx);
};

// The frame-type dispatch: I frames go to the frame core (EncodeIFrame) with the input planes and
// frameTargetBits / 8 as budget; P and R frames go to the inter-frame coder with the same budget: the P
// and R frame flow (CodeInterFrame), which returns -1 when the frame core asks for an I frame.
int32_t CompressFrameByType(CODEC_CONTEXT* ctx, uint8_t* position);
// Puts a stand-in in place of the P and R frame flow; null returns to the codec's own. For tests; not
// for use while a frame codes.
using InterFrameCoderFn = int32_t (*)(CODEC_CONTEXT* ctx, uint8_t* position, int32_t budgetBytes);
void SetInterFrameCoder(InterFrameCoderFn coder);

// Puts stand-ins in place of the codec's own stages (copied; a null member keeps the codec's own
// stage); null returns to the codec's own. For tests; not for use while a frame codes.
void SetFrameCodingStages(const FRAME_CODING_STAGES* stages);
FRAME_CODING_STAGES GetFrameCodingStages();

// CodecCompressFrame (codec_stages.h) codes the input picture into out (at least
// kCodecOutputBufferBytes). It returns the total bytes written, length prefix included (also kept in
// frameBytes), or 0 when the frame cannot be coded (the coded size has no header entry). A P or R
// attempt that is abandoned (coded again, or replaced by an S frame) leaves the reconstruction target
// planes, guard rows included, as they were before the frame.

// Refills the budget and writes a 7-byte S frame into outputBuffer on the pipeline's request. The
// planes are not rotated. Returns 1.
int CodecEncodeSFrame(CODEC_CONTEXT* ctx);

// Bookkeeping after every frame, by the type of the frame just written (frameBytes, Q, frameType).
void UpdateRateStatistics(CODEC_CONTEXT* ctx);
