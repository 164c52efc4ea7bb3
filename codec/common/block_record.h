// BLOCK_RECORD: one 16-byte record per 8x8 block of Y, U and V, held in the instance's blockRecords:
// all Y blocks, then all U blocks, then all V blocks, each plane row by row. Written by the frame
// core and texture coding, read by the section writers, the reconstruction and the decoder.
#pragma once

#include <cstdint>

struct BLOCK_RECORD {
  uint8_t HasTexture;      // 1: the block carries texture (the decoder keeps the coded flag here)
  uint8_t Coded;           // non-zero: the block has at least one non-zero level
  uint8_t Plane;           // 0 Y, 1 U, 2 V
  uint8_t QuantCode;       // quantiser code 0..15 of the block's macroblock (16: quantise to nothing)
  uint8_t Intra;           // 1 intra block, 0 inter block
  uint8_t FrameTransform;  // 1 frame block, 0 field block
  int16_t Dc;              // the block's DC level
  int32_t ResidualEnergy;  // the frame core's residual measure
  uint16_t Activity;       // activity of the block's source samples
  uint8_t LastPos;         // 1 + scan position of the last non-zero AC level, 1 when none
  uint8_t Merged16;        // 1 on the four luma records of a half-resolution macroblock
};
static_assert(sizeof(BLOCK_RECORD) == 16, "block records are 16 bytes");
