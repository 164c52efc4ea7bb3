// Processor-specific variants of the motion-search kernels: the nine 16-wide SADs, the three 16x16
// half-pel interpolations, the 16x16 copy and the two macroblock loads. Each computes exactly what the
// slot's plain version computes (codec/common/sad_kernels.h, halfpel_kernels.h, copy_kernels.h) for
// every argument the motion search passes:
//   - packed blocks (the block being coded, the three blocks of Sad16x16Avg) and every destination
//     start on 16-byte boundaries, and every stride is a multiple of 16;
//   - the reference pointer of the SADs and the source pointer of the interpolations and of
//     Copy16x16 may have any address (they are read with unaligned loads);
//   - the source of Load16x16 and Load16xN is a macroblock of a plane that starts on a 16-byte
//     boundary, so it is 16-byte aligned (read with aligned loads at SSE and above).
// The MMX and MMX-extension variants use the MMX registers and clear the MMX state before they return.
// Every variant is straight-line code for its block size (the row loops are unrolled).
// Built only for x86-64; other processors keep the plain versions.
#pragma once

#include <cstdint>

#define MOTION_SEARCH_SAD_VARIANT(name) \
  int32_t name(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
#define MOTION_SEARCH_PREDICTION_VARIANT(name) \
  void name(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
#define MOTION_SEARCH_LOAD_VARIANT(name) void name(const uint8_t* src, uint8_t* dst, int32_t stride);

// The eight strided SADs and the three interpolations of one level, name##<Slot><Level>.
#define MOTION_SEARCH_LEVEL_VARIANTS(level)                 \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelHV16x16##level)       \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelV16x16##level)        \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelH16x16##level)        \
  MOTION_SEARCH_SAD_VARIANT(Sad16x16##level)                \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelHV16x8##level)        \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelV16x8##level)         \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelH16x8##level)         \
  MOTION_SEARCH_SAD_VARIANT(Sad16x8##level)                 \
  MOTION_SEARCH_PREDICTION_VARIANT(InterpHalfPelHV16x16##level) \
  MOTION_SEARCH_PREDICTION_VARIANT(InterpHalfPelV16x16##level)  \
  MOTION_SEARCH_PREDICTION_VARIANT(InterpHalfPelH16x16##level)

MOTION_SEARCH_LEVEL_VARIANTS(Mmx)
MOTION_SEARCH_LEVEL_VARIANTS(MmxExt)
MOTION_SEARCH_LEVEL_VARIANTS(Sse2)
MOTION_SEARCH_LEVEL_VARIANTS(Sse3)

// The AVX2 level's SADs and interpolations (no copy or load: those stay at the earlier levels' forms).
#define MOTION_SEARCH_AVX2_VARIANTS                          \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelHV16x16Avx2)           \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelV16x16Avx2)            \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelH16x16Avx2)            \
  MOTION_SEARCH_SAD_VARIANT(Sad16x16Avx2)                    \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelHV16x8Avx2)            \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelV16x8Avx2)             \
  MOTION_SEARCH_SAD_VARIANT(SadHalfPelH16x8Avx2)             \
  MOTION_SEARCH_SAD_VARIANT(Sad16x8Avx2)                     \
  MOTION_SEARCH_PREDICTION_VARIANT(InterpHalfPelHV16x16Avx2) \
  MOTION_SEARCH_PREDICTION_VARIANT(InterpHalfPelV16x16Avx2)  \
  MOTION_SEARCH_PREDICTION_VARIANT(InterpHalfPelH16x16Avx2)
MOTION_SEARCH_AVX2_VARIANTS
#undef MOTION_SEARCH_AVX2_VARIANTS

// Copies and loads. Copy16x16Mmx also serves the MMX-extension level, Load16xNSse2 the SSE3 level.
MOTION_SEARCH_PREDICTION_VARIANT(Copy16x16Mmx)
MOTION_SEARCH_PREDICTION_VARIANT(Copy16x16Sse2)
MOTION_SEARCH_PREDICTION_VARIANT(Copy16x16Sse3)
MOTION_SEARCH_LOAD_VARIANT(Load16x16Mmx)
MOTION_SEARCH_LOAD_VARIANT(Load16x16Sse)
MOTION_SEARCH_LOAD_VARIANT(Load16x16Sse2)
MOTION_SEARCH_LOAD_VARIANT(Load16x16Sse3)
MOTION_SEARCH_LOAD_VARIANT(Load16xNMmx)
MOTION_SEARCH_LOAD_VARIANT(Load16xNSse)
MOTION_SEARCH_LOAD_VARIANT(Load16xNSse2)

// Score of a packed block a against the rounded average of two packed predictions p and q; all three
// 16-byte aligned.
int32_t Sad16x16AvgSse2(const uint8_t* a, const uint8_t* p, const uint8_t* q);
int32_t Sad16x16AvgAvx2(const uint8_t* a, const uint8_t* p, const uint8_t* q);

#undef MOTION_SEARCH_LEVEL_VARIANTS
#undef MOTION_SEARCH_SAD_VARIANT
#undef MOTION_SEARCH_PREDICTION_VARIANT
#undef MOTION_SEARCH_LOAD_VARIANT
