// The plain version of every kernel slot. The table starts out holding these (constant initialisation,
// so it is complete before any code runs); slots whose plain kernel is not built yet are empty, and so
// are the picture stage's slots, whose plain versions that stage registers at start-up.
#include <cstdint>

#include "codec/frame/codec_kernels.h"
#include "codec/frame/frame_kernels.h"

// P(slot, plain version), in table order.
#define CODEC_PLAIN_KERNELS(P) \
  /* ---- frame helpers ---- */ \
  P(PadReferencePlanes, nullptr) \
  P(PadReferencePlanesDeferred, nullptr) \
  P(DecompressByteBlock, nullptr) \
  /* ---- block SADs, sums and activity ---- */ \
  P(SumAbsCoeff64, nullptr) \
  P(Sad4x4, nullptr) \
  P(Sad8x8Packed, nullptr) \
  P(SadCoeff64, nullptr) \
  P(Sad8x8Work, nullptr) \
  P(Sad8x8WorkAvg, nullptr) \
  P(SadSub2Avg, nullptr) \
  P(SadSub2, nullptr) \
  P(Sad16x16Sub2, nullptr) \
  P(Sad16x16Sub2Avg, nullptr) \
  P(RowPairActivity, nullptr) \
  P(SumAbsResidualCoeff64, nullptr) \
  P(MeanCompensatedDistance64, nullptr) \
  P(Sad16x16Avg, nullptr) \
  /* ---- fill, loads, stores and copies ---- */ \
  P(FillBytes, nullptr) \
  P(LoadBlock10x10, nullptr) \
  P(CopyFromWork, nullptr) \
  P(CopyFromWork2, nullptr) \
  P(CopyToWork, nullptr) \
  P(Load4x4, nullptr) \
  P(Store4x4, nullptr) \
  P(Copy8x8, nullptr) \
  P(Store8x8, nullptr) \
  /* ---- half-pel motion compensation and prediction ---- */ \
  P(HalfPelPredict8x8, nullptr) \
  P(McCopy8x8, nullptr) \
  P(McHalfPelHV8x8, nullptr) \
  P(McHalfPelV8x8, nullptr) \
  P(McHalfPelH8x8, nullptr) \
  P(PredCopy8, nullptr) \
  P(PredHalfPelHV8, nullptr) \
  P(PredHalfPelV8, nullptr) \
  P(PredHalfPelH8, nullptr) \
  P(McCopy4x4, nullptr) \
  P(McHalfPelHV4x4, nullptr) \
  P(McHalfPelV4x4, nullptr) \
  P(McHalfPelH4x4, nullptr) \
  /* ---- work-strip builders ---- */ \
  P(GatherLeftEdge, nullptr) \
  P(GatherLeftEdge2, nullptr) \
  P(Load8x8Work, nullptr) \
  P(GatherTopEdgeClamped, nullptr) \
  P(GatherTopEdgeClamped2, nullptr) \
  /* ---- reconstruction and coefficient blocks ---- */ \
  P(AverageBlocks8, nullptr) \
  P(AddResidualClip8x8, nullptr) \
  P(ScatterMacroblock6, nullptr) \
  P(GatherMacroblock6, nullptr) \
  P(LoadPixelsToShorts8x8, nullptr) \
  P(SubtractPixels8x8, nullptr) \
  P(Copy64Shorts, nullptr) \
  P(ClipShorts64, nullptr) \
  P(ClearBlock64, nullptr) \
  P(StoreSplit8x4, nullptr) \
  P(AddResidualClipPair, nullptr) \
  P(ReorderCoeff64, nullptr) \
  P(IntraDcValue, nullptr) \
  /* ---- 8x8 SADs and row differences ---- */ \
  P(Sad8x8, nullptr) \
  P(SadHalfPelHV8x8, nullptr) \
  P(SadHalfPelV8x8, nullptr) \
  P(SadHalfPelH8x8, nullptr) \
  P(RowPairDifferenceInterleave, nullptr) \
  P(RowPairDifference, nullptr) \
  /* ---- motion-search kernels ---- */ \
  P(SadHalfPelHV16x16, nullptr) \
  P(SadHalfPelV16x16, nullptr) \
  P(SadHalfPelH16x16, nullptr) \
  P(Sad16x16, nullptr) \
  P(InterpHalfPelHV16x16, nullptr) \
  P(InterpHalfPelV16x16, nullptr) \
  P(InterpHalfPelH16x16, nullptr) \
  P(Copy16x16, nullptr) \
  P(Load16x16, nullptr) \
  P(SadHalfPelHV16x8, nullptr) \
  P(SadHalfPelV16x8, nullptr) \
  P(SadHalfPelH16x8, nullptr) \
  P(Sad16x8, nullptr) \
  P(Load16xN, nullptr) \
  /* ---- frame-level slots ---- */ \
  P(FrameHook, FrameHookPlain) \
  P(PredictFrame, nullptr) \
  P(CopyDwords, nullptr) \
  /* ---- edge smoothing ---- */ \
  P(SmoothVerticalEdge, nullptr) \
  P(SmoothVerticalEdgeShort, nullptr) \
  P(SmoothHorizontalEdge, nullptr) \
  /* ---- picture conversions ---- */ \
  P(ConvertRgb565ToYuv420, nullptr) \
  P(ConvertV210ToYuv422Scaled, nullptr) \
  P(ConvertV210ToYuv420Scaled, nullptr) \
  P(ConvertV210ToYuv422, nullptr) \
  P(ConvertV210ToYuv420, nullptr) \
  P(ConvertYuv420ToV210, nullptr) \
  P(ConvertYuv420ToV210B, nullptr) \
  P(V210RowPairToYuv420, nullptr) \
  P(UyvyRowPairToYuv420, nullptr) \
  P(V210RowToYuv422, nullptr) \
  P(UyvyRowToYuv422, nullptr) \
  P(CopyPlanarRows, nullptr) \
  P(CopyPlanarRowsScaled, nullptr) \
  P(ConvertYuy2ToYuv422, nullptr) \
  P(ConvertYuy2ToYuv420, nullptr) \
  P(ConvertUyvyToYuv420FieldsHalf, nullptr) \
  P(ConvertUyvyToYuv420Fields, nullptr) \
  P(UYVYToPlanar422Scaled, nullptr) \
  P(UYVYToPlanar420Scaled, nullptr) \
  P(ConvertUyvyToYuv422, nullptr) \
  P(ConvertYuv420ToYuy2Pairs, nullptr) \
  P(ConvertUyvyToYuv420, nullptr) \
  P(ConvertUyvyToYuv420Lines720, nullptr) \
  P(ConvertRgb32ToYuv420, nullptr) \
  P(ConvertRgb32ToYuv422, nullptr) \
  P(ConvertRgb32ToYuv420B, nullptr) \
  P(ConvertRgb24ToYuv420B, nullptr) \
  P(ConvertRgb24ToYuv422, nullptr) \
  P(ConvertRgb24ToYuv420, nullptr) \
  P(ConvertRgb24ToYuv420C, nullptr) \
  P(ConvertYuv422ToRgb32, nullptr) \
  P(ConvertYuv420ToRgb32, nullptr) \
  P(ConvertUyvyToRgb24Scaled, nullptr) \
  P(ConvertYuv422ToRgb24BottomUp, nullptr) \
  P(YUV420ToRGB24BottomUp, nullptr) \
  P(ConvertYuv420ToRgb24, nullptr) \
  P(ConvertYuv422ToUyvy, nullptr) \
  P(ConvertYuv420ToUyvy, nullptr) \
  P(ConvertYuv422ToYuy2, nullptr) \
  P(ConvertYuv420ToYuy2, nullptr) \
  P(ConvertYuvToOutputFormat0, nullptr) \
  P(SwapBytes16, nullptr) \
  P(ResamplePlanes422, nullptr) \
  P(ResamplePlanes420, nullptr) \
  /* ---- deringing and loop filter ---- */ \
  P(DeringBlock8x8, nullptr) \
  P(LoopFilterEdgeA, nullptr) \
  P(LoopFilterEdgeB, nullptr) \
  /* ---- metrics and thresholds ---- */ \
  P(Psnr, nullptr) \
  P(BlockActivity64, nullptr) \
  P(BlockSumSquares64, nullptr) \
  P(ThresholdCoeffScaled, nullptr) \
  P(DeadZoneThreshold, nullptr) \
  /* ---- transforms ---- */ \
  P(ClipStore8x8, nullptr) \
  P(Idct8x8, nullptr) \
  P(Idct8x8Sparse, nullptr) \
  P(Idct8x8Unweighted, nullptr) \
  P(Fdct8x8, nullptr) \
  /* ---- intra decision and motion-search helpers ---- */ \
  P(IntraModeSearchA, nullptr) \
  P(IntraModeSearchB, nullptr) \
  P(IntraModeConstant, IntraModeConstantPlain) \
  P(UnusedEmptySlot, UnusedEmptySlotPlain) \
  P(BlockMean8x8, nullptr) \
  P(VoteOfFour, nullptr) \
  P(InterlaceTest16x16, nullptr) \
  P(MatchMean256, nullptr) \
  P(BlendOverlapped8x8, nullptr) \
  P(BlendOverlapped4x4, nullptr) \
  /* ---- image filters ---- */ \
  P(ImageFilterA, nullptr) \
  P(ImageFilterB, nullptr) \
  P(ImageFilterC, nullptr) \
  P(ImageFilterD, nullptr) \
  P(ImageFilterE, nullptr) \
  P(ImageFilterF, nullptr) \
  /* ---- spatial denoise ---- */ \
  P(SpatialDenoise, nullptr) \
  /* ---- flag maps and quantisers ---- */ \
  P(CompressFlagMap, nullptr) \
  P(DecompressFlagMap, nullptr) \
  P(QuantizeBlock, nullptr) \
  P(OrCoefficientMask64, nullptr) \
  /* ---- decimation ---- */ \
  P(Decimate2to1, nullptr) \
  P(Decimate2to1Copy, nullptr) \
  /* ---- field split, field merge and line filters ---- */ \
  P(FieldSplit, nullptr) \
  P(FieldMerge, nullptr) \
  P(LineFilterA, nullptr) \
  P(LineFilterB, nullptr) \
  /* end */

#define CODEC_PLAIN_INITIALISER(name, fn) fn,
// The initialisers are positional, so the list must keep the order in which CODEC_KERNELS declares
// its slots. A null entry fits a slot of any signature, so the compiler cannot notice two null
// entries that changed places. constinit makes the build fail if an entry ever needs code to run
// at start-up, which keeps the table usable from the static initialisers of other modules.
constinit CODEC_KERNELS gCodecKernels{CODEC_PLAIN_KERNELS(CODEC_PLAIN_INITIALISER)};
#undef CODEC_PLAIN_INITIALISER

namespace {
// Plain versions registered by the picture stage.
constinit CODEC_KERNELS gRegisteredPlain{};
}  // namespace

// Works in two passes, and the table is complete only when both are done. The first writes each
// listed slot, null entries included; the second gives the slots that are still null what
// CodecRegisterPlainKernels has stored, so a version from the list wins over a registered one.
// CodecInstallKernels calls this before it lays the processor levels on top, and those replace a
// slot only where they hold a variant. A slot with no listed, registered or processor version
// therefore stays null.
void CodecFillPlainKernels(CODEC_KERNELS* table) {
// Assigns by slot name, so unlike the initialiser of gCodecKernels this pass does not depend on
// the order of the list.
#define CODEC_PLAIN_SET(name, fn) table->name.Set(fn);
  // The null entries must be written too. When a table is installed again for a lower processor
  // level, a slot that held an SSE2 variant has to lose it here, or the second pass would take it
  // for filled and leave it. For the same reason a new slot needs an entry in this list as well as
  // in CODEC_KERNEL_SLOTS: without one its old pointer would survive the refill.
  CODEC_PLAIN_KERNELS(CODEC_PLAIN_SET)
#undef CODEC_PLAIN_SET
#define CODEC_PLAIN_REGISTERED(name, result, params) \
  if (table->name.Get() == nullptr) table->name.Set(gRegisteredPlain.name.Get());
  CODEC_KERNEL_SLOTS(CODEC_PLAIN_REGISTERED)
#undef CODEC_PLAIN_REGISTERED
}

// Works before and after installation. An accepted kernel goes into gRegisteredPlain, where the
// next CodecFillPlainKernels finds it, and also straight into gCodecKernels if that slot is still
// null; a processor variant already there stays. Null members of plain are skipped, so a
// registration cannot be withdrawn this way. Registering a second kernel for a slot replaces the
// stored one, but the live table keeps the first until it is refilled.
void CodecRegisterPlainKernels(const CODEC_KERNELS& plain) {
  // A separate table of the listed versions is needed because gCodecKernels cannot answer the
  // question asked below: a slot that is filled there may hold a processor variant or an earlier
  // registration rather than a listed version. Only own tells whether the list itself supplies the
  // slot, in which case the registration is ignored.
  CODEC_KERNELS own;
// The macro has the same name as the one in CodecFillPlainKernels but writes to own; the #undef
// after each expansion is what allows the name to be used again.
#define CODEC_PLAIN_SET(name, fn) own.name.Set(fn);
  // Must come before the registration loop, which reads own. That loop does not refresh what was
  // derived from the table: the phase tables hold copies of the pointers, so a Sad8x8 registered
  // after installation reaches gPhaseSad8x8 only through CodecFillPhaseTables, and a late Fdct8x8
  // does not change gDcProbe until the installation steps run again.
  CODEC_PLAIN_KERNELS(CODEC_PLAIN_SET)
#undef CODEC_PLAIN_SET
#define CODEC_PLAIN_REGISTER(name, result, params)                            \
  if (auto fn = plain.name.Get(); fn != nullptr && own.name.Get() == nullptr) { \
    gRegisteredPlain.name.Set(fn);                                             \
    name##Proc expected = nullptr;                                             \
    if (gCodecKernels.name.Get() == expected) gCodecKernels.name.Set(fn);      \
  }
  CODEC_KERNEL_SLOTS(CODEC_PLAIN_REGISTER)
#undef CODEC_PLAIN_REGISTER
}
