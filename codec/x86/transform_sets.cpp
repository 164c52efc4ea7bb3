// The transform, quantisation and coefficient-block variants and the denoise filter's forms at their
// levels. QuantizeBlock's SSE2
// variant is also the second SSE2 variant, for processors that report 3DNow! as well.
#include "codec/x86/kernel_level_sets.h"
#include "codec/x86/transform_variants.h"

void AddTransformVariants([[maybe_unused]] const CODEC_KERNEL_LEVEL_SETS& sets) {
#if defined(__x86_64__)
  sets.mmx->Fdct8x8 = Fdct8x8Mmx;
  sets.mmx->Idct8x8 = Idct8x8Mmx;
  sets.mmx->Idct8x8Sparse = Idct8x8SparseMmx;
  sets.mmx->Idct8x8Unweighted = Idct8x8UnweightedMmx;
  sets.mmx->SpatialDenoise = SpatialDenoiseMmx;
  sets.mmx->QuantizeBlock = QuantizeBlockMmx;
  sets.mmx->DeadZoneThreshold = DeadZoneThresholdMmx;
  sets.mmx->OrCoefficientMask64 = OrCoefficientMask64Mmx;
  sets.mmx->BlockActivity64 = BlockActivity64Mmx;
  sets.mmx->BlockSumSquares64 = BlockSumSquares64Mmx;
  sets.mmx->ReorderCoeff64 = ReorderCoeff64Mmx;
  sets.mmx->ClipStore8x8 = ClipStore8x8Mmx;
  sets.mmx->LoadPixelsToShorts8x8 = LoadPixelsToShorts8x8Mmx;
  sets.mmx->SubtractPixels8x8 = SubtractPixels8x8Mmx;
  sets.mmx->RowPairDifferenceInterleave = RowPairDifferenceInterleaveMmx;
  sets.mmx->RowPairDifference = RowPairDifferenceMmx;
  sets.mmx->Copy64Shorts = Copy64ShortsMmx;
  sets.mmx->ClearBlock64 = ClearBlock64Mmx;
  sets.mmx->MeanCompensatedDistance64 = MeanCompensatedDistance64Mmx;
  sets.mmx->Psnr = PsnrMmx;
  sets.mmx->FieldSplit = FieldSplitMmx;
  sets.mmx->FieldMerge = FieldMergeMmx;
  sets.mmxExt->SpatialDenoise = SpatialDenoiseSse;
  sets.mmxExt->Idct8x8 = Idct8x8MmxExt;
  sets.mmxExt->Idct8x8Sparse = Idct8x8SparseMmxExt;
  sets.mmxExt->Idct8x8Unweighted = Idct8x8UnweightedMmxExt;
  // The MMX code again at the MMX-extension level.
  sets.mmxExt->Fdct8x8 = Fdct8x8Mmx;
  sets.mmxExt->QuantizeBlock = QuantizeBlockMmx;
  sets.mmxExt->BlockActivity64 = BlockActivity64Mmx;
  sets.mmxExt->LoadPixelsToShorts8x8 = LoadPixelsToShorts8x8Mmx;
  sets.mmxExt->SubtractPixels8x8 = SubtractPixels8x8Mmx;
  sets.mmxExt->ClipShorts64 = ClipShorts64MmxExt;
  sets.sse->Copy64Shorts = Copy64ShortsSse;
  sets.sse2->Fdct8x8 = Fdct8x8Sse2;
  sets.sse2->Idct8x8 = Idct8x8Sse2;
  sets.sse2->Idct8x8Sparse = Idct8x8SparseSse2;
  sets.sse2->Idct8x8Unweighted = Idct8x8UnweightedSse2;
  sets.sse2->ClipStore8x8 = ClipStore8x8Sse2;
  sets.sse2->QuantizeBlock = QuantizeBlockSse2;
  sets.sse2With3DNow->QuantizeBlock = QuantizeBlockSse2;
  sets.sse2->OrCoefficientMask64 = OrCoefficientMask64Sse2;
  sets.sse2->BlockActivity64 = BlockActivity64Sse2;
  sets.sse2->BlockSumSquares64 = BlockSumSquares64Sse2;
  sets.sse2->ReorderCoeff64 = ReorderCoeff64Sse2;
  sets.sse2->SubtractPixels8x8 = SubtractPixels8x8Sse2;
  // SSE2 forms of kernels with MMX forms only: sixteen bytes (eight 16-bit values) a register, where
  // the MMX forms lose to the plain versions that the compiler builds with SSE2 on x86-64.
  sets.sse2->LoadPixelsToShorts8x8 = LoadPixelsToShorts8x8Sse2;
  sets.sse2->RowPairDifference = RowPairDifferenceSse2;
  sets.sse2->RowPairDifferenceInterleave = RowPairDifferenceInterleaveSse2;
  sets.sse2->MeanCompensatedDistance64 = MeanCompensatedDistance64Sse2;
  sets.sse2->FieldSplit = FieldSplitSse2;
  sets.sse2->FieldMerge = FieldMergeSse2;
  sets.avx2->Fdct8x8 = Fdct8x8Avx2;
  sets.avx2->QuantizeBlock = QuantizeBlockAvx2;
  sets.avx2->BlockActivity64 = BlockActivity64Avx2;
  sets.avx2->BlockSumSquares64 = BlockSumSquares64Avx2;
  sets.avx2->LoadPixelsToShorts8x8 = LoadPixelsToShorts8x8Avx2;
  sets.avx2->SubtractPixels8x8 = SubtractPixels8x8Avx2;
  sets.avx2->RowPairDifferenceInterleave = RowPairDifferenceInterleaveAvx2;
  sets.avx2->RowPairDifference = RowPairDifferenceAvx2;
  sets.avx2->ReorderCoeff64 = ReorderCoeff64Avx2;
#endif
}
