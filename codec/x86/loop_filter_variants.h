// Processor-specific variants of the loop filter of an 8-sample block edge
// (codec/common/loop_filter_kernels.h): the same bytes as the plain filter for qp 0..15, noStrong and
// wideStrong (outer) 0 or 1, at any stride and address. Built only for x86-64.
#pragma once

#include <cstdint>

// MMX: one routine for both orientations (vertical: the edge left of q0; otherwise the edge above it).
void LoopFilterEdgeMmx(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t outer, bool vertical);
int32_t LoopFilterEdgeAMmx(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t reserved,
                           int32_t outer);
int32_t LoopFilterEdgeBMmx(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t reserved,
                           int32_t outer);
int32_t LoopFilterEdgeAMmxExt(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t reserved,
                              int32_t outer);
int32_t LoopFilterEdgeBMmxExt(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t reserved,
                              int32_t outer);

int32_t LoopFilterEdgeASse2(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t reserved,
                            int32_t outer);
int32_t LoopFilterEdgeBSse2(uint8_t* q0, int32_t stride, int32_t strength, int32_t noStrong, int32_t reserved,
                            int32_t outer);
