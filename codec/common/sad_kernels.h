// Plain block SAD and activity kernels of motion search: full-pel and half-pel SADs on planes, SADs of
// packed, coefficient and half-pel patch blocks, SADs against averages, and two activity measures.
// Pure functions: they read their inputs and return a signed 32-bit sum.
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

// Plain versions of the slots (the kernel table's initial contents; call the slots instead).
int32_t SumAbsCoeff64Plain(const int16_t* a);
int32_t Sad4x4Plain(const uint8_t* a, const uint8_t* b);
int32_t Sad8x8PackedPlain(const uint8_t* a, const uint8_t* b);
int32_t SadCoeff64Plain(const int16_t* a, const int16_t* b);
int32_t Sad8x8WorkPlain(const uint8_t* blk, const uint8_t* window);
int32_t Sad8x8WorkAvgPlain(const uint8_t* blk, const uint8_t* window, const uint8_t* b);
int32_t SadSub2AvgPlain(const uint8_t* patch, const uint8_t* blk, const uint8_t* b, int32_t x, int32_t y);
int32_t SadSub2Plain(const uint8_t* patch, const uint8_t* blk, int32_t x, int32_t y);
int32_t Sad16x16Sub2Plain(const uint8_t* blk, const uint8_t* patch, int32_t x, int32_t y);
int32_t Sad16x16Sub2AvgPlain(const uint8_t* blk, const uint8_t* b, const uint8_t* patch, int32_t x,
                             int32_t y);
int32_t RowPairActivityPlain(const uint8_t* aY, const uint8_t* aU, const uint8_t* aV, const uint8_t* bY,
                             const uint8_t* bU, const uint8_t* bV, int32_t width, int32_t height);
int32_t SumAbsResidualCoeff64Plain(const int16_t* a, const int16_t* b, const int16_t* c, int32_t* largest);
int32_t MeanCompensatedDistance64Plain(const uint8_t* a, const uint8_t* b);
int32_t Sad16x16AvgPlain(const uint8_t* blk, const uint8_t* b, const uint8_t* c);
int32_t Sad8x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelHV8x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelV8x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelH8x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelHV16x16Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelV16x16Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelH16x16Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t Sad16x16Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelHV16x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelV16x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t SadHalfPelH16x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
int32_t Sad16x8Plain(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride);
