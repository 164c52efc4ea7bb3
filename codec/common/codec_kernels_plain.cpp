// The plain version of every kernel slot. The table starts out holding these (constant initialisation,
// so it is complete before any code runs); slots whose plain kernel is not built yet are empty, and so
// are the picture stage's slots, whose plain versions that stage registers at start-up.
#include <cstdint>

#include "codec/common/block_metrics.h"
#include "codec/common/byte_block.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/copy_kernels.h"
#include "codec/common/denoise_filter.h"
#include "codec/common/edge_smooth_kernels.h"
#include "codec/common/field_kernels.h"
#include "codec/common/flag_map.h"
#include "codec/common/frame_kernels.h"
#include "codec/common/halfpel_kernels.h"
#include "codec/common/loop_filter_kernels.h"
#include "codec/common/obmc.h"
#include "codec/common/predict_frame.h"
#include "codec/common/quant.h"
#include "codec/common/reference_planes.h"
#include "codec/common/sad_kernels.h"
#include "codec/common/strip_kernels.h"
#include "codec/common/transform.h"

// P(slot, plain version), in table order.
#define CODEC_PLAIN_KERNELS(P) \
  /* ---- frame helpers ---- */ \
  P(PadReferencePlanes, PadReferencePlanesPlain) \
  P(PadReferencePlanesDeferred, PadReferencePlanesDeferredPlain) \
  P(DecompressByteBlock, ::DecompressByteBlock) \
  /* ---- block SADs, sums and activity ---- */ \
  P(SumAbsCoeff64, SumAbsCoeff64Plain) \
  P(Sad4x4, Sad4x4Plain) \
  P(Sad8x8Packed, Sad8x8PackedPlain) \
  P(SadCoeff64, SadCoeff64Plain) \
  P(Sad8x8Work, Sad8x8WorkPlain) \
  P(Sad8x8WorkAvg, Sad8x8WorkAvgPlain) \
  P(SadSub2Avg, SadSub2AvgPlain) \
  P(SadSub2, SadSub2Plain) \
  P(Sad16x16Sub2, Sad16x16Sub2Plain) \
  P(Sad16x16Sub2Avg, Sad16x16Sub2AvgPlain) \
  P(RowPairActivity, RowPairActivityPlain) \
  P(SumAbsResidualCoeff64, SumAbsResidualCoeff64Plain) \
  P(MeanCompensatedDistance64, MeanCompensatedDistance64Plain) \
  P(Sad16x16Avg, Sad16x16AvgPlain) \
  /* ---- fill, loads, stores and copies ---- */ \
  P(FillBytes, FillBytesPlain) \
  P(LoadBlock10x10, LoadBlock10x10Plain) \
  P(CopyFromWork, CopyFromWorkPlain) \
  P(CopyFromWork2, CopyFromWork2Plain) \
  P(CopyToWork, CopyToWorkPlain) \
  P(Load4x4, Load4x4Plain) \
  P(Store4x4, Store4x4Plain) \
  P(Copy8x8, Copy8x8Plain) \
  P(Store8x8, Store8x8Plain) \
  /* ---- half-pel motion compensation and prediction ---- */ \
  P(HalfPelPredict8x8, HalfPelPredict8x8Plain) \
  P(McCopy8x8, McCopy8x8Plain) \
  P(McHalfPelHV8x8, McHalfPelHV8x8Plain) \
  P(McHalfPelV8x8, McHalfPelV8x8Plain) \
  P(McHalfPelH8x8, McHalfPelH8x8Plain) \
  P(PredCopy8, PredCopy8Plain) \
  P(PredHalfPelHV8, PredHalfPelHV8Plain) \
  P(PredHalfPelV8, PredHalfPelV8Plain) \
  P(PredHalfPelH8, PredHalfPelH8Plain) \
  P(McCopy4x4, McCopy4x4Plain) \
  P(McHalfPelHV4x4, McHalfPelHV4x4Plain) \
  P(McHalfPelV4x4, McHalfPelV4x4Plain) \
  P(McHalfPelH4x4, McHalfPelH4x4Plain) \
  /* ---- work-strip builders ---- */ \
  P(GatherLeftEdge, GatherLeftEdgePlain) \
  P(GatherLeftEdge2, GatherLeftEdge2Plain) \
  P(Load8x8Work, Load8x8WorkPlain) \
  P(GatherTopEdgeClamped, GatherTopEdgeClampedPlain) \
  P(GatherTopEdgeClamped2, GatherTopEdgeClamped2Plain) \
  /* ---- reconstruction and coefficient blocks ---- */ \
  P(AverageBlocks8, AverageBlocks8Plain) \
  P(AddResidualClip8x8, AddResidualClip8x8Plain) \
  P(ScatterMacroblock6, ScatterMacroblock6Plain) \
  P(GatherMacroblock6, GatherMacroblock6Plain) \
  P(LoadPixelsToShorts8x8, LoadPixelsToShorts8x8Plain) \
  P(SubtractPixels8x8, SubtractPixels8x8Plain) \
  P(Copy64Shorts, Copy64ShortsPlain) \
  P(ClipShorts64, ClipShorts64Plain) \
  P(ClearBlock64, ClearBlock64Plain) \
  P(StoreSplit8x4, StoreSplit8x4Plain) \
  P(AddResidualClipPair, AddResidualClipPairPlain) \
  P(ReorderCoeff64, ReorderCoeff64Plain) \
  P(IntraDcValue, IntraDcValuePlain) \
  /* ---- 8x8 SADs and row differences ---- */ \
  P(Sad8x8, Sad8x8Plain) \
  P(SadHalfPelHV8x8, SadHalfPelHV8x8Plain) \
  P(SadHalfPelV8x8, SadHalfPelV8x8Plain) \
  P(SadHalfPelH8x8, SadHalfPelH8x8Plain) \
  P(RowPairDifferenceInterleave, RowPairDifferenceInterleavePlain) \
  P(RowPairDifference, RowPairDifferencePlain) \
  /* ---- motion-search kernels ---- */ \
  P(SadHalfPelHV16x16, SadHalfPelHV16x16Plain) \
  P(SadHalfPelV16x16, SadHalfPelV16x16Plain) \
  P(SadHalfPelH16x16, SadHalfPelH16x16Plain) \
  P(Sad16x16, Sad16x16Plain) \
  P(InterpHalfPelHV16x16, InterpHalfPelHV16x16Plain) \
  P(InterpHalfPelV16x16, InterpHalfPelV16x16Plain) \
  P(InterpHalfPelH16x16, InterpHalfPelH16x16Plain) \
  P(Copy16x16, Copy16x16Plain) \
  P(Load16x16, Load16x16Plain) \
  P(SadHalfPelHV16x8, SadHalfPelHV16x8Plain) \
  P(SadHalfPelV16x8, SadHalfPelV16x8Plain) \
  P(SadHalfPelH16x8, SadHalfPelH16x8Plain) \
  P(Sad16x8, Sad16x8Plain) \
  P(Load16xN, Load16xNPlain) \
  /* ---- frame-level slots ---- */ \
  P(FrameHook, FrameHookPlain) \
  P(PredictFrame, PredictFrame) \
  P(CopyDwords, CopyDwordsPlain) \
  /* ---- edge smoothing ---- */ \
  P(SmoothVerticalEdge, SmoothVerticalEdgePlain) \
  P(SmoothVerticalEdgeShort, SmoothVerticalEdgeShortPlain) \
  P(SmoothHorizontalEdge, SmoothHorizontalEdgePlain) \
  /* ---- picture conversions ---- */ \
  P(RGB565ToPlanar420, nullptr) \
  P(V210ToPlanar422Scaled, nullptr) \
  P(V210ToPlanar420Scaled, nullptr) \
  P(V210ToPlanar422, nullptr) \
  P(V210ToPlanar420, nullptr) \
  P(Planar422ToV210, nullptr) \
  P(Planar420ToV210, nullptr) \
  P(V210LinePairToPlanar420, nullptr) \
  P(UYVYLinePairToPlanar420, nullptr) \
  P(V210LineToPlanar422, nullptr) \
  P(UYVYLineToPlanar422, nullptr) \
  P(Planar422ToPlanar422Scaled, nullptr) \
  P(Planar420ToPlanar420Scaled, nullptr) \
  P(YUY2ToPlanar422, nullptr) \
  P(YUY2ToPlanar420, nullptr) \
  P(UYVYHalfFieldsToPlanar420, nullptr) \
  P(UYVYFieldsToPlanar420, nullptr) \
  P(UYVYToPlanar422Scaled, nullptr) \
  P(UYVYToPlanar420Scaled, nullptr) \
  P(UYVYToPlanar422, nullptr) \
  P(YUV420InterleavedToYUY2, nullptr) \
  P(UYVYToPlanar420, nullptr) \
  P(UYVYToPlanar420EvenChroma, nullptr) \
  P(RGB32ToPlanar420, nullptr) \
  P(XRGBToPlanar422, nullptr) \
  P(XRGBToPlanar420, nullptr) \
  P(RGB24HalfToPlanar420, nullptr) \
  P(RGB24ToPlanar422, nullptr) \
  P(RGB24ToPlanar420, nullptr) \
  P(R8G8B8ToPlanar420, nullptr) \
  P(YUV422ToXRGB32, nullptr) \
  P(YUV420ToXRGB32, nullptr) \
  P(UYVYToRGB24Scaled, nullptr) \
  P(YUV422ToRGB24BottomUp, nullptr) \
  P(YUV420ToRGB24BottomUp, nullptr) \
  P(YUV420ToRGB24TopDown, nullptr) \
  P(YUV422ToUYVY, nullptr) \
  P(YUV420ToUYVY, nullptr) \
  P(YUV422ToYUY2, nullptr) \
  P(YUV420ToYUY2, nullptr) \
  P(Planar420CopyPadded, nullptr) \
  P(SwapBytes16, nullptr) \
  P(Planar422Resize, nullptr) \
  P(Planar420Resize, nullptr) \
  /* ---- deringing and loop filter ---- */ \
  P(DeringBlock8x8, DeringBlock8x8Plain) \
  P(LoopFilterEdgeA, LoopFilterEdgeAPlain) \
  P(LoopFilterEdgeB, LoopFilterEdgeBPlain) \
  /* ---- metrics and thresholds ---- */ \
  P(Psnr, PsnrPlain) \
  P(BlockActivity64, BlockActivity64Plain) \
  P(BlockSumSquares64, BlockSumSquares64Plain) \
  P(ThresholdCoeffScaled, ThresholdCoeffScaledPlain) \
  P(DeadZoneThreshold, DeadZoneThresholdPlain) \
  /* ---- transforms ---- */ \
  P(ClipStore8x8, ClipStore8x8Plain) \
  P(Idct8x8, Idct8x8Plain) \
  P(Idct8x8Sparse, Idct8x8SparsePlain) \
  P(Idct8x8Unweighted, Idct8x8UnweightedPlain) \
  P(Fdct8x8, Fdct8x8Plain) \
  /* ---- intra decision and motion-search helpers ---- */ \
  P(IntraModeSearchA, IntraModeSearchAPlain) \
  P(IntraModeSearchB, IntraModeSearchBPlain) \
  P(IntraModeConstant, IntraModeConstantPlain) \
  P(UnusedEmptySlot, UnusedEmptySlotPlain) \
  P(BlockMean8x8, BlockMean8x8Plain) \
  P(VoteOfFour, VoteOfFourPlain) \
  P(InterlaceTest16x16, InterlaceTest16x16Plain) \
  P(MatchMean256, MatchMean256Plain) \
  P(BlendOverlapped8x8, BlendOverlapped8x8Plain) \
  P(BlendOverlapped4x4, BlendOverlapped4x4Plain) \
  /* ---- image filters ---- */ \
  P(ImageFilterA, nullptr) \
  P(ImageFilterB, nullptr) \
  P(ImageFilterC, nullptr) \
  P(ImageFilterD, nullptr) \
  P(ImageFilterE, nullptr) \
  P(ImageFilterF, nullptr) \
  /* ---- spatial denoise ---- */ \
  P(SpatialDenoise, SpatialDenoisePlain) \
  /* ---- flag maps and quantisers ---- */ \
  P(CompressFlagMap, ::CompressFlagMap) \
  P(DecompressFlagMap, ::DecompressFlagMap) \
  P(QuantizeBlock, QuantizeBlockPlain) \
  P(OrCoefficientMask64, OrCoefficientMask64Plain) \
  /* ---- decimation ---- */ \
  P(Decimate2to1, nullptr) \
  P(Decimate2to1Copy, nullptr) \
  /* ---- field split, field merge and line filters ---- */ \
  P(FieldSplit, FieldSplitPlain) \
  P(FieldMerge, FieldMergePlain) \
  P(LineFilterA, nullptr) \
  P(LineFilterB, nullptr) \
  /* end */

#define CODEC_PLAIN_INITIALISER(name, fn) fn,
// The initialiser macro drops the slot name and emits just the function, so values land here by
// position: the list must keep the order in which CODEC_KERNELS takes its values. The two
// functions below go by name, so an entry in the wrong place would upset this table alone, and
// where the two slots share a function type the compiler would not object. constinit makes the
// build fail if an entry stops being a constant expression. It also means no start-up code of this
// file runs later and overwrites a kernel that another file's static initialiser has already put
// in.
constinit CODEC_KERNELS gCodecKernels{CODEC_PLAIN_KERNELS(CODEC_PLAIN_INITIALISER)};
#undef CODEC_PLAIN_INITIALISER

namespace {
// Plain versions registered by the picture stage.
constinit CODEC_KERNELS gRegisteredPlain{};
}  // namespace

// Rebuilds `table` in two passes: first the built-in list, then gRegisteredPlain for the slots
// that are still null. A built-in kernel therefore takes precedence over a registered one, and
// whatever the table held before is discarded, faster versions included. RGB565ToPlanar420, for
// example, is nullptr in the list, so it comes out null before a registration supplies it and
// holds the registered function afterwards. A slot with neither source stays null, so test it
// before calling through it. The pointers are copied, so a table filled before a registration has
// to be filled again to pick it up. `table` must not be null.
void CodecFillPlainKernels(CODEC_KERNELS* table) {
// Assigns by slot name, so the order of the list does not matter here. Entries without a built-in
// kernel pass nullptr to Set, which empties the slot.
#define CODEC_PLAIN_SET(name, fn) table->name.Set(fn);
  // This pass has to run first and has to write the nulls too. The pass after it takes null to
  // mean "no built-in kernel", and an old pointer left in the slot would hide the registered one.
  // A slot served by registration is thus null for a moment even when the table was complete
  // before, so nothing should be calling through the table during the refill.
  CODEC_PLAIN_KERNELS(CODEC_PLAIN_SET)
#undef CODEC_PLAIN_SET
#define CODEC_PLAIN_REGISTERED(name, result, params) \
  if (table->name.Get() == nullptr) table->name.Set(gRegisteredPlain.name.Get());
  CODEC_KERNEL_SLOTS(CODEC_PLAIN_REGISTERED)
#undef CODEC_PLAIN_REGISTERED
}

// Accepts a kernel from `plain` when it is non-null and the built-in list has none for that slot;
// other entries are skipped without any report. Passing both Sad8x8 and RGB565ToPlanar420, for
// example, registers just the second, as Sad8x8 is built in. An accepted kernel goes to
// gRegisteredPlain, where CodecFillPlainKernels finds it, and also to gCodecKernels if that slot
// is still empty, so a version already installed there stays in use. Registering a slot a second
// time therefore replaces the function that later fills hand out, but leaves the one in
// gCodecKernels alone. A null entry in `plain` does not withdraw an earlier registration.
void CodecRegisterPlainKernels(const CODEC_KERNELS& plain) {
  // A private copy of the built-in list, used to tell which slots have no kernel of their own.
  // gCodecKernels cannot answer that, because its slots may already hold registered or other
  // versions: after one registration RGB565ToPlanar420 is non-null there, and a second one would
  // be turned away.
  CODEC_KERNELS own;
// The same name as the macro in CodecFillPlainKernels but with a different target, the local
// object instead of the pointer parameter, so each definition has to be undefined before the next.
#define CODEC_PLAIN_SET(name, fn) own.name.Set(fn);
  // Calling CodecFillPlainKernels(&own) instead would not do: it also merges in gRegisteredPlain,
  // so slots registered earlier would look built in and could no longer be replaced. This pass
  // must come before the registration loop, which reads `own` for each slot.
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
