// Plain residual, reconstruction, line-order and work-strip kernels: residuals of a block against a
// prediction, residuals added back with clipping, averaged predictions, the intra DC removal, the
// frame/field line reorderings of an 8x16 area, and the edge-padded work strips.
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

// Plain versions of the slots (the kernel table's initial contents; call the slots instead).
void LoadPixelsToShorts8x8Plain(const uint8_t* src, int16_t* dst, int32_t stride);
void SubtractPixels8x8Plain(const int16_t* a, const uint8_t* pixels, int16_t* dst, int32_t stride);
void AddResidualClip8x8Plain(const int16_t* residual, uint8_t* pixels, int32_t stride);
void AddResidualClipPairPlain(const int16_t* residual, uint8_t* left, uint8_t* right, int32_t stride);
void ClipShorts64Plain(const int16_t* src, int16_t* dst);
void AverageBlocks8Plain(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t stride);
int32_t IntraDcValuePlain(const int16_t* src, int16_t* dst, int32_t noNeighbour);
void ReorderCoeff64Plain(int16_t* upper, int16_t* lower);
void RowPairDifferenceInterleavePlain(const int16_t* a, const int16_t* b, int16_t* dst);
void RowPairDifferencePlain(const int16_t* a, const int16_t* b, int16_t* dst);
void GatherLeftEdgePlain(const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows);
void GatherLeftEdge2Plain(const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows);
void GatherTopEdgeClampedPlain(const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows,
                               int32_t column);
void GatherTopEdgeClamped2Plain(const uint8_t* src, uint8_t* strip, int32_t stride, int32_t rows,
                                int32_t column);
