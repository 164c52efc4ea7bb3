// Block-size decisions after the macroblock search, driven by how much of the bit budget the vectors
// would take: split macroblocks into four 8x8 vectors when side information is cheap, search one vector
// per 32x32 group when it is dear, and force groups back to their group vector until it fits. All three
// leave the final per-8x8 vectors to PropagateLevelVectors, which the caller runs after each.
#pragma once

#include <cstdint>

#include "codec/common/macroblock_info.h"

struct CODEC_CONTEXT;

// Margin by which a group's split must beat its group vector to be kept.
inline constexpr int32_t kGroupSplitMargin = 127;
// costSplit32 of a group whose group vector won (the group is not kept split).
inline constexpr int32_t kGroupNotSplit = -1;

// Thresholds of the decisions: round(20 Q / B), round(100 Q / B) without limits, and round(Q / B)
// limited to 10..128, with B the per-macroblock budget of the motion search.
int32_t SplitThreshold8(const CODEC_CONTEXT* ctx);
int32_t SplitPenalty8(const CODEC_CONTEXT* ctx);
int32_t GroupThreshold32(const CODEC_CONTEXT* ctx);

// The 8x8 split decision over all macroblocks. Returns 0; does nothing for a picture under 8 pixels.
int32_t DecideSplit8x8(CODEC_CONTEXT* ctx);
// Best 8x8 vector for block (bx, by) over both pictures; returns its cost.
int32_t SearchBlock8x8Pair(CODEC_CONTEXT* ctx, MACROBLOCK_INFO* record, int32_t bx, int32_t by,
                           const MACROBLOCK_INFO* defaultNeighbour, int32_t threshold);
// Best 8x8 vector on the picture the record's refSelect names; returns cost8.
int32_t SearchBlock8x8(CODEC_CONTEXT* ctx, MACROBLOCK_INFO* record, int32_t bx, int32_t by,
                       const MACROBLOCK_INFO* defaultNeighbour, int32_t threshold);
// Cross refinement of vecX/vecY at 8x8.
int32_t CrossSearch8x8(CODEC_CONTEXT* ctx, const uint8_t* currentBlock, MACROBLOCK_INFO* record, int32_t bx,
                       int32_t by, int32_t startLevel, int32_t threshold);
// One candidate on the context's searchRefY; stored in vecX/vecY/cost8 when threshold + SAD < cost8.
// 1 when accepted, else 0.
int32_t Cost8x8(CODEC_CONTEXT* ctx, const uint8_t* currentBlock, MACROBLOCK_INFO* record, int32_t x, int32_t y,
                int32_t vx, int32_t vy, int32_t threshold);

// The 32x32 group search, groups in column order; returns the number of groups set to level 2. With
// forceGroup every group takes its group vector.
int32_t SearchGroups32x32(CODEC_CONTEXT* ctx, int32_t forceGroup);
// Cross refinement of vec32X/vec32Y and the group cost (costZero of the group's top-left record).
int32_t CrossSearch32(CODEC_CONTEXT* ctx, uint8_t* const* blocks, MACROBLOCK_INFO* record, int32_t gx, int32_t gy,
                      int32_t startLevel, int32_t threshold);
// Cost of a group vector for the packed blocks (the sixteen 8x8 blocks of the group, row by row);
// kNoCandidateCost when not admissible, the running sum + 10 once it passes limit.
int32_t Cost32x32(CODEC_CONTEXT* ctx, uint8_t* const* blocks, int32_t x, int32_t y, int32_t vx, int32_t vy,
                  int32_t limit);

// Forces split-kept groups whose group vector costs less than 251 << shift more than their split.
// Returns 1 when at least one examined group kept its split, else 0.
int32_t PruneMotionVectors(CODEC_CONTEXT* ctx, int32_t shift);
