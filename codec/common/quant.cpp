// Quantiser tables, the AC quantiser kernel, the block quantiser and the two dequantisers.
#include "codec/common/quant.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/common/block_record.h"

namespace {

// Scan index of every raster position (the standard zig-zag order); gZigZagScan is its inverse.
constexpr int kScanIndexOfPosition[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

inline int16_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFFu)); }

// The DC reciprocal of a step. The table covers every step the encoder sets (2..46); a step outside it
// gets the same formula instead of a read past the table.
inline int64_t DcReciprocal(int32_t step) {
  if (step >= 0 && step < 64) return gDcReciprocals[step];
  return 65536 / (step > 1 ? step : 1);
}

// sign(c) * ((|c| * reciprocal(step) + 32767) >> 16), as a signed 16-bit level.
inline int16_t QuantizeDc(int32_t c, int32_t step) {
  const int64_t m = std::llabs(c);
  const int64_t v = Wrap32(m * DcReciprocal(step) + 32767) >> 16;
  return Low16(c < 0 ? -v : v);
}

// The step rows and the scaled DC of one block for dequantisation.
const int16_t* DequantSetup(CODEC_CONTEXT* context, int16_t level, int quantCode, int plane, int intra,
                            int16_t* dc) {
  const int q = quantCode & 15;
  if (intra == 0) {
    *dc = Low16(static_cast<int32_t>(level) * context->quantWeights2[0]);
    return gQuantSteps[QUANT_KIND_INTER][q];
  }
  if (plane == 0) {
    *dc = Low16(static_cast<int32_t>(level) * context->quantWeights0[0]);
    return gQuantSteps[QUANT_KIND_LUMA_INTRA][q];
  }
  *dc = Low16(static_cast<int32_t>(level) * context->quantWeights1[0] +
              gDcProbe.load(std::memory_order_relaxed));
  return gQuantSteps[QUANT_KIND_CHROMA_INTRA][q];
}

}  // namespace

int QuantizeBlockPlain(const int16_t* coefficients, int16_t* levels, const int16_t* steps,
                       const int16_t* reciprocals) {
  int any = 0;
  for (int k = 1; k < 64; ++k) {
    levels[k] = 0;
    const int32_t c = coefficients[k];
    if (c == 0) continue;
    const int32_t m = c < 0 ? -c : c;
    const int32_t sign = c < 0 ? 0x8000 : 0;
    const int32_t v = Wrap32(static_cast<int64_t>(reciprocals[k]) * (8 * m) + 32767) >> 16;
    if (v == 0) continue;
    const int32_t r = Wrap32(static_cast<int64_t>(steps[k]) * v + 3) >> 3;
    const int32_t error = m - r;
    if (m / 2 >= (error < 0 ? -error : error)) {
      levels[k] = Low16(sign | v);
      any = 1;
    }
  }
  return any;
}

void OrCoefficientMask64Plain(const int16_t* source, int16_t* destination) {
  for (int k = 0; k < 64; ++k) destination[k] = static_cast<int16_t>(destination[k] | source[k]);
}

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
    if (s < 2) s = 2;
    // 128 x 330 does not fit: the step keeps its low 16 bits, the reciprocal (1) is of the true step.
    reciprocalRow[k] = Low16(65536 / s);
    stepRow[k] = Low16(s);
  }
}

void BuildQuantTables() {
  for (int i = 0; i < 64; ++i) gDcReciprocals[i] = 65536 / (i > 1 ? i : 1);
  for (int p = 0; p < 64; ++p) gZigZagScan[kScanIndexOfPosition[p]] = p;
  for (int q = 0; q < 16; ++q) {
    const int32_t scale = gQuantScales[q];
    const int16_t* luma = q == 0 ? gQuantMatrixIntra : gQuantMatrixA;
    const int16_t* inter = q == 0 ? gQuantMatrixIntra : (q == 14 ? gQuantMatrixA : gQuantMatrixFlat);
    BuildQuantTable(scale, luma, gQuantReciprocals[QUANT_KIND_LUMA_INTRA][q],
                    gQuantSteps[QUANT_KIND_LUMA_INTRA][q]);
    BuildQuantTable(scale, gQuantMatrixA, gQuantReciprocals[QUANT_KIND_CHROMA_INTRA][q],
                    gQuantSteps[QUANT_KIND_CHROMA_INTRA][q]);
    BuildQuantTable(scale, inter, gQuantReciprocals[QUANT_KIND_INTER][q], gQuantSteps[QUANT_KIND_INTER][q]);
  }
}

void SetupDcQuantisers(CODEC_CONTEXT* context) {
  context->quantWeights1[0] = static_cast<int16_t>(context->frameType == 1 ? 8 : 16);
  const double quality = context->Q;
  int32_t g = static_cast<int32_t>(std::floor(quality / 1.5 + 0.5));
  if (g < 2) g = 2;
  int32_t a = static_cast<int32_t>(std::floor(0.5 * g + 0.5));
  int32_t c = static_cast<int32_t>(std::floor(1.1 * g + 0.5));
  if (context->Q > 4) {
    if (a < 8) a = 8;
    if (c < 8) c = 8;
  }
  if (a > 46) a = 46;
  if (c > 46) c = 46;
  context->quantWeights0[0] = static_cast<int16_t>(a);
  context->quantWeights2[0] = static_cast<int16_t>(c);
}

int QuantizeCodedBlock(CODEC_CONTEXT* context, const BLOCK_RECORD* record, const int16_t* coefficients,
                       int16_t* levels) {
  if (record->QuantCode == 16) {
    std::memset(levels, 0, 64 * sizeof(int16_t));
    return 0;
  }
  const int q = record->QuantCode & 15;
  const int32_t c = coefficients[0];
  int kind;
  int16_t dc = 0;
  if (record->Intra == 0) {
    kind = QUANT_KIND_INTER;
    const int32_t t = context->quantWeights2[0];
    if (c != 0 && (c < 0 ? -c : c) >= t) dc = QuantizeDc(c, t);
  } else if (record->Plane == 0) {
    kind = QUANT_KIND_LUMA_INTRA;
    if (c != 0) dc = QuantizeDc(c, context->quantWeights0[0]);
  } else {
    kind = QUANT_KIND_CHROMA_INTRA;
    const int32_t centred = c - gDcProbe.load(std::memory_order_relaxed);
    if (centred != 0) dc = QuantizeDc(centred, context->quantWeights1[0]);
  }
  levels[0] = 0;
  const int any =
      gCodecKernels.QuantizeBlock(coefficients, levels, gQuantSteps[kind][q], gQuantReciprocals[kind][q]);
  levels[0] = dc;
  return any | dc;
}

void DequantIntraBlock(CODEC_CONTEXT* context, int count, const int16_t* levels, int16_t* coefficients,
                       int quantCode, int plane, int intra) {
  gCodecKernels.ClearBlock64(coefficients);
  if (count > 64) return;
  int16_t dc;
  const int16_t* steps = DequantSetup(context, levels[0], quantCode, plane, intra, &dc);
  coefficients[0] = dc;
  for (int i = 1; i < count; ++i) {
    const int p = gZigZagScan[i];
    const int32_t m = levels[p] & 32767;
    const int32_t v = Wrap32(static_cast<int64_t>(steps[p]) * m + 3) >> 3;
    coefficients[p] = Low16((levels[p] & 0x8000) ? -static_cast<int64_t>(v) : v);
  }
}

void DequantDecodedBlock(CODEC_CONTEXT* context, int count, const int16_t* levels, int16_t* coefficients,
                         int quantCode, int plane, int intra) {
  gCodecKernels.ClearBlock64(coefficients);
  if (count > 64) return;
  int16_t dc;
  const int16_t* steps = DequantSetup(context, levels[0], quantCode, plane, intra, &dc);
  coefficients[0] = dc;
  for (int i = 1; i < count; ++i) {
    const int32_t l = levels[i];
    if (l == 0) continue;
    const int p = gZigZagScan[i];
    const int32_t v = Wrap32(static_cast<int64_t>(l < 0 ? -l : l) * steps[p] + 3) >> 3;
    coefficients[p] = Low16(l < 0 ? -static_cast<int64_t>(v) : v);
  }
}

int LastNonZeroIndex(CODEC_CONTEXT* context) {
  const int16_t* classes = context->positionClasses;
  for (int i = 63; i >= 0; --i)
    if (classes[i] != 0) return i + 1;
  return 0;
}
