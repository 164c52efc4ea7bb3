// The quantiser's tables.
#include "codec/common/quant_tables.h"

namespace {

// Masking first lets a value beyond the int16_t range wrap to the same bit pattern: 42240 is
// stored as -23296.
inline int16_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

}  // namespace

const int32_t gQuantScales[16] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

const int16_t gQuantMatrixA[64] = {
    16, 14, 11, 11, 12, 16,  24,  41,   //
    14, 12, 11, 11, 12, 14,  20,  34,   //
    11, 11, 11, 12, 13, 16,  24,  40,   //
    11, 11, 12, 13, 16, 21,  31,  53,   //
    12, 12, 13, 16, 20, 29,  45,  78,   //
    16, 14, 16, 21, 29, 44,  71,  121,  //
    24, 20, 24, 31, 45, 71,  116, 197,  //
    41, 34, 40, 53, 78, 121, 197, 330,
};

const int16_t gQuantMatrixIntra[64] = {
    8,  8,  9,  10, 11, 12, 13, 16,  //
    8,  9,  10, 11, 12, 13, 16, 16,  //
    9,  10, 11, 12, 13, 16, 16, 16,  //
    10, 11, 12, 13, 16, 16, 16, 16,  //
    11, 12, 13, 16, 16, 16, 16, 16,  //
    12, 13, 16, 16, 16, 16, 16, 32,  //
    13, 16, 16, 16, 16, 16, 32, 48,  //
    16, 16, 16, 16, 16, 32, 48, 48,
};

const int16_t gQuantMatrixFlat[64] = {
    8,  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
};

int16_t gQuantSteps[3][16][64];
int16_t gQuantReciprocals[3][16][64];
int32_t gDcReciprocals[64];
int32_t gZigZagScan[64];

void BuildQuantTable(int32_t scale, const int16_t* matrix, int16_t* reciprocalRow, int16_t* stepRow) {
  for (int k = 0; k < 64; ++k) {
    int32_t s = scale * matrix[k];
    // A step of 0 would divide by zero, and a step of 1 would give 65536, whose low 16 bits are 0.
    // The smallest product built here is 4 x 8 = 32, so the floor matters only for other callers.
    if (s < 2) s = 2;
    // 128 x 330 does not fit: the step keeps its low 16 bits, the reciprocal (1) is of the true step.
    reciprocalRow[k] = Low16(65536 / s);
    stepRow[k] = Low16(s);
  }
}

void BuildQuantTables() {
  for (int i = 0; i < 64; ++i) gDcReciprocals[i] = 65536 / (i > 1 ? i : 1);
  // Inverts the position table: raster position 8 has scan index 2, so gZigZagScan[2] becomes 8.
  for (int p = 0; p < 64; ++p) gZigZagScan[kScanIndexOfPosition[p]] = p;
  for (int q = 0; q < 16; ++q) {
    const int32_t scale = gQuantScales[q];
    const int16_t* luma = q == 0 ? gQuantMatrixIntra : gQuantMatrixA;
    // Code 0 shares the intra matrix with luma, and code 14 takes matrix A. The other codes are
    // flat apart from DC: code 1 (scale 8) gives a DC step of 64 and AC steps of 128, with
    // reciprocals 1024 and 512.
    const int16_t* inter = q == 0 ? gQuantMatrixIntra : (q == 14 ? gQuantMatrixA : gQuantMatrixFlat);
    BuildQuantTable(scale, luma, gQuantReciprocals[QUANT_KIND_LUMA_INTRA][q],
                    gQuantSteps[QUANT_KIND_LUMA_INTRA][q]);
    BuildQuantTable(scale, gQuantMatrixA, gQuantReciprocals[QUANT_KIND_CHROMA_INTRA][q],
                    gQuantSteps[QUANT_KIND_CHROMA_INTRA][q]);
    BuildQuantTable(scale, inter, gQuantReciprocals[QUANT_KIND_INTER][q], gQuantSteps[QUANT_KIND_INTER][q]);
  }
}
