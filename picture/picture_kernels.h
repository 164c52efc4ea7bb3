// The picture stage's entries of the kernel table: the plain versions of the capture-format conversions
// (packed 4:2:2, RGB and v210 inputs, the scaled, three-plane and resize entries), the line scalers they
// use, and the start-up call that registers them and their processor-specific variants with the codec's
// kernel table. Callers convert through gCodecKernels, never by these names (the plain versions are
// named here for the callers that must bypass the table and for tests).
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

// Registers the plain conversions (CodecRegisterPlainKernels) and the variant sets of each processor
// level (CodecRegisterKernelVariants). Call once at start-up; it may run before or after the first
// codec initialisation, and again without effect.
void RegisterPictureKernels();

// The variant sets of the picture stage, one per processor level (empty slots: no variant).
const CODEC_KERNEL_VARIANTS& PictureKernelVariants();

// Plain versions, one per entry (argument forms as the kernel table's slots).
#define PICTURE_PLAIN_DECLARE(name) name##Fn name##Plain;
#define PICTURE_INPUT_ENTRIES(X)                                                                        \
  X(RGB565ToPlanar420) X(V210ToPlanar422Scaled) X(V210ToPlanar420Scaled) X(V210ToPlanar422)             \
  X(V210ToPlanar420) X(Planar422ToV210) X(Planar420ToV210) X(V210LinePairToPlanar420)                   \
  X(UYVYLinePairToPlanar420) X(V210LineToPlanar422) X(UYVYLineToPlanar422) X(Planar422ToPlanar422Scaled) \
  X(Planar420ToPlanar420Scaled) X(YUY2ToPlanar422) X(YUY2ToPlanar420) X(UYVYHalfFieldsToPlanar420)      \
  X(UYVYFieldsToPlanar420) X(UYVYToPlanar422Scaled) X(UYVYToPlanar420Scaled) X(UYVYToPlanar422)         \
  X(UYVYToPlanar420) X(UYVYToPlanar420EvenChroma) X(RGB32ToPlanar420) X(XRGBToPlanar422)                \
  X(XRGBToPlanar420) X(RGB24HalfToPlanar420) X(RGB24ToPlanar422) X(RGB24ToPlanar420)                    \
  X(R8G8B8ToPlanar420) X(SwapBytes16) X(Planar422Resize) X(Planar420Resize)
#define PICTURE_OUTPUT_ENTRIES(X)                                                                        \
  X(YUV420InterleavedToYUY2) X(YUV422ToXRGB32) X(YUV420ToXRGB32) X(UYVYToRGB24Scaled)                 \
  X(YUV422ToRGB24BottomUp) X(YUV420ToRGB24BottomUp) X(YUV420ToRGB24TopDown) X(YUV422ToUYVY)             \
  X(YUV420ToUYVY) X(YUV422ToYUY2) X(YUV420ToYUY2) X(Planar420CopyPadded)
PICTURE_INPUT_ENTRIES(PICTURE_PLAIN_DECLARE)
PICTURE_OUTPUT_ENTRIES(PICTURE_PLAIN_DECLARE)
#undef PICTURE_PLAIN_DECLARE

// Line scalers of the plain versions. Each keeps the table of its last width pair per thread (tables
// are built once per pair and shared read-only between threads), so threads scaling at different width
// pairs at the same time do not disturb each other.
// Cubic resampling of one row (nearest sample for destinations above 720 samples); destination length
// up to 2176.
void ResampleLineCubic(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength);
// Index-table scaling of a luma row from srcWidth to dstWidth and of two chroma rows from srcWidth/2 to
// dstWidth/2 (nearest sample above 720 source samples, else nearest half-sample of the doubled row).
void ScaleLinesIndexed(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int32_t srcWidth, int32_t dstWidth);

// Ratio kernels of the SSE2 scaled conversions: cubic at fixed phases and weights, same contract as
// ResampleLineCubic (destination row, source row, destination length, source length).
using RatioScaleProc = void (*)(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength);
void ScaleLineHalf(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength);
void ScaleLine8To5(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength);
void ScaleLine3To2(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength);
void ScaleLine4To3(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength);
// The general SSE2 kernel: cubic weights of the plain resampler at every length, no nearest-sample mode.
void ResampleLineCubicSSE2(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength);
// The kernel the SSE2 scaled conversions use for a source and destination width.
RatioScaleProc ChooseRatioKernel(int32_t srcWidth, int32_t dstWidth);
