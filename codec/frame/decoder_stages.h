// Stages of P and R frames that the decoder shares with the macroblock layer and motion compensation,
// reached through one table of entry points that their modules set. Until an entry is set, a frame
// that needs it is refused as undecodable (I and S frames need none).
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/frame/codec_context.h"

struct DECODER_STAGES {
  // Reads sections 16 to 20 at `sections` (`available` bytes) into the macroblock information; returns
  // the bytes used, or -1 when they cannot be read.
  std::atomic<int32_t (*)(CODEC_CONTEXT* ctx, const uint8_t* sections, int32_t available)> decodeMacroblockLayer{
      nullptr};
  // Overlapped prediction of the blocks PredictFrame left to it.
  std::atomic<void (*)(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v)> decodeMotionCompensate{nullptr};
  // Non-zero when the luma 8x8 block with macroblock-information index `index` is an intra-DC block
  // (refSelect set) of the frame being decoded.
  std::atomic<int32_t (*)(const CODEC_CONTEXT* ctx, int32_t index)> isIntraDcBlock{nullptr};
};

extern DECODER_STAGES gDecoderStages;
