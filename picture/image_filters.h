// Plain block post-processing filters of the kernel table (ImageFilterA .. ImageFilterF) and the
// adaptive line filters (LineFilterA, LineFilterB). Each works on an 8x8 block held with a one-sample
// border: a 10x10 byte area with a row stride of 10, the block at rows 1..8 and columns 1..8; the
// border is read, only the block is written.
#pragma once

#include <cstdint>

inline constexpr int32_t kFilterStride = 10;

// Four blocks: a per-column dither pattern added with saturation, then low bits cleared (strength
// 1..3 bits, one more in dark blocks).
void ImageFilterAPlain(uint8_t* block0, uint8_t* block1, uint8_t* block2, uint8_t* block3, int32_t strength);
// 3x3 weighted average of each block sample, weights by the block's variance class (flat blocks are
// smoothed most, busy blocks not at all); 12-bit fixed point, rounded, clipped.
void ImageFilterBPlain(uint8_t* block);
// 1-2-1 vertical smoothing of the top and bottom rows' sample pairs whose second differences have a
// product in 0..1023.
void ImageFilterCPlain(uint8_t* block);
// Where a top or bottom row pair's second differences share their sign: corrections of the first
// three rows from that edge inward, from tables indexed by the second difference (limited to 30).
void ImageFilterDPlain(uint8_t* block);
// Adaptive smoothing of blocks whose flattest 4x4 quarter has a variance of at most 400: samples off
// the block's edges take their 3x3 mean (E) or a 5-point cross average (F), kept within the block's
// minimum and maximum.
void ImageFilterEPlain(uint8_t* block, int32_t strength);
void ImageFilterFPlain(uint8_t* block, int32_t strength);
// Adaptive local (Wiener) filter: each sample moves towards its 3x3 mean by the share of the
// neighbourhood's variance that the noise level (a variance) explains. B works on samples stored
// offset by -128 (signed bytes).
void LineFilterAPlain(uint8_t* block, int32_t noiseLevel);
void LineFilterBPlain(uint8_t* block, int32_t noiseLevel);
