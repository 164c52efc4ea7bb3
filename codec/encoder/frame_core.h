// The frame encode core: the common second half of I, P and R frame coding. It applies the
// pre-filters, decides every 8x8 block of Y, U and V (intra or inter, frame or field transform),
// transforms it into transformedBlocks, hands a P or R frame back as an I-frame request when too many
// blocks are intra or the scene changed, and drives texture coding until the frame fits its budget.
#pragma once

#include <cstdint>

#include "codec/encoder/frame_core_rules.h"

struct CODEC_CONTEXT;

// One plane of the frame as the bands see it.
struct BAND_RECORD {
  CODEC_CONTEXT* ctx;
  int32_t kind;               // 0 Y, 1 U, 2 V
  const uint8_t* source;      // the plane the blocks are taken from (input or its denoised copy)
  const uint8_t* prediction;  // motion-compensated prediction, null in I frames
  int32_t width, height;      // plane size; row stride = width
  int64_t firstRecord;        // index of the plane's first block record
  // Residual energy up to which an inter block is proved to quantise to nothing (-1: no proof); such a
  // block is not transformed and leaves with no texture, as texture coding would leave it.
  int32_t zeroEnergy = -1;
};

// Decides and transforms the blocks of block rows firstBlockRow..endBlockRow-1 of the band's plane,
// each block together with the one below it. Adds the blocks' activity to *activitySum for luma.
// Returns the number of blocks decided intra.
int64_t EncodeBand(const BAND_RECORD& band, int32_t firstBlockRow, int32_t endBlockRow, int64_t* activitySum);

// Texture coding of the frame's decided blocks: CodeFrameTexture, or a stand-in a test puts in its
// place (null returns to CodeFrameTexture). Not for use while a frame codes.
void SetFrameTextureCoder(CodeTextureFn coder);

// Codes the frame's blocks at out (inside outputBuffer) under budgetBytes. predY..predV are null for
// an I frame. Returns the bytes the texture coder wrote, -1 to ask for an I frame, or 7000000 as the
// overflow mark.
int32_t EncodeFrameCore(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* predY,
                        const uint8_t* predU, const uint8_t* predV, uint8_t* out, int32_t budgetBytes);

// The I-frame entry of the core.
int32_t EncodeIFrame(CODEC_CONTEXT* ctx, void* reserved, uint8_t* out, uint8_t* y, uint8_t* u, uint8_t* v,
                     uint8_t* blockMap, int32_t width, int32_t height, int32_t budgetBytes);
