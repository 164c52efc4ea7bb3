// Plain half-pel prediction and interpolation kernels: 8x8, 8x4 and 4x4 motion compensation, 16x16
// interpolation for motion search and the 17x17 half-pel patch of an 8x8 block. Callers pick a phase
// through the phase tables.
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

// Plain versions of the slots (the kernel table's initial contents; call the slots instead).
void HalfPelPredict8x8Plain(const uint8_t* src, uint8_t* patch, int32_t stride);
void McCopy8x8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void McHalfPelHV8x8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void McHalfPelV8x8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void McHalfPelH8x8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void PredCopy8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void PredHalfPelHV8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void PredHalfPelV8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void PredHalfPelH8Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void McCopy4x4Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void McHalfPelHV4x4Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void McHalfPelV4x4Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void McHalfPelH4x4Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void InterpHalfPelHV16x16Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void InterpHalfPelV16x16Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void InterpHalfPelH16x16Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
