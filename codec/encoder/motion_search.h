// Macroblock motion search of P and R frames: for every 16x16 luma macroblock the prediction with the
// lowest SAD among one vector into the previous picture, one into the older picture, a pair of field
// vectors or the average of both pictures, written into the macroblock's MACROBLOCK_INFO records.
// Vectors are in half pixels biased by 4096; the last level of every cross search steps by half a
// pixel. A later candidate replaces the best one only when it is cheaper by more than a threshold that
// grows with Q and shrinks with the bit budget, so predicted and already found vectors win ties and the
// vector field stays cheap to code.
#pragma once

#include <cstdint>

#include "codec/common/macroblock_info.h"

struct CODEC_CONTEXT;

// Bits per macroblock worth 30 % of a frame's budget: ((kbps x 1024) / fps) x 0.3 / ((w x h) >> 8),
// the product in integers, the division by fps in single precision, the rest in double precision.
// 0 when the target, the frame rate or the picture is not positive.
double MotionBudgetPerMacroblock(const CODEC_CONTEXT* ctx);
// floor(scale x Q / B + 0.5) for that budget B, limited to 1 << 20 either way (a budget of 0 gives the
// upper limit, never a division by zero).
int32_t MotionScaledThreshold(const CODEC_CONTEXT* ctx, int32_t scale);
// The search's candidate threshold t: floor(10 Q / B + 0.5) limited to 10..128.
int32_t MotionSearchThreshold(const CODEC_CONTEXT* ctx);

// The halved sum of two vector components, rounded half away from zero motion.
int32_t PredictComponent(int32_t a, int32_t b);

// Admissibility of a block of size x size samples (size 8 or 16) at whole-pixel position (x0, y0)
// with half-pel phases hx, hy for the macroblock at pixel (mbX, mbY): the ordinary limits, and in a
// refresh frame the refresh-map rule. `fieldLow` is the lowest frame row used for the lower limits
// (y0, or y0 - hy for a field block); `lowerSlack` is how far below the picture y0 + hy may lie in a
// refresh frame (8 for macroblocks, 16 for 8x8 blocks).
bool CandidateAdmissible(const CODEC_CONTEXT* ctx, int32_t mbX, int32_t mbY, int32_t x0, int32_t y0,
                         int32_t hx, int32_t hy, int32_t size, int32_t fieldLow, int32_t lowerSlack);

// Runs the band search over all macroblock rows; returns the macroblock count (w >> 4) x (h >> 4).
int32_t MotionSearchBands(CODEC_CONTEXT* ctx);
// Searches macroblock rows firstRow up to but excluding endRow. Returns 0.
int32_t MotionSearchBandRows(CODEC_CONTEXT* ctx, int32_t firstRow, int32_t endRow);

// SAD of the packed current 16x16 block against `reference` at macroblock pixel (x, y) displaced by
// (vx, vy); kNoCandidateCost when the position may not be used.
int32_t SearchCost16x16(CODEC_CONTEXT* ctx, const uint8_t* reference, int32_t w, int32_t h,
                        const uint8_t* currentBlock, int32_t x, int32_t y, int32_t vx, int32_t vy);
// The same for one field (16 wide, 8 rows, packed), the reference read at twice the plane stride.
int32_t SearchCost16x8(CODEC_CONTEXT* ctx, const uint8_t* reference, int32_t w, int32_t h,
                       const uint8_t* currentField, int32_t x, int32_t y, int32_t vx, int32_t vy);

// Cross refinement of vec16X/vec16Y/cost16 of the macroblock's top-left record. Return 1.
int32_t CrossSearch16x16(CODEC_CONTEXT* ctx, int32_t budget, const uint8_t* reference, int32_t w, int32_t h,
                         const uint8_t* currentBlock, MACROBLOCK_INFO* record, int32_t mbx, int32_t mby,
                         int32_t startLevel, int32_t threshold);
int32_t CrossSearch16x8(CODEC_CONTEXT* ctx, int32_t budget, const uint8_t* reference, int32_t w, int32_t h,
                        const uint8_t* currentField, MACROBLOCK_INFO* record, int32_t mbx, int32_t mby,
                        int32_t startLevel, int32_t threshold);

// Copies vecX, vecY, twoVectors, vec2X, vec2Y and refSelect from one record to another and sets the
// target's blockLevel to 0.
void CopyBlockInfo(CODEC_CONTEXT* ctx, int32_t toIndex, int32_t fromIndex);
