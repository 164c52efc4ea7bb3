// The kernel table: every pixel and coefficient kernel of the codec, and the picture conversions and
// filters of the picture stage, are called through one process-wide table of function slots,
// gCodecKernels. Each slot starts with its plain version; CodecInitKernels overwrites slots with
// processor-specific variants by processor level. No code calls a kernel by its own name: read the slot
// at every call (gCodecKernels.Sad16x16(ref, blk, refStride, blkStride)), or take a phase-table entry.
//
// Adding a plain kernel of the codec: define it with the slot's parameter list (the <Slot>Fn type
// below) and put it in the slot's line of codec/common/codec_kernels_plain.cpp. The picture conversions
// and filters held in the table belong to the picture stage, a layer above the codec: it registers their
// plain versions at start-up with CodecRegisterPlainKernels and their processor-specific variant sets
// with CodecRegisterKernelVariants (its tests check that no slot is left without a plain version). A processor-specific variant of a codec kernel goes into its level's set
// in codec/x86/ and must compute the very same values as the plain version.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/common/kernel_level.h"

struct CODEC_CONTEXT;
struct CODER_STATE;
struct BYTE_MODEL;

// X(slot name, result type, (parameter list)), in table order. Conventions of the parameter lists:
// a packed block is stored row after row without gaps; a block in a plane is addressed by its top-left
// sample and a row stride in bytes; "ref" is the reference-side block, "blk" the block compared with it;
// coefficient blocks are 64 signed 16-bit values; work blocks are packed 10x10 bytes around an 8x8 block;
// half-pel kernels take the integer sample to the lower right of the half-pel position. One order for
// every kernel: the blocks it reads come first, then the blocks it writes (a block it reads and writes
// counts as written), then strides, counts and the other values.
#define CODEC_KERNEL_SLOTS(X) \
  /* ---- frame helpers ---- */ \
  X(PadReferencePlanes, void, (CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* curY, uint8_t* curU, uint8_t* curV)) \
  X(PadReferencePlanesDeferred, void, (CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* curY, uint8_t* curU, uint8_t* curV)) \
  X(DecompressByteBlock, int32_t, (const uint8_t* block, uint8_t* dst, BYTE_MODEL* model, int32_t mode)) \
  /* ---- block SADs, sums and activity ---- */ \
  X(SumAbsCoeff64, int32_t, (const int16_t* a)) \
  X(Sad4x4, int32_t, (const uint8_t* a, const uint8_t* b)) \
  X(Sad8x8Packed, int32_t, (const uint8_t* a, const uint8_t* b)) \
  X(SadCoeff64, int32_t, (const int16_t* a, const int16_t* b)) \
  X(Sad8x8Work, int32_t, (const uint8_t* blk, const uint8_t* window)) \
  X(Sad8x8WorkAvg, int32_t, (const uint8_t* blk, const uint8_t* window, const uint8_t* b)) \
  X(SadSub2Avg, int32_t, (const uint8_t* patch, const uint8_t* blk, const uint8_t* b, int32_t x, int32_t y)) \
  X(SadSub2, int32_t, (const uint8_t* patch, const uint8_t* blk, int32_t x, int32_t y)) \
  X(Sad16x16Sub2, int32_t, (const uint8_t* blk, const uint8_t* patch, int32_t x, int32_t y)) \
  X(Sad16x16Sub2Avg, int32_t, (const uint8_t* blk, const uint8_t* b, const uint8_t* patch, int32_t x, int32_t y)) \
  X(RowPairActivity, int32_t, (const uint8_t* aY, const uint8_t* aU, const uint8_t* aV, const uint8_t* bY, const uint8_t* bU, const uint8_t* bV, int32_t width, int32_t height)) \
  X(SumAbsResidualCoeff64, int32_t, (const int16_t* a, const int16_t* b, const int16_t* c, int32_t* largest)) \
  X(MeanCompensatedDistance64, int32_t, (const uint8_t* a, const uint8_t* b)) \
  X(Sad16x16Avg, int32_t, (const uint8_t* blk, const uint8_t* b, const uint8_t* c)) \
  /* ---- fill, loads, stores and copies ---- */ \
  X(FillBytes, void, (uint8_t* dst, int32_t value, int32_t count)) \
  X(LoadBlock10x10, void, (const uint8_t* src, uint8_t* work, int32_t stride)) \
  X(CopyFromWork, void, (const uint8_t* work, uint8_t* dst, int32_t stride)) \
  X(CopyFromWork2, void, (const uint8_t* work, uint8_t* dst, int32_t stride)) \
  X(CopyToWork, void, (const uint8_t* src, uint8_t* work, int32_t stride)) \
  X(Load4x4, void, (const uint8_t* src, uint8_t* dst, int32_t stride)) \
  X(Store4x4, void, (const uint8_t* src, uint8_t* dst, int32_t stride)) \
  X(Copy8x8, void, (const uint8_t* src, uint8_t* dst, int32_t stride)) \
  X(Store8x8, void, (const uint8_t* src, uint8_t* dst, int32_t stride)) \
  /* ---- half-pel motion compensation and prediction ---- */ \
  X(HalfPelPredict8x8, void, (const uint8_t* src, uint8_t* patch, int32_t stride)) \
  X(McCopy8x8, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(McHalfPelHV8x8, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(McHalfPelV8x8, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(McHalfPelH8x8, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(PredCopy8, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(PredHalfPelHV8, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(PredHalfPelV8, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(PredHalfPelH8, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(McCopy4x4, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(McHalfPelHV4x4, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(McHalfPelV4x4, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(McHalfPelH4x4, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  /* ---- work-strip builders ---- */ \
  X(GatherLeftEdge, void, (const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows)) \
  X(GatherLeftEdge2, void, (const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows)) \
  X(Load8x8Work, void, (const uint8_t* work, uint8_t* dst, int32_t x, int32_t y)) \
  X(GatherTopEdgeClamped, void, (const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows, int32_t column)) \
  X(GatherTopEdgeClamped2, void, (const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows, int32_t column)) \
  /* ---- reconstruction and coefficient blocks ---- */ \
  X(AverageBlocks8, void, (const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t stride)) \
  X(AddResidualClip8x8, void, (const int16_t* residual, uint8_t* pixels, int32_t stride)) \
  X(ScatterMacroblock6, void, (const uint8_t* yTopLeft, const uint8_t* yTopRight, const uint8_t* yBottomLeft, const uint8_t* yBottomRight, const uint8_t* workU, const uint8_t* workV, uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride)) \
  X(GatherMacroblock6, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* yTopLeft, uint8_t* yTopRight, uint8_t* yBottomLeft, uint8_t* yBottomRight, uint8_t* workU, uint8_t* workV, int32_t lumaStride)) \
  X(LoadPixelsToShorts8x8, void, (const uint8_t* src, int16_t* dst, int32_t stride)) \
  X(SubtractPixels8x8, void, (const int16_t* a, const uint8_t* pixels, int16_t* dst, int32_t stride)) \
  X(Copy64Shorts, void, (const int16_t* src, int16_t* dst)) \
  X(ClipShorts64, void, (const int16_t* src, int16_t* dst)) \
  X(ClearBlock64, int32_t, (int16_t* block)) \
  X(StoreSplit8x4, void, (const uint8_t* src, uint8_t* left, uint8_t* right, int32_t stride)) \
  X(AddResidualClipPair, void, (const int16_t* residual, uint8_t* left, uint8_t* right, int32_t stride)) \
  X(ReorderCoeff64, void, (int16_t* upper, int16_t* lower)) \
  X(IntraDcValue, int32_t, (const int16_t* src, int16_t* dst, int32_t noNeighbour)) \
  /* ---- 8x8 SADs and row differences ---- */ \
  X(Sad8x8, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(SadHalfPelHV8x8, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(SadHalfPelV8x8, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(SadHalfPelH8x8, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(RowPairDifferenceInterleave, void, (const int16_t* a, const int16_t* b, int16_t* dst)) \
  X(RowPairDifference, void, (const int16_t* a, const int16_t* b, int16_t* dst)) \
  /* ---- motion-search kernels ---- */ \
  X(SadHalfPelHV16x16, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(SadHalfPelV16x16, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(SadHalfPelH16x16, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(Sad16x16, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(InterpHalfPelHV16x16, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(InterpHalfPelV16x16, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(InterpHalfPelH16x16, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(Copy16x16, void, (const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride)) \
  X(Load16x16, void, (const uint8_t* src, uint8_t* dst, int32_t stride)) \
  X(SadHalfPelHV16x8, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(SadHalfPelV16x8, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(SadHalfPelH16x8, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(Sad16x8, int32_t, (const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride)) \
  X(Load16xN, void, (const uint8_t* src, uint8_t* dst, int32_t stride)) \
  /* ---- frame-level slots ---- */ \
  X(FrameHook, void, ()) \
  X(PredictFrame, int32_t, (CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v)) \
  X(CopyDwords, void, (const void* src, void* dst, int32_t count)) \
  /* ---- edge smoothing ---- */ \
  X(SmoothVerticalEdge, void, (uint8_t* p, int32_t stride)) \
  X(SmoothVerticalEdgeShort, void, (uint8_t* p, int32_t stride)) \
  X(SmoothHorizontalEdge, void, (uint8_t* p, int32_t stride)) \
  /* ---- picture conversions, in the order and with the argument forms of the conversion entries: */ \
  /* capture (source, planes, plane size, source size, source pitch); scaled (source, planes, source */ \
  /* size, plane size, source pitch); three-plane and resize (source planes, planes, source size, plane */ \
  /* size[, source luma pitch]); output (planes, destination, plane width = luma pitch, plane height, */ \
  /* size, destination pitch); line (source, Y, U, V, width; null U: luma only); line pair (source, */ \
  /* Y (two rows, the second at Y + width), U, V, source pitch, width). Pitches are in bytes. */ \
  X(RGB565ToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(V210ToPlanar422Scaled, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight, int32_t srcPitch)) \
  X(V210ToPlanar420Scaled, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight, int32_t srcPitch)) \
  X(V210ToPlanar422, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(V210ToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(Planar422ToV210, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(Planar420ToV210, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(V210LinePairToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch, int32_t width)) \
  X(UYVYLinePairToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch, int32_t width)) \
  X(V210LineToPlanar422, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width)) \
  X(UYVYLineToPlanar422, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width)) \
  X(Planar422ToPlanar422Scaled, void, (const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight, int32_t srcPitch)) \
  X(Planar420ToPlanar420Scaled, void, (const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight, int32_t srcPitch)) \
  X(YUY2ToPlanar422, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(YUY2ToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(UYVYHalfFieldsToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(UYVYFieldsToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(UYVYToPlanar422Scaled, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight, int32_t srcPitch)) \
  X(UYVYToPlanar420Scaled, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight, int32_t srcPitch)) \
  X(UYVYToPlanar422, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(YUV420InterleavedToYUY2, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(UYVYToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(UYVYToPlanar420EvenChroma, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(RGB32ToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(XRGBToPlanar422, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(XRGBToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(RGB24HalfToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(RGB24ToPlanar422, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(RGB24ToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(R8G8B8ToPlanar420, void, (const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t planeWidth, int32_t planeHeight, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch)) \
  X(YUV422ToXRGB32, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(YUV420ToXRGB32, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(UYVYToRGB24Scaled, void, (const uint8_t* src, uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight, int32_t dstPitch)) \
  X(YUV422ToRGB24BottomUp, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(YUV420ToRGB24BottomUp, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(YUV420ToRGB24TopDown, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(YUV422ToUYVY, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(YUV420ToUYVY, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(YUV422ToYUY2, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(YUV420ToYUY2, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t planeWidth, int32_t planeHeight, int32_t width, int32_t height, int32_t dstPitch)) \
  X(Planar420CopyPadded, void, (const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height, int32_t unused, int32_t dstHeight, int32_t dstWidth)) \
  X(SwapBytes16, void, (const uint8_t* src, uint8_t* dst, int32_t count)) \
  X(Planar422Resize, void, (const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight)) \
  X(Planar420Resize, void, (const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcWidth, int32_t srcHeight, int32_t planeWidth, int32_t planeHeight)) \
  /* ---- deringing and loop filter ---- */ \
  X(DeringBlock8x8, void, (const uint8_t* bordered, uint8_t* dst, int32_t pitch, int32_t strength)) \
  X(LoopFilterEdgeA, int32_t, (uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t reserved, int32_t outer)) \
  X(LoopFilterEdgeB, int32_t, (uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t reserved, int32_t outer)) \
  /* ---- metrics and thresholds ---- */ \
  X(Psnr, float, (const uint8_t* plane, const uint8_t* recon, int32_t width, int32_t height)) \
  X(BlockActivity64, int32_t, (const int16_t* v)) \
  X(BlockSumSquares64, int32_t, (const int16_t* v)) \
  X(ThresholdCoeffScaled, void, (const int16_t* thresholds, int16_t* coeffs, int32_t scale)) \
  X(DeadZoneThreshold, void, (const CODEC_CONTEXT* ctx, int16_t* coeffs)) \
  /* ---- transforms ---- */ \
  X(ClipStore8x8, void, (const int16_t* coeffs, uint8_t* dst, int32_t stride)) \
  X(Idct8x8, void, (const int16_t* src, int16_t* dst)) \
  X(Idct8x8Sparse, void, (const int16_t* src, int16_t* dst)) \
  X(Idct8x8Unweighted, void, (const int16_t* src, int16_t* dst)) \
  X(Fdct8x8, void, (const int16_t* src, int16_t* dst)) \
  /* ---- intra decision and motion-search helpers ---- */ \
  X(IntraModeSearchA, int32_t, (const uint8_t* blk, const uint8_t* second, const uint8_t* work, int32_t* bestX, int32_t* bestY)) \
  X(IntraModeSearchB, int32_t, (const uint8_t* blk, const uint8_t* second, const uint8_t* work, int32_t* bestX, int32_t* bestY)) \
  X(IntraModeConstant, int32_t*, (int32_t* out)) \
  X(UnusedEmptySlot, void, ()) \
  X(BlockMean8x8, int32_t, (const uint8_t* p)) \
  X(VoteOfFour, int32_t, (int32_t a, int32_t b, int32_t c, int32_t d)) \
  X(InterlaceTest16x16, int32_t, (const uint8_t* block)) \
  X(MatchMean256, void, (const uint8_t* b, uint8_t* a)) \
  X(BlendOverlapped8x8, void, (const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left, const uint8_t* right, uint8_t* out)) \
  X(BlendOverlapped4x4, void, (const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left, const uint8_t* right, uint8_t* out)) \
  /* ---- image filters ---- */ \
  X(ImageFilterA, void, (uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, int32_t strength)) \
  X(ImageFilterB, void, (uint8_t* block)) \
  X(ImageFilterC, void, (uint8_t* block)) \
  X(ImageFilterD, void, (uint8_t* block)) \
  X(ImageFilterE, void, (uint8_t* block, int32_t strength)) \
  X(ImageFilterF, void, (uint8_t* block, int32_t strength)) \
  /* ---- spatial denoise ---- */ \
  X(SpatialDenoise, void, (const uint8_t* src, uint8_t* dst, int32_t rows, int32_t rowLength, int32_t strength, int32_t chroma)) \
  /* ---- flag maps and quantisers ---- */ \
  X(CompressFlagMap, int32_t, (CODEC_CONTEXT* ctx, const uint8_t* map, int32_t width, int32_t height, int32_t step, uint8_t* out, int32_t kind, CODER_STATE* coderState, int32_t modelMode)) \
  X(DecompressFlagMap, int32_t, (CODEC_CONTEXT* ctx, uint8_t* map, int32_t width, int32_t height, int32_t step, const uint8_t* section, int32_t kind, CODER_STATE* coderState, int32_t modelMode)) \
  X(QuantizeBlock, int32_t, (const int16_t* coeffs, int16_t* levels, const int16_t* stepRow, const int16_t* reciprocalRow)) \
  X(OrCoefficientMask64, void, (const int16_t* src, int16_t* dst)) \
  /* ---- decimation ---- */ \
  X(Decimate2to1, void, (const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)) \
  X(Decimate2to1Copy, void, (const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)) \
  /* ---- field split, field merge and line filters ---- */ \
  X(FieldSplit, void, (const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)) \
  X(FieldMerge, void, (const uint8_t* src, uint8_t* dst, int32_t width, int32_t dstPitch, int32_t height)) \
  X(LineFilterA, void, (uint8_t* block, int32_t noiseLevel)) \
  X(LineFilterB, void, (uint8_t* block, int32_t noiseLevel))

// One slot: a function pointer that is read and written atomically, so that installation on one thread
// and calls on another never race. Calls read the pointer at every call (relaxed order is enough: the
// code a pointer leads to never changes, and every value a slot ever holds computes the same result).
template <typename Fn>
class KernelSlot;

template <typename R, typename... A>
class KernelSlot<R(A...)> {
 public:
  using Pointer = R (*)(A...);

  constexpr KernelSlot() noexcept : fn_(nullptr) {}
  constexpr KernelSlot(Pointer fn) noexcept : fn_(fn) {}  // NOLINT: slots are initialised from pointers
  KernelSlot(const KernelSlot&) = delete;
  KernelSlot& operator=(const KernelSlot&) = delete;

  R operator()(A... args) const { return fn_.load(std::memory_order_relaxed)(args...); }
  Pointer Get() const noexcept { return fn_.load(std::memory_order_relaxed); }
  void Set(Pointer fn) noexcept { fn_.store(fn, std::memory_order_relaxed); }
  KernelSlot& operator=(Pointer fn) noexcept {
    Set(fn);
    return *this;
  }
  operator Pointer() const noexcept { return Get(); }  // NOLINT: reading a slot yields its pointer

 private:
  std::atomic<Pointer> fn_;
};

// <Slot>Fn is the function type of each slot, <Slot>Proc the pointer type.
#define CODEC_KERNEL_DECLARE_TYPES(name, result, params) \
  using name##Fn = result params;                       \
  using name##Proc = result(*) params;
CODEC_KERNEL_SLOTS(CODEC_KERNEL_DECLARE_TYPES)
#undef CODEC_KERNEL_DECLARE_TYPES

struct CODEC_KERNELS {
#define CODEC_KERNEL_DECLARE_SLOT(name, result, params) KernelSlot<result params> name;
  CODEC_KERNEL_SLOTS(CODEC_KERNEL_DECLARE_SLOT)
#undef CODEC_KERNEL_DECLARE_SLOT
};

// Number of slots in the table.
#define CODEC_KERNEL_COUNT_ONE(name, result, params) +1
inline constexpr int kCodecKernelSlotCount = 0 CODEC_KERNEL_SLOTS(CODEC_KERNEL_COUNT_ONE);
#undef CODEC_KERNEL_COUNT_ONE

// Index of each slot in table order (kKernelSlotSad16x16 ...), and type-erased access for code that
// walks the whole table (tests, diagnostics). A type-erased pointer is only compared, never called.
enum CodecKernelSlotIndex : int {
#define CODEC_KERNEL_DECLARE_INDEX(name, result, params) kKernelSlot##name,
  CODEC_KERNEL_SLOTS(CODEC_KERNEL_DECLARE_INDEX)
#undef CODEC_KERNEL_DECLARE_INDEX
};
using CodecAnyKernel = void (*)();
const char* CodecKernelSlotName(int index);          // null outside 0..kCodecKernelSlotCount-1
CodecAnyKernel CodecKernelSlotValue(const CODEC_KERNELS& table, int index);

// The process-wide table. Holds the plain versions from program start (constant-initialised).
extern CODEC_KERNELS gCodecKernels;

// Processor levels and the slots each level may write, in table order. A later level overwrites what
// an earlier one wrote. SSE2 skips the slots of CODEC_KERNELS_SSE2_NOT_WITH_3DNOW_SLOTS when the
// processor also reports 3DNow!, and installs the second SSE2 variants of
// CODEC_KERNELS_SSE2_3DNOW_SLOTS instead of the first.
// 83 slots
#define CODEC_KERNELS_MMX_SLOTS(X) \
  X(Sad4x4) \
  X(Sad8x8Packed) \
  X(SadCoeff64) \
  X(SumAbsResidualCoeff64) \
  X(MeanCompensatedDistance64) \
  X(FillBytes) \
  X(LoadBlock10x10) \
  X(CopyFromWork) \
  X(CopyFromWork2) \
  X(CopyToWork) \
  X(Store4x4) \
  X(Copy8x8) \
  X(McCopy8x8) \
  X(McHalfPelHV8x8) \
  X(McHalfPelV8x8) \
  X(McHalfPelH8x8) \
  X(PredCopy8) \
  X(PredHalfPelHV8) \
  X(PredHalfPelV8) \
  X(PredHalfPelH8) \
  X(McHalfPelHV4x4) \
  X(McHalfPelV4x4) \
  X(McHalfPelH4x4) \
  X(AddResidualClip8x8) \
  X(ScatterMacroblock6) \
  X(GatherMacroblock6) \
  X(LoadPixelsToShorts8x8) \
  X(SubtractPixels8x8) \
  X(Copy64Shorts) \
  X(ClearBlock64) \
  X(StoreSplit8x4) \
  X(AddResidualClipPair) \
  X(ReorderCoeff64) \
  X(IntraDcValue) \
  X(Sad8x8) \
  X(SadHalfPelHV8x8) \
  X(SadHalfPelV8x8) \
  X(SadHalfPelH8x8) \
  X(RowPairDifferenceInterleave) \
  X(RowPairDifference) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelV16x16) \
  X(SadHalfPelH16x16) \
  X(Sad16x16) \
  X(InterpHalfPelHV16x16) \
  X(InterpHalfPelV16x16) \
  X(InterpHalfPelH16x16) \
  X(Copy16x16) \
  X(Load16x16) \
  X(SadHalfPelHV16x8) \
  X(SadHalfPelV16x8) \
  X(SadHalfPelH16x8) \
  X(Sad16x8) \
  X(Load16xN) \
  X(UYVYLineToPlanar422) \
  X(YUY2ToPlanar420) \
  X(UYVYHalfFieldsToPlanar420) \
  X(UYVYToPlanar420EvenChroma) \
  X(RGB32ToPlanar420) \
  X(XRGBToPlanar420) \
  X(RGB24ToPlanar420) \
  X(YUV420ToXRGB32) \
  X(YUV420ToRGB24TopDown) \
  X(LoopFilterEdgeA) \
  X(LoopFilterEdgeB) \
  X(Psnr) \
  X(BlockActivity64) \
  X(BlockSumSquares64) \
  X(DeadZoneThreshold) \
  X(ClipStore8x8) \
  X(Idct8x8) \
  X(Idct8x8Sparse) \
  X(Idct8x8Unweighted) \
  X(Fdct8x8) \
  X(BlockMean8x8) \
  X(MatchMean256) \
  X(BlendOverlapped8x8) \
  X(BlendOverlapped4x4) \
  X(SpatialDenoise) \
  X(QuantizeBlock) \
  X(OrCoefficientMask64) \
  X(FieldSplit) \
  X(FieldMerge)

// 53 slots
#define CODEC_KERNELS_MMXEXT_SLOTS(X) \
  X(Sad4x4) \
  X(Sad8x8Packed) \
  X(CopyFromWork2) \
  X(Store8x8) \
  X(McCopy8x8) \
  X(McHalfPelHV8x8) \
  X(McHalfPelV8x8) \
  X(McHalfPelH8x8) \
  X(PredHalfPelHV8) \
  X(PredHalfPelV8) \
  X(PredHalfPelH8) \
  X(AverageBlocks8) \
  X(AddResidualClip8x8) \
  X(GatherMacroblock6) \
  X(LoadPixelsToShorts8x8) \
  X(SubtractPixels8x8) \
  X(ClipShorts64) \
  X(Sad8x8) \
  X(SadHalfPelHV8x8) \
  X(SadHalfPelV8x8) \
  X(SadHalfPelH8x8) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelV16x16) \
  X(SadHalfPelH16x16) \
  X(Sad16x16) \
  X(InterpHalfPelHV16x16) \
  X(InterpHalfPelV16x16) \
  X(InterpHalfPelH16x16) \
  X(Copy16x16) \
  X(SadHalfPelHV16x8) \
  X(SadHalfPelV16x8) \
  X(SadHalfPelH16x8) \
  X(Sad16x8) \
  X(CopyDwords) \
  X(SmoothVerticalEdge) \
  X(SmoothHorizontalEdge) \
  X(UYVYLineToPlanar422) \
  X(XRGBToPlanar420) \
  X(RGB24ToPlanar420) \
  X(R8G8B8ToPlanar420) \
  X(YUV420ToRGB24BottomUp) \
  X(YUV420ToUYVY) \
  X(YUV420ToYUY2) \
  X(DeringBlock8x8) \
  X(LoopFilterEdgeA) \
  X(LoopFilterEdgeB) \
  X(BlockActivity64) \
  X(Idct8x8) \
  X(Idct8x8Sparse) \
  X(Idct8x8Unweighted) \
  X(Fdct8x8) \
  X(SpatialDenoise) \
  X(QuantizeBlock)

// 3 slots. Copy64Shorts's variant here moves 16 bytes at a time with SSE moves, so a processor with the
// MMX extensions but without SSE keeps its MMX variant.
#define CODEC_KERNELS_SSE_SLOTS(X) \
  X(Copy64Shorts) \
  X(Load16x16) \
  X(Load16xN)

// 43 slots of the selection tables, and 30 more whose MMX or MMX-extension forms (one 8-byte row or
// four 16-bit values a register), or plain versions (McCopy4x4), lose to the forms that SSE2 allows
// on x86-64: their SSE2 forms, or the plain FillBytes, replace them here.
#define CODEC_KERNELS_SSE2_SLOTS(X) \
  X(Sad8x8Packed) \
  X(Sad16x16Avg) \
  X(AddResidualClip8x8) \
  X(SubtractPixels8x8) \
  X(ReorderCoeff64) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelV16x16) \
  X(SadHalfPelH16x16) \
  X(Sad16x16) \
  X(InterpHalfPelHV16x16) \
  X(InterpHalfPelV16x16) \
  X(InterpHalfPelH16x16) \
  X(Copy16x16) \
  X(Load16x16) \
  X(SadHalfPelHV16x8) \
  X(SadHalfPelV16x8) \
  X(SadHalfPelH16x8) \
  X(Sad16x8) \
  X(Load16xN) \
  X(CopyDwords) \
  X(YUY2ToPlanar422) \
  X(UYVYToPlanar422Scaled) \
  X(UYVYToPlanar420Scaled) \
  X(UYVYToPlanar422) \
  X(YUV420InterleavedToYUY2) \
  X(UYVYToPlanar420) \
  X(UYVYToPlanar420EvenChroma) \
  X(YUV420ToYUY2) \
  X(SwapBytes16) \
  X(DeringBlock8x8) \
  X(LoopFilterEdgeA) \
  X(LoopFilterEdgeB) \
  X(BlockActivity64) \
  X(BlockSumSquares64) \
  X(ClipStore8x8) \
  X(Idct8x8) \
  X(Idct8x8Sparse) \
  X(Idct8x8Unweighted) \
  X(Fdct8x8) \
  X(InterlaceTest16x16) \
  X(MatchMean256) \
  X(QuantizeBlock) \
  X(OrCoefficientMask64) \
  X(Sad4x4) \
  X(Sad8x8) \
  X(SadHalfPelH8x8) \
  X(SadHalfPelV8x8) \
  X(SadHalfPelHV8x8) \
  X(McCopy8x8) \
  X(McHalfPelH8x8) \
  X(McHalfPelV8x8) \
  X(McHalfPelHV8x8) \
  X(PredCopy8) \
  X(PredHalfPelH8) \
  X(PredHalfPelV8) \
  X(PredHalfPelHV8) \
  X(McCopy4x4) \
  X(McHalfPelH4x4) \
  X(McHalfPelV4x4) \
  X(McHalfPelHV4x4) \
  X(AverageBlocks8) \
  X(Store8x8) \
  X(Copy8x8) \
  X(CopyFromWork) \
  X(CopyFromWork2) \
  X(IntraDcValue) \
  X(FillBytes) \
  X(LoadPixelsToShorts8x8) \
  X(RowPairDifference) \
  X(RowPairDifferenceInterleave) \
  X(MeanCompensatedDistance64) \
  X(FieldSplit) \
  X(FieldMerge)

// 14 slots
#define CODEC_KERNELS_SSE3_SLOTS(X) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelV16x16) \
  X(SadHalfPelH16x16) \
  X(Sad16x16) \
  X(InterpHalfPelHV16x16) \
  X(InterpHalfPelV16x16) \
  X(InterpHalfPelH16x16) \
  X(Copy16x16) \
  X(Load16x16) \
  X(SadHalfPelHV16x8) \
  X(SadHalfPelV16x8) \
  X(SadHalfPelH16x8) \
  X(Sad16x8) \
  X(Load16xN)

// The AVX2 step: two 16-byte rows (or 16 coefficients) in one 32-byte register. (Its keep list is
// CODEC_KERNELS_AVX2_KEEP_SLOTS below.)
#define CODEC_KERNELS_AVX2_SLOTS(X) \
  CODEC_KERNELS_AVX2_KEEP_SLOTS(X) \
  X(Sad16x16Avg) \
  X(BlockActivity64) \
  X(BlockSumSquares64) \
  X(QuantizeBlock) \
  X(LoadPixelsToShorts8x8) \
  X(SubtractPixels8x8) \
  X(RowPairDifferenceInterleave) \
  X(RowPairDifference) \
  X(ReorderCoeff64) \
  X(Fdct8x8)

// 11 slots
#define CODEC_KERNELS_SSE2_NOT_WITH_3DNOW_SLOTS(X) \
  X(AddResidualClip8x8) \
  X(SubtractPixels8x8) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelV16x16) \
  X(SadHalfPelH16x16) \
  X(Load16x16) \
  X(SadHalfPelHV16x8) \
  X(SadHalfPelV16x8) \
  X(SadHalfPelH16x8) \
  X(DeringBlock8x8) \
  X(BlockActivity64)

// 2 slots
#define CODEC_KERNELS_SSE2_3DNOW_SLOTS(X) \
  X(UYVYToPlanar420EvenChroma) \
  X(QuantizeBlock)

// Slots each level's step leaves as the earlier steps left them (the plain version, or an earlier
// level's variant) although the level's list names them: there the level's variant measured slower
// than what it would replace, or faster by less than 10 %, so the form already there is kept (the plain
// one wherever no variant wins). The figures come from bench_kernel_installed, which measures every
// slot's forms against each other in one run and prints the form installed under each level cap with
// its speed against plain.
#define CODEC_KERNELS_MMX_KEEP_SLOTS(X) \
  X(Sad4x4) \
  X(Sad8x8Packed) \
  X(MeanCompensatedDistance64) \
  X(FillBytes) \
  X(Copy64Shorts) \
  X(ClearBlock64) \
  X(ReorderCoeff64) \
  X(Sad8x8) \
  X(SadHalfPelHV8x8) \
  X(SadHalfPelV8x8) \
  X(SadHalfPelH8x8) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelV16x16) \
  X(SadHalfPelH16x16) \
  X(Sad16x16) \
  X(SadHalfPelHV16x8) \
  X(SadHalfPelV16x8) \
  X(SadHalfPelH16x8) \
  X(Sad16x8) \
  X(UYVYHalfFieldsToPlanar420) \
  X(RGB32ToPlanar420) \
  X(XRGBToPlanar420) \
  X(RGB24ToPlanar420) \
  X(Idct8x8) \
  X(Idct8x8Sparse) \
  X(Idct8x8Unweighted) \
  X(MatchMean256) \
  X(SpatialDenoise)

#define CODEC_KERNELS_MMXEXT_KEEP_SLOTS(X) \
  X(SadHalfPelH16x8) \
  X(Sad4x4) \
  X(CopyFromWork2) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelH16x16) \
  X(SadHalfPelHV16x8) \
  X(SmoothVerticalEdge) \
  X(UYVYLineToPlanar422) \
  X(XRGBToPlanar420) \
  X(RGB24ToPlanar420) \
  X(R8G8B8ToPlanar420) \
  X(YUV420ToUYVY) \
  X(YUV420ToYUY2) \
  X(LoopFilterEdgeA) \
  X(Idct8x8) \
  X(Idct8x8Sparse) \
  X(Idct8x8Unweighted) \
  X(SpatialDenoise)

#define CODEC_KERNELS_SSE_KEEP_SLOTS(X)

// LoadPixelsToShorts8x8 and SubtractPixels8x8 are not kept here although their SSE2 forms measure
// within 10 % of the MMX ones on their own: in the frame core the next kernels (the block activity, the
// residual energy, the transform) read each block row as one 16-byte load, which the SSE2 forms' 16-byte
// stores hand over directly and two 8-byte MMX stores cannot (the load waits for both stores to reach
// the cache).
#define CODEC_KERNELS_SSE2_KEEP_SLOTS(X) \
  X(Sad4x4) \
  X(Sad8x8Packed) \
  X(CopyFromWork) \
  X(Copy8x8) \
  X(Store8x8) \
  X(McHalfPelHV8x8) \
  X(McHalfPelV8x8) \
  X(McHalfPelH8x8) \
  X(PredCopy8) \
  X(PredHalfPelHV8) \
  X(PredHalfPelV8) \
  X(PredHalfPelH8) \
  X(AverageBlocks8) \
  X(Sad8x8) \
  X(SadHalfPelHV8x8) \
  X(SadHalfPelV8x8) \
  X(SadHalfPelH8x8) \
  X(Load16x16) \
  X(Load16xN) \
  X(YUV420ToYUY2) \
  X(ClipStore8x8)

#define CODEC_KERNELS_SSE3_KEEP_SLOTS(X) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelV16x16) \
  X(SadHalfPelH16x16) \
  X(Sad16x16) \
  X(InterpHalfPelHV16x16) \
  X(InterpHalfPelV16x16) \
  X(InterpHalfPelH16x16) \
  X(Copy16x16) \
  X(Load16x16) \
  X(SadHalfPelHV16x8) \
  X(SadHalfPelV16x8) \
  X(SadHalfPelH16x8) \
  X(Sad16x8) \
  X(Load16xN)

// The AVX2 forms of the 16-wide SADs and interpolations put two rows in a register, but a 16-wide row
// is a single SSE2 load, average and VPSADBW already, and the second row's insert into the upper half
// costs what the halved arithmetic saves: they measured within 10 % of the SSE2 forms (some slower), so
// those stay. The 64-coefficient kernels halve their work and run two to three times as fast.
#define CODEC_KERNELS_AVX2_KEEP_SLOTS(X) \
  X(SadHalfPelHV16x16) \
  X(SadHalfPelV16x16) \
  X(SadHalfPelH16x16) \
  X(Sad16x16) \
  X(InterpHalfPelHV16x16) \
  X(InterpHalfPelV16x16) \
  X(InterpHalfPelH16x16) \
  X(SadHalfPelHV16x8) \
  X(SadHalfPelV16x8) \
  X(SadHalfPelH16x8) \
  X(Sad16x8)

// Processor-specific variant sets, one partial table per level; an empty slot means "no variant at this
// level". Only the slots a level may write are taken from its set.
struct CODEC_KERNEL_VARIANTS {
  const CODEC_KERNELS* mmx;            // MMX present
  const CODEC_KERNELS* mmxExt;         // MMX extensions or SSE present
  const CODEC_KERNELS* sse;            // SSE present
  const CODEC_KERNELS* sse2;           // SSE2 present
  const CODEC_KERNELS* sse2With3DNow;  // second SSE2 variants, used when 3DNow! is also present
  const CODEC_KERNELS* sse3;           // SSE3 present
  const CODEC_KERNELS* avx2;           // AVX2 present (and its register state saved by the system)
};

// The variant sets this build provides (codec/x86/).
extern const CODEC_KERNEL_VARIANTS gCodecKernelVariants;


// Phase tables: four kernels each, in the order HV, V, H, full-pel. A vector with half-pel fractions
// fx, fy (0 or 1) takes entry 3 - (fx + 2 * fy). They hold copies of the slots taken at installation.
using McPhaseProc = McCopy8x8Proc;   // (ref, dst, ref stride, dst stride)
using SadPhaseProc = Sad16x16Proc;   // (ref, blk, ref stride, blk stride) -> SAD
extern McPhaseProc gPhasePred8x4[4];
extern McPhaseProc gPhaseMc8x8[4];
extern McPhaseProc gPhaseMc4x4[4];
extern McPhaseProc gPhaseInterp16x16[4];
extern SadPhaseProc gPhaseSad16x8[4];
extern SadPhaseProc gPhaseSad16x16[4];
extern SadPhaseProc gPhaseSad8x8[4];

// DC coefficient the installed forward transform gives for a flat 8x8 block of 128; 1024 until the
// installation has measured it (the plain transform's value).
extern std::atomic<int32_t> gDcProbe;


// The environment variable that caps the steps the installation runs, so that a variant can be ruled
// out on a machine in the field and levels can be compared in the running program. Its value is a
// level name: "plain", "mmx", "mmxext", "sse", "sse2", "sse3" or "avx2" (any case).
inline constexpr const char* kKernelLevelVariable = "QM_KERNEL_LEVEL";

// The level a value of that variable names; false (and *level unchanged) for a null pointer or a value
// that names none.
bool ParseCodecKernelLevel(const char* text, CodecKernelLevel* level);
// The level's name as the variable takes it ("plain", "mmx", ...).
const char* CodecKernelLevelName(CodecKernelLevel level);
// The last step that runs for the capability words under the cap: what the processor has, at most cap.
CodecKernelLevel CodecInstalledLevel(const uint32_t capability[kCpuCapabilityWords], CodecKernelLevel cap);

// Installs the processor's kernels once per process: identifies the processor, reads the cap from the
// environment (kKernelLevelVariable; a value that names no level is reported on standard output and
// caps nothing), installs the levels the processor supports up to the cap into gCodecKernels, prints
// the level installed on standard output ("Codec kernels: <name>", with the cap when one applies),
// measures gDcProbe, rebuilds the quantiser tables and fills the seven phase tables. Every later call
// returns at once; the context is accepted and not used.
void CodecInitKernels(CODEC_CONTEXT* ctx);

// Seam under CodecInitKernels: resets table to the plain versions, then runs the steps that the
// capability words (as the processor identification fills them) allow, up to cap, from the given
// variant sets.
void CodecInstallKernels(CODEC_KERNELS* table, const uint32_t capability[kCpuCapabilityWords],
                         const CODEC_KERNEL_VARIANTS& variants, CodecKernelLevel cap = kCodecLevelAvx2);

// Fills every slot of table with its plain version (empty where none is built or registered yet).
void CodecFillPlainKernels(CODEC_KERNELS* table);

// Registers plain versions that live above the codec (the picture stage's conversions and filters):
// every non-empty slot of plain becomes that slot's plain version for later installations, and goes
// into gCodecKernels where the slot is still empty. Slots with a plain version of the codec's own are
// not changed.
void CodecRegisterPlainKernels(const CODEC_KERNELS& plain);

// Registers variant sets that live above the codec (the picture stage's conversion variants), beside
// the sets that CodecInstallKernels is given: every non-empty slot of each level's set becomes that
// level's variant for the slot. An installation takes a slot of a level from the set it is given and,
// where that set has none, from the registered set of the level, by the same level rules. When the
// table has already been installed, the registered slots are installed into it at once, for the
// capability words of that installation; so the order of registration and first codec initialisation
// does not matter. Registering the same sets again changes nothing.
void CodecRegisterKernelVariants(const CODEC_KERNEL_VARIANTS& variants);

// The variant sets registered so far from above the codec, one per level (for code that walks every
// variant: benchmarks and diagnostics). Registration may add to them later.
CODEC_KERNEL_VARIANTS CodecRegisteredKernelVariants();

// Copies every slot of src into dst.
void CodecCopyKernels(CODEC_KERNELS* dst, const CODEC_KERNELS& src);

// Fills the phase tables from gCodecKernels as it is now.
void CodecFillPhaseTables();
