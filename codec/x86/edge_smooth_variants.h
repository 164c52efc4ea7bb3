// Processor-specific variants of the edge smoothing of the motion-compensated prediction
// (codec/common/edge_smooth_kernels.h), equal to the plain version at strides that are multiples of 8.
// The MMX-level variants clear the MMX state before they return. Built only for x86-64.
#pragma once

#include <cstdint>

void SmoothHorizontalEdgeMmxExt(uint8_t* p, int32_t stride);
void SmoothVerticalEdgeMmxExt(uint8_t* p, int32_t stride);
