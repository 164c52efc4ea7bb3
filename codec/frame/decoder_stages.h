// Stages the decoder shares with the encoder's reconstruction and motion compensation, reached through
// one table of entry points. The modules that own them (DC prediction, half-resolution macroblocks,
// block post-filter, macroblock layer, prediction and deblocking) set their entries; until an entry is
// set the decoder runs without it: a missing post-filter or deblocking step is skipped, and a frame
// that needs a missing reader or predictor is refused as undecodable.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/frame/block_record.h"
#include "codec/frame/codec_context.h"

struct DECODER_STAGES {
  // The DC prediction of the block at column x, row y of a plane grid blocksPerRow wide.
  std::atomic<int32_t (*)(const BLOCK_RECORD* record, int32_t x, int32_t y, int32_t blocksPerRow,
                          int32_t frameType)>
      predictBlockDc{nullptr};
  // Half-resolution macroblocks: 8x8 inverse-transform output to 16x16 samples at p (pitch).
  std::atomic<void (*)(uint8_t* p, const int16_t* b, int32_t pitch, int32_t frameTransform)> upsampleHalfResIntra{
      nullptr};
  std::atomic<void (*)(uint8_t* p, const int16_t* b, int32_t pitch, int32_t frameTransform)> upsampleHalfResInter{
      nullptr};
  // Post-filter of the blocks around the block just finished at column x, row y of a plane with bw
  // blocks across and nr block rows (record and top-left sample of that block).
  std::atomic<void (*)(BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x, int32_t y)>
      postFilterNeighbourBlocks{nullptr};
  std::atomic<void (*)(CODEC_CONTEXT* ctx, BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x,
                       int32_t y)>
      postFilterNeighbourBlocksRefresh{nullptr};
  // Marks a block that carries no texture, then post-filters as above.
  std::atomic<void (*)(BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x, int32_t y)>
      markAndPostFilter{nullptr};
  std::atomic<void (*)(CODEC_CONTEXT* ctx, BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x,
                       int32_t y)>
      markAndPostFilterRefresh{nullptr};
  // Reads sections 16 to 20 at `sections` (`available` bytes) into the macroblock information; returns
  // the bytes used, or -1 when they cannot be read.
  std::atomic<int32_t (*)(CODEC_CONTEXT* ctx, const uint8_t* sections, int32_t available)> decodeMacroblockLayer{
      nullptr};
  // Overlapped prediction of the blocks PredictFrame left to it.
  std::atomic<void (*)(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v)> decodeMotionCompensate{nullptr};
  // Block-edge deblocking of intra-DC blocks after the texture of a frame decoded with refreshExtended.
  std::atomic<void (*)(CODEC_CONTEXT* ctx, uint8_t* y, int32_t flag)> deblockLumaPlane{nullptr};
  std::atomic<void (*)(CODEC_CONTEXT* ctx, uint8_t* plane, int32_t flag, int32_t isU)> deblockChromaPlane{nullptr};
  // Non-zero when the luma 8x8 block with macroblock-information index `index` is an intra-DC block
  // (refSelect set) of the frame being decoded.
  std::atomic<int32_t (*)(const CODEC_CONTEXT* ctx, int32_t index)> isIntraDcBlock{nullptr};
};

extern DECODER_STAGES gDecoderStages;
