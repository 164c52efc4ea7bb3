// Motion-compensated prediction of a P or R frame into three planes, 8x8 luma block by 8x8 luma block,
// from the MACROBLOCK_INFO records: one vector into the previous or the older picture, field pairs,
// two-picture averages and the flat fill of intra DC blocks, with the seams between blocks whose
// vectors differ smoothed, and the intra-DC deblocking at the end. Encoder and decoder run the very
// same code, so every rule here (vector arithmetic, kernel choice, step order, thresholds) belongs to
// the coded format, the odd-looking ones included.
//
// Layouts: ColorSpace 0 predicts one 4x4 chroma block per plane at chroma (4 bx, 4 by); ColorSpace 1
// one 4-wide, 8-high block at (4 bx, 8 by) as an upper and a lower 4x4 half; any other layout is not
// predicted. Chroma rows are width / 2 bytes in both layouts.
//
// Source positions are clamped to the planes' guard areas (reference_bounds.h): vectors from a
// damaged stream cannot read outside the reference buffers.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;
struct MACROBLOCK_INFO;

// The plain version of the PredictFrame slot: predicts every block row, then runs the intra-DC
// deblocking of Y, U and V with the reconstruction switch 0. Non-zero when some block was left to
// overlapped prediction (codeFlagA or codeFlagB set).
int32_t PredictFrame(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v);

// Block rows firstRow <= by < endRow; the OR of the block results. For ColorSpace 1 it first clears
// every byte of U and V.
int32_t PredictBlockRows(CODEC_CONTEXT* ctx, int32_t firstRow, int32_t endRow, uint8_t* y, uint8_t* u, uint8_t* v);

// One block. lumaOffset and chromaOffset locate the block's first sample in the destination planes
// (luma 8 by x width + 8 bx; chroma 4 by x width / 2 + 4 bx, or 8 by x width / 2 + 4 bx in 4:2:2);
// record is the block's MACROBLOCK_INFO. 1 when its luma or chroma was left to overlapped prediction.
// PredictBlock follows ColorSpace (1: 4:2:2, anything else 4:2:0); PredictBlock422 is always 4:2:2.
int32_t PredictBlock(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* y, uint8_t* u, uint8_t* v,
                     int32_t lumaOffset, int32_t chromaOffset, const MACROBLOCK_INFO* record);
int32_t PredictBlock422(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* y, uint8_t* u, uint8_t* v,
                        int32_t lumaOffset, int32_t chromaOffset, const MACROBLOCK_INFO* record);

// One field (every other row, four rows of eight) of luma block (bx, by) from refY with vector
// (vx, vy); destination rows 2 x width apart. The vertical component counts whole frame rows, so a
// bottom-field vector carries its one-row offset itself.
void PredictField8x4(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* destination, int32_t vx, int32_t vy);
// Luma two-picture average: refY at (vecX, vecY) and olderRefY at (vec2X, vec2Y), rounded up.
void PredictAverage8x8(CODEC_CONTEXT* ctx, int32_t bx, int32_t by, uint8_t* destination,
                       const MACROBLOCK_INFO* record);
// Chroma two-picture averages of one 4x4 block whose source lies at chroma column 4 bx and chroma row
// sourceRow (before the vector): the previous picture is predicted into the destination, the older
// one into a buffer, and each destination sample becomes (d + b + 1) >> 1.
void PredictAverage4x4U(CODEC_CONTEXT* ctx, int32_t bx, int32_t sourceRow, uint8_t* destination,
                        const MACROBLOCK_INFO* record);
void PredictAverage4x4V(CODEC_CONTEXT* ctx, int32_t bx, int32_t sourceRow, uint8_t* destination,
                        const MACROBLOCK_INFO* record);

// Smoothing permissions of a refresh frame (intraRefresh set): 0 in column 0 (row 0); otherwise the
// refresh-map entries of the block's macroblock and of its left (upper) neighbour's macroblock must
// agree: both zero or both non-zero, or, with refreshExtended, both 3 or neither, and never toward an
// intra DC neighbour.
int32_t LeftSmoothingAllowed(const CODEC_CONTEXT* ctx, int32_t bx, int32_t by);
int32_t TopSmoothingAllowed(const CODEC_CONTEXT* ctx, int32_t bx, int32_t by);
