// Processor-specific variants of the small-block kernels: the 4x4 and 8x8 SADs, the mean matching and
// the interlace test of the macroblock search, the 8x8, 8x4 and 4x4 predictions, the average of two 8x8
// predictions and the overlapped-block blends. Each computes exactly what the slot's plain version
// computes (codec/common/sad_kernels.h, halfpel_kernels.h, strip_kernels.h, obmc.h,
// codec/common/block_metrics.h) for every argument its callers pass:
//   - strides of the 8-wide kernels are multiples of 8 (plane strides, twice a plane stride for fields,
//     8 for packed blocks); the MMX-extension forms and several MMX forms clear the three low bits of
//     each stride, as the callers' strides allow;
//   - the 4x4 kernels use their strides unchanged (a packed 4x4 destination has stride 4);
//   - the SSE2 Sad8x8Packed, MatchMean256 and InterlaceTest16x16 read their packed blocks as aligned
//     16-byte units; every other variant accepts any address; the other SSE2 forms (prediction_sse2.cpp)
//     use their strides unchanged;
//   - the half-pel forms read one row above and one column to the left of the block.
// The MMX and MMX-extension variants clear the MMX state before they return. Built only for x86-64.
#pragma once

#include <cstdint>

#define BLOCK_PACKED_SAD_VARIANT(name) int32_t name(const uint8_t* a, const uint8_t* b);
#define BLOCK_STRIDED_SAD_VARIANT(name) \
  int32_t name(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
#define BLOCK_PREDICTION_VARIANT(name) \
  void name(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
#define BLOCK_BLEND_VARIANT(name)                                                                    \
  void name(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,         \
            const uint8_t* right, uint8_t* out);

// Small-block SADs.
BLOCK_PACKED_SAD_VARIANT(Sad4x4Mmx)
BLOCK_PACKED_SAD_VARIANT(Sad4x4MmxExt)
BLOCK_PACKED_SAD_VARIANT(Sad4x4Sse2)
BLOCK_PACKED_SAD_VARIANT(Sad8x8PackedMmx)
BLOCK_PACKED_SAD_VARIANT(Sad8x8PackedMmxExt)
BLOCK_PACKED_SAD_VARIANT(Sad8x8PackedSse2)
#define BLOCK_STRIDED_SADS(level)                 \
  BLOCK_STRIDED_SAD_VARIANT(Sad8x8##level)        \
  BLOCK_STRIDED_SAD_VARIANT(SadHalfPelH8x8##level) \
  BLOCK_STRIDED_SAD_VARIANT(SadHalfPelV8x8##level) \
  BLOCK_STRIDED_SAD_VARIANT(SadHalfPelHV8x8##level)
BLOCK_STRIDED_SADS(Mmx)
BLOCK_STRIDED_SADS(MmxExt)
BLOCK_STRIDED_SADS(Sse2)
#undef BLOCK_STRIDED_SADS

// Mean matching of a packed 16x16 block to its reference (a changes in place) and the interlace test.
void MatchMean256Mmx(const uint8_t* b, uint8_t* a);
void MatchMean256Sse2(const uint8_t* b, uint8_t* a);
int32_t InterlaceTest16x16Sse2(const uint8_t* block);

// Predictions. McCopy8x8Mmx also serves the MMX-extension level.
#define BLOCK_PREDICTIONS(level)                     \
  BLOCK_PREDICTION_VARIANT(McHalfPelH8x8##level)     \
  BLOCK_PREDICTION_VARIANT(McHalfPelV8x8##level)     \
  BLOCK_PREDICTION_VARIANT(McHalfPelHV8x8##level)    \
  BLOCK_PREDICTION_VARIANT(PredHalfPelH8##level)     \
  BLOCK_PREDICTION_VARIANT(PredHalfPelV8##level)     \
  BLOCK_PREDICTION_VARIANT(PredHalfPelHV8##level)
BLOCK_PREDICTIONS(Mmx)
BLOCK_PREDICTIONS(MmxExt)
BLOCK_PREDICTIONS(Sse2)
#undef BLOCK_PREDICTIONS
BLOCK_PREDICTION_VARIANT(McCopy8x8Sse2)
BLOCK_PREDICTION_VARIANT(PredCopy8Sse2)
BLOCK_PREDICTION_VARIANT(McCopy8x8Mmx)
BLOCK_PREDICTION_VARIANT(PredCopy8Mmx)
BLOCK_PREDICTION_VARIANT(McHalfPelH4x4Mmx)
BLOCK_PREDICTION_VARIANT(McHalfPelV4x4Mmx)
BLOCK_PREDICTION_VARIANT(McHalfPelHV4x4Mmx)
BLOCK_PREDICTION_VARIANT(McCopy4x4Sse2)
BLOCK_PREDICTION_VARIANT(McHalfPelH4x4Sse2)
BLOCK_PREDICTION_VARIANT(McHalfPelV4x4Sse2)
BLOCK_PREDICTION_VARIANT(McHalfPelHV4x4Sse2)
void AverageBlocks8MmxExt(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t stride);
void AverageBlocks8Sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t stride);
BLOCK_BLEND_VARIANT(BlendOverlapped8x8Mmx)
BLOCK_BLEND_VARIANT(BlendOverlapped4x4Mmx)

#undef BLOCK_PACKED_SAD_VARIANT
#undef BLOCK_STRIDED_SAD_VARIANT
#undef BLOCK_PREDICTION_VARIANT
#undef BLOCK_BLEND_VARIANT
