// Processor-specific variants of the transform, quantisation and coefficient-block kernels. Each
// computes exactly what its slot's plain version computes (codec/common/transform.h, quant.h,
// block_metrics.h, codec/common/strip_kernels.h, copy_kernels.h) for every argument the codec passes:
//   - the transforms and ClipStore8x8Sse2: any 16-bit input (they keep the plain version's wrapping
//     arithmetic: 16-bit sums where plain keeps the low 16 bits, 32-bit sums and lanes where it does
//     not);
//   - QuantizeBlockSse2: any coefficients with the tables of BuildQuantTables (16-bit lanes for
//     magnitudes below 4096, the plain version for a block with a larger one); it leaves levels[0] as
//     it was, as plain does;
//   - BlockActivity64Sse2: values within -255..255 (the sum is formed in 16-bit lanes);
//   - the others: any input.
// Blocks and pixel rows may have any address (unaligned loads and stores throughout).
// Built only for x86-64; other processors keep the plain versions.
#pragma once

#include <cstdint>

void Fdct8x8Sse2(const int16_t* src, int16_t* dst);
void Idct8x8Sse2(const int16_t* src, int16_t* dst);
void Idct8x8SparseSse2(const int16_t* src, int16_t* dst);
void Idct8x8UnweightedSse2(const int16_t* src, int16_t* dst);
void ClipStore8x8Sse2(const int16_t* coeffs, uint8_t* dst, int32_t stride);

int32_t QuantizeBlockSse2(const int16_t* coeffs, int16_t* levels, const int16_t* stepRow,
                          const int16_t* reciprocalRow);
void OrCoefficientMask64Sse2(const int16_t* src, int16_t* dst);
int32_t BlockActivity64Sse2(const int16_t* v);
int32_t BlockSumSquares64Sse2(const int16_t* v);
// The AVX2 forms of three of them, with the SSE2 forms' domains (coefficient_block_avx2.cpp).
int32_t QuantizeBlockAvx2(const int16_t* coeffs, int16_t* levels, const int16_t* stepRow,
                          const int16_t* reciprocalRow);
int32_t BlockActivity64Avx2(const int16_t* v);
int32_t BlockSumSquares64Avx2(const int16_t* v);
// The AVX2 form of the forward transform, with the SSE2 form's domain (transform_avx2.cpp).
void Fdct8x8Avx2(const int16_t* src, int16_t* dst);
// AVX2 forms of the frame core's block loads and differences ahead of those two, which store each
// block in 32-byte rows of two (coefficient_block_avx2.cpp).
void LoadPixelsToShorts8x8Avx2(const uint8_t* src, int16_t* dst, int32_t stride);
void SubtractPixels8x8Avx2(const int16_t* a, const uint8_t* pixels, int16_t* dst, int32_t stride);
void RowPairDifferenceInterleaveAvx2(const int16_t* a, const int16_t* b, int16_t* dst);
void RowPairDifferenceAvx2(const int16_t* a, const int16_t* b, int16_t* dst);
void ReorderCoeff64Avx2(int16_t* upper, int16_t* lower);
void ReorderCoeff64Sse2(int16_t* upper, int16_t* lower);
void SubtractPixels8x8Sse2(const int16_t* a, const uint8_t* pixels, int16_t* dst, int32_t stride);
void LoadPixelsToShorts8x8Sse2(const uint8_t* src, int16_t* dst, int32_t stride);
void RowPairDifferenceInterleaveSse2(const int16_t* a, const int16_t* b, int16_t* dst);
void RowPairDifferenceSse2(const int16_t* a, const int16_t* b, int16_t* dst);
int32_t MeanCompensatedDistance64Sse2(const uint8_t* a, const uint8_t* b);
// The field split and merge (field_sse2.cpp), sixteen pixels a step.
void FieldSplitSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
void FieldMergeSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstPitch, int32_t height);
// 16-byte moves with SSE instructions only (installed at the SSE level).
void Copy64ShortsSse(const int16_t* src, int16_t* dst);

// MMX forms (coefficient_block_mmx.cpp); those also installed at the MMX-extension level are the same
// code. ClipShorts64MmxExt needs the MMX extensions. QuantizeBlockMmx and DeadZoneThresholdMmx work
// in 16-bit lanes for magnitudes below 4096 and hand a block with a larger one to the plain version;
// DeadZoneThresholdMmx leaves coeffs[0] alone.
struct CODEC_CONTEXT;
int32_t QuantizeBlockMmx(const int16_t* coeffs, int16_t* levels, const int16_t* stepRow,
                         const int16_t* reciprocalRow);
void DeadZoneThresholdMmx(const CODEC_CONTEXT* ctx, int16_t* coeffs);
void OrCoefficientMask64Mmx(const int16_t* src, int16_t* dst);
int32_t BlockActivity64Mmx(const int16_t* v);
int32_t BlockSumSquares64Mmx(const int16_t* v);
void ReorderCoeff64Mmx(int16_t* upper, int16_t* lower);
void ClipStore8x8Mmx(const int16_t* coeffs, uint8_t* dst, int32_t stride);
void LoadPixelsToShorts8x8Mmx(const uint8_t* src, int16_t* dst, int32_t stride);
void SubtractPixels8x8Mmx(const int16_t* a, const uint8_t* pixels, int16_t* dst, int32_t stride);
void RowPairDifferenceInterleaveMmx(const int16_t* a, const int16_t* b, int16_t* dst);
void RowPairDifferenceMmx(const int16_t* a, const int16_t* b, int16_t* dst);
void Copy64ShortsMmx(const int16_t* src, int16_t* dst);
int32_t ClearBlock64Mmx(int16_t* block);
void ClipShorts64MmxExt(const int16_t* src, int16_t* dst);
int32_t MeanCompensatedDistance64Mmx(const uint8_t* a, const uint8_t* b);

// MMX field and metric kernels (field_metric_mmx.cpp): exact for every size plain takes, eight pixels
// a step. SquaredErrorSumMmx sums (a[i] - b[i])^2 over `count` packed bytes; PsnrMmx (psnr_mmx.cpp,
// built with the ordinary instruction set since it returns a float) is Psnr on that sum.
void FieldSplitMmx(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
void FieldMergeMmx(const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstPitch, int32_t height);
int64_t SquaredErrorSumMmx(const uint8_t* a, const uint8_t* b, int64_t count);
float PsnrMmx(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height);

// MMX and MMX-extension transforms (transform_mmx.cpp). IdctPassMmx and IdctPassSse are the inverse
// core in place on one block, without weighting, with the plain version's wrapping arithmetic; the
// inverse variants of the two levels are built from them. Fdct8x8Mmx also serves the MMX-extension
// level.
void IdctPassMmx(int16_t* block);
void IdctPassSse(int16_t* block);
void Fdct8x8Mmx(const int16_t* src, int16_t* dst);
void Idct8x8Mmx(const int16_t* src, int16_t* dst);
void Idct8x8SparseMmx(const int16_t* src, int16_t* dst);
void Idct8x8UnweightedMmx(const int16_t* src, int16_t* dst);
void Idct8x8MmxExt(const int16_t* src, int16_t* dst);
void Idct8x8SparseMmxExt(const int16_t* src, int16_t* dst);
void Idct8x8UnweightedMmxExt(const int16_t* src, int16_t* dst);

// The MMX and MMX-extension/SSE forms of the spatial denoise filter (denoise_mmx.cpp), built on
// IdctPassMmx and IdctPassSse; both give the plain filter's dst.
void SpatialDenoiseMmx(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t strength,
                       int32_t chroma);
void SpatialDenoiseSse(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t strength,
                       int32_t chroma);
