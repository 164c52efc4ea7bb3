// The quantiser's tables: the step and reciprocal tables of the three block kinds, the DC reciprocals
// and the zig-zag scan. They depend on nothing else, so the kernel installation and the instance
// set-up both build them.
#pragma once

#include <cstdint>

// Block kinds, each with sixteen step rows (one per quantiser code).
enum QuantKind { QUANT_KIND_LUMA_INTRA = 0, QUANT_KIND_CHROMA_INTRA = 1, QUANT_KIND_INTER = 2 };

extern const int32_t gQuantScales[16];
extern const int16_t gQuantMatrixA[64];
extern const int16_t gQuantMatrixIntra[64];
extern const int16_t gQuantMatrixFlat[64];

// Steps in eighths of a coefficient unit and their reciprocals floor(65536 / step), per kind and code;
// row q of a kind starts at [kind][q][0]. Rebuilt with the same contents by BuildQuantTables.
extern int16_t gQuantSteps[3][16][64];
extern int16_t gQuantReciprocals[3][16][64];
// floor(65536 / max(i, 1)) for i = 0..63.
extern int32_t gDcReciprocals[64];
// Raster position of every scan index.
extern int32_t gZigZagScan[64];
// Scan index of every raster position (the standard zig-zag order); gZigZagScan is its inverse.
alignas(16) inline constexpr int16_t kScanIndexOfPosition[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

void BuildQuantTable(int32_t scale, const int16_t* matrix, int16_t* reciprocalRow, int16_t* stepRow);
void BuildQuantTables();
