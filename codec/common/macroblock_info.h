// MACROBLOCK_INFO: one record per 8x8 luma block of the coded picture, (width / 8) x (height / 8)
// records row by row in the context's macroblockInfo. Motion search and the block-size decisions
// write them, the macroblock layer codes them, prediction reads them, and the decoder fills them from
// the stream. The array is never cleared as a whole: a new P or R frame still finds the vectors of the
// last one.
//
// Vector units: every component counts half pixels and is biased by 4096 (4096 = no motion, valid
// 0..8191). For a component v the whole-pixel part is (v >> 1) - 2048 and v & 1 marks a half-pixel
// position; the half-pel phase (vx & 1) + 2 (vy & 1) picks entry 3 - phase of a phase table.
//
// Modes (twoVectors, refSelect): (0, 0) one vector into the previous picture; (0, 1) one vector into
// the older picture; (1, 0) field prediction, top field by vec, bottom field by vec2 (the bottom
// field's zero motion is (4096, 4098)); (1, 1) average of the previous picture at vec and the older
// picture at vec2. With the context's refreshExtended set, (0, 1) marks an intra DC block instead:
// vecY holds the luma mean, vec2X and vec2Y the U and V means of its macroblock.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

struct MACROBLOCK_INFO {
  int16_t vecX;          // final vector of the block
  int16_t vecY;
  int16_t vec2X;         // second vector (bottom field or older picture); equal to vec with one vector
  int16_t vec2Y;
  uint8_t blockLevel;    // on a group's top-left record: 0 own 8x8, 1 16x16, 2 32x32, 3 64x64
  uint8_t twoVectors;
  uint8_t covered;       // decoder: the record's vectors are final for the frame
  uint8_t refSelect;
  uint8_t codeFlagA;     // non-zero: the luma is left to overlapped prediction
  uint8_t codeFlagB;     // non-zero: the chroma is left to overlapped prediction
  uint8_t refSelect32;   // reference of the 32x32 group vector
  int16_t vec16X;        // level vectors, on the group's top-left record
  int16_t vec16Y;
  int16_t vec32X;
  int16_t vec32Y;
  int16_t vec64X;
  int16_t vec64Y;
  int32_t cost8;
  int32_t cost16;
  int32_t costZero;      // 16x16 zero-vector SAD; on a 32x32 group's top-left record the best 32x32 cost
  int32_t costZero8;
  int32_t costSplit32;
  int32_t costZero32;
};

// The context reserves width x height bytes for the array: 64 bytes per record at most.
static_assert(sizeof(MACROBLOCK_INFO) <= 64, "macroblock records fit the context's array");

inline constexpr int16_t kZeroMotion = 4096;
// Cost of a candidate that may not be used.
inline constexpr int32_t kNoCandidateCost = 0x100000;

// The stand-in for a missing left or upper neighbour in the motion search: zero motion everywhere
// (the bottom field's zero being 4098), cost16 0, twoVectors 1.
MACROBLOCK_INFO DefaultNeighbourInfo();

// Gives a record of a block group the group's motion (vectors, two-vector mode, reference) from the
// group's top-left record, with block level 0: how every record but the top-left one of a group reads.
inline void CopyGroupMotion(const MACROBLOCK_INFO& top, MACROBLOCK_INFO& r) {
  r.vecX = top.vecX;
  r.vecY = top.vecY;
  r.twoVectors = top.twoVectors;
  r.vec2X = top.vec2X;
  r.vec2Y = top.vec2Y;
  r.refSelect = top.refSelect;
  r.blockLevel = 0;
}

// Clears twoVectors, refSelect, codeFlagA and codeFlagB of every record; vectors and costs stay.
void ResetMacroblockInfo(CODEC_CONTEXT* ctx);

// Copies the level vectors kept on each group's top-left record into every record of the group, and
// makes vec2 equal to vec on every one-vector record. With `split` set the picture is walked in row
// ranges by MultipleCPU; the result is the same. Returns 0.
int32_t PropagateLevelVectors(CODEC_CONTEXT* ctx, int32_t split);

// The worker of one range: 8x8 block rows firstRow up to but excluding endRow, which must be
// multiples of 8 (or the picture's last row) so that no group straddles two ranges. Returns 0.
int32_t PropagateBlockRows(CODEC_CONTEXT* ctx, int32_t firstRow, int32_t endRow);
