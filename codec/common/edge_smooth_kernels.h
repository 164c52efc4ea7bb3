// Plain edge-smoothing kernels: a running [1 2 1]/4 filter across the edge between two predicted blocks
// whose vectors differ, fed with the value it has just filtered.
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

// Plain versions of the slots (the kernel table's initial contents; call the slots instead).
void SmoothVerticalEdgePlain(uint8_t* p, int32_t stride);
void SmoothVerticalEdgeShortPlain(uint8_t* p, int32_t stride);
void SmoothHorizontalEdgePlain(uint8_t* p, int32_t stride);
