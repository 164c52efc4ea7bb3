// Plain block copy, load and store kernels: bytes and coefficients moved between planes, packed blocks
// and bordered work blocks without change, and the byte fill.
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

// Plain versions of the slots (the kernel table's initial contents; call the slots instead).
void FillBytesPlain(uint8_t* dst, int32_t value, int32_t count);
void LoadBlock10x10Plain(const uint8_t* src, uint8_t* work, int32_t stride);
void CopyFromWorkPlain(const uint8_t* work, uint8_t* dst, int32_t stride);
void CopyFromWork2Plain(const uint8_t* work, uint8_t* dst, int32_t stride);
void CopyToWorkPlain(const uint8_t* src, uint8_t* work, int32_t stride);
void Load4x4Plain(const uint8_t* src, uint8_t* dst, int32_t stride);
void Store4x4Plain(const uint8_t* src, uint8_t* dst, int32_t stride);
void Copy8x8Plain(const uint8_t* src, uint8_t* dst, int32_t stride);
void Store8x8Plain(const uint8_t* src, uint8_t* dst, int32_t stride);
void Copy16x16Plain(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride);
void Load16x16Plain(const uint8_t* src, uint8_t* dst, int32_t stride);
void Load16xNPlain(const uint8_t* src, uint8_t* dst, int32_t stride);
void Load8x8WorkPlain(const uint8_t* work, uint8_t* dst, int32_t x, int32_t y);
void ScatterMacroblock6Plain(const uint8_t* yTopLeft, const uint8_t* yTopRight, const uint8_t* yBottomLeft,
                             const uint8_t* yBottomRight, const uint8_t* workU, const uint8_t* workV,
                             uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaStride);
void GatherMacroblock6Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* yTopLeft,
                            uint8_t* yTopRight, uint8_t* yBottomLeft, uint8_t* yBottomRight, uint8_t* workU,
                            uint8_t* workV, int32_t lumaStride);
void Copy64ShortsPlain(const int16_t* src, int16_t* dst);
int32_t ClearBlock64Plain(int16_t* block);
void StoreSplit8x4Plain(const uint8_t* src, uint8_t* left, uint8_t* right, int32_t stride);
