// Processor-specific variants of the block moves and of the reconstruction kernels: fills, work-block
// loads and stores, packed-block copies, the macroblock gather and scatter, the dword copy, the residual
// additions and the intra DC. Each leaves the same bytes as the slot's plain version
// (codec/common/copy_kernels.h, strip_kernels.h, codec/common/reference_planes.h) for every argument its
// callers pass: strides of Copy8x8, AddResidualClip8x8 and AddResidualClipPair are multiples of 8 (the
// MMX forms clear the three low bits), those of Store4x4 and Store8x8 multiples of 4; the SSE2
// AddResidualClip8x8 reads a 16-byte aligned residual; CopyDwords counts are multiples of 4 from 8 up.
// The MMX-level variants clear the MMX state before they return. Built only for x86-64.
#pragma once

#include <cstdint>

void FillBytesMmx(uint8_t* dst, int32_t value, int32_t count);
void LoadBlock10x10Mmx(const uint8_t* src, uint8_t* work, int32_t stride);
void CopyFromWorkMmx(const uint8_t* work, uint8_t* dst, int32_t stride);  // also CopyFromWork2 at MMX
void CopyToWorkMmx(const uint8_t* src, uint8_t* work, int32_t stride);
void Store4x4Mmx(const uint8_t* src, uint8_t* dst, int32_t stride);
void Copy8x8Mmx(const uint8_t* src, uint8_t* dst, int32_t stride);
void StoreSplit8x4Mmx(const uint8_t* src, uint8_t* left, uint8_t* right, int32_t stride);
void ScatterMacroblock6Mmx(const uint8_t* yTopLeft, const uint8_t* yTopRight, const uint8_t* yBottomLeft,
                           const uint8_t* yBottomRight, const uint8_t* workU, const uint8_t* workV, uint8_t* y,
                           uint8_t* u, uint8_t* v, int32_t lumaStride);
void GatherMacroblock6Mmx(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* yTopLeft,
                          uint8_t* yTopRight, uint8_t* yBottomLeft, uint8_t* yBottomRight, uint8_t* workU,
                          uint8_t* workV, int32_t lumaStride);
void AddResidualClip8x8Mmx(const int16_t* residual, uint8_t* pixels, int32_t stride);
void AddResidualClipPairMmx(const int16_t* residual, uint8_t* left, uint8_t* right, int32_t stride);
int32_t IntraDcValueMmx(const int16_t* src, int16_t* dst, int32_t noNeighbour);

void CopyFromWork2MmxExt(const uint8_t* work, uint8_t* dst, int32_t stride);
void Store8x8MmxExt(const uint8_t* src, uint8_t* dst, int32_t stride);
void CopyDwordsMmxExt(const void* src, void* dst, int32_t count);

void AddResidualClip8x8Sse2(const int16_t* residual, uint8_t* pixels, int32_t stride);
void CopyDwordsSse2(const void* src, void* dst, int32_t count);
void Store8x8Sse2(const uint8_t* src, uint8_t* dst, int32_t stride);
void Copy8x8Sse2(const uint8_t* src, uint8_t* dst, int32_t stride);
void CopyFromWorkSse2(const uint8_t* work, uint8_t* dst, int32_t stride);  // also CopyFromWork2 at SSE2
int32_t IntraDcValueSse2(const int16_t* src, int16_t* dst, int32_t noNeighbour);
