// The small-block SAD, prediction, blend, block-move, reconstruction and filter variants at their levels.
#include "codec/common/copy_kernels.h"
#include "codec/x86/block_kernel_variants.h"
#include "codec/x86/block_move_variants.h"
#include "codec/x86/dering_variants.h"
#include "codec/x86/edge_smooth_variants.h"
#include "codec/x86/kernel_level_sets.h"
#include "codec/x86/loop_filter_variants.h"

void AddBlockKernelVariants([[maybe_unused]] const CODEC_KERNEL_LEVEL_SETS& sets) {
#if defined(__x86_64__)
#define BLOCK_KERNEL_STRIDED_SADS(set, Level)         \
  set->Sad8x8 = Sad8x8##Level;                        \
  set->SadHalfPelH8x8 = SadHalfPelH8x8##Level;        \
  set->SadHalfPelV8x8 = SadHalfPelV8x8##Level;        \
  set->SadHalfPelHV8x8 = SadHalfPelHV8x8##Level;      \
  set->McHalfPelH8x8 = McHalfPelH8x8##Level;          \
  set->McHalfPelV8x8 = McHalfPelV8x8##Level;          \
  set->McHalfPelHV8x8 = McHalfPelHV8x8##Level;        \
  set->PredHalfPelH8 = PredHalfPelH8##Level;          \
  set->PredHalfPelV8 = PredHalfPelV8##Level;          \
  set->PredHalfPelHV8 = PredHalfPelHV8##Level;
  BLOCK_KERNEL_STRIDED_SADS(sets.mmx, Mmx)
  BLOCK_KERNEL_STRIDED_SADS(sets.mmxExt, MmxExt)
  BLOCK_KERNEL_STRIDED_SADS(sets.sse2, Sse2)
#undef BLOCK_KERNEL_STRIDED_SADS

  sets.mmx->Sad4x4 = Sad4x4Mmx;
  sets.mmx->Sad8x8Packed = Sad8x8PackedMmx;
  sets.mmx->MatchMean256 = MatchMean256Mmx;
  sets.mmx->McCopy8x8 = McCopy8x8Mmx;
  sets.mmx->PredCopy8 = PredCopy8Mmx;
  sets.mmx->McHalfPelH4x4 = McHalfPelH4x4Mmx;
  sets.mmx->McHalfPelV4x4 = McHalfPelV4x4Mmx;
  sets.mmx->McHalfPelHV4x4 = McHalfPelHV4x4Mmx;
  sets.mmx->BlendOverlapped8x8 = BlendOverlapped8x8Mmx;
  sets.mmx->BlendOverlapped4x4 = BlendOverlapped4x4Mmx;

  sets.mmx->FillBytes = FillBytesMmx;
  sets.mmx->LoadBlock10x10 = LoadBlock10x10Mmx;
  sets.mmx->CopyFromWork = CopyFromWorkMmx;
  sets.mmx->CopyFromWork2 = CopyFromWorkMmx;  // one MMX function serves both
  sets.mmx->CopyToWork = CopyToWorkMmx;
  sets.mmx->Store4x4 = Store4x4Mmx;
  sets.mmx->Copy8x8 = Copy8x8Mmx;
  sets.mmx->StoreSplit8x4 = StoreSplit8x4Mmx;
  sets.mmx->ScatterMacroblock6 = ScatterMacroblock6Mmx;
  sets.mmx->GatherMacroblock6 = GatherMacroblock6Mmx;
  sets.mmx->AddResidualClip8x8 = AddResidualClip8x8Mmx;
  sets.mmx->AddResidualClipPair = AddResidualClipPairMmx;
  sets.mmx->IntraDcValue = IntraDcValueMmx;
  sets.mmx->LoopFilterEdgeA = LoopFilterEdgeAMmx;
  sets.mmx->LoopFilterEdgeB = LoopFilterEdgeBMmx;

  sets.mmxExt->Sad4x4 = Sad4x4MmxExt;
  sets.mmxExt->Sad8x8Packed = Sad8x8PackedMmxExt;
  sets.mmxExt->McCopy8x8 = McCopy8x8Mmx;  // the MMX code again
  sets.mmxExt->AverageBlocks8 = AverageBlocks8MmxExt;
  sets.mmxExt->CopyFromWork2 = CopyFromWork2MmxExt;
  sets.mmxExt->Store8x8 = Store8x8MmxExt;
  sets.mmxExt->CopyDwords = CopyDwordsMmxExt;
  sets.mmxExt->SmoothHorizontalEdge = SmoothHorizontalEdgeMmxExt;
  sets.mmxExt->SmoothVerticalEdge = SmoothVerticalEdgeMmxExt;
  sets.mmxExt->DeringBlock8x8 = DeringBlock8x8MmxExt;
  sets.mmxExt->LoopFilterEdgeA = LoopFilterEdgeAMmxExt;
  sets.mmxExt->LoopFilterEdgeB = LoopFilterEdgeBMmxExt;

  // The SSE2 forms of the 8-wide kernels and block moves: two 8-byte rows a register, where the MMX and
  // MMX-extension forms, one row a register, lose to the plain versions that the compiler builds with
  // SSE2 on x86-64.
  sets.sse2->Sad4x4 = Sad4x4Sse2;
  sets.sse2->McCopy8x8 = McCopy8x8Sse2;
  sets.sse2->McCopy4x4 = McCopy4x4Sse2;
  sets.sse2->McHalfPelH4x4 = McHalfPelH4x4Sse2;
  sets.sse2->McHalfPelV4x4 = McHalfPelV4x4Sse2;
  sets.sse2->McHalfPelHV4x4 = McHalfPelHV4x4Sse2;
  sets.sse2->PredCopy8 = PredCopy8Sse2;
  sets.sse2->AverageBlocks8 = AverageBlocks8Sse2;
  sets.sse2->Store8x8 = Store8x8Sse2;
  sets.sse2->Copy8x8 = Copy8x8Sse2;
  sets.sse2->CopyFromWork = CopyFromWorkSse2;
  sets.sse2->CopyFromWork2 = CopyFromWorkSse2;
  sets.sse2->IntraDcValue = IntraDcValueSse2;
  // A fill has nothing to gain from a loop of its own: the plain version's C library fill is the
  // fastest form on every SSE2 processor (the MMX loop reaches a tenth of its speed).
  sets.sse2->FillBytes = FillBytesPlain;
  sets.sse2->Sad8x8Packed = Sad8x8PackedSse2;
  sets.sse2->MatchMean256 = MatchMean256Sse2;
  sets.sse2->InterlaceTest16x16 = InterlaceTest16x16Sse2;
  sets.sse2->AddResidualClip8x8 = AddResidualClip8x8Sse2;
  sets.sse2->CopyDwords = CopyDwordsSse2;
  sets.sse2->DeringBlock8x8 = DeringBlock8x8Sse2;
  sets.sse2->LoopFilterEdgeA = LoopFilterEdgeASse2;
  sets.sse2->LoopFilterEdgeB = LoopFilterEdgeBSse2;
#endif
}
