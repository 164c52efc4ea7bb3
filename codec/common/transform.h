// Plain 8x8 transforms of the codec: the forward integer DCT, the three inverse forms and the clipped
// store into a plane. Their arithmetic defines the coded format, so encoder and decoder reproduce it
// sample for sample. The kernels are reached only through their slots of the kernel table.
#pragma once

#include <cstdint>

#include "codec/common/codec_kernels.h"

// Q15 weights applied to the coefficients by Idct8x8 and Idct8x8Sparse (raster order, 32768 = 1.0).
extern const uint16_t gIdctWeights[64];

// Plain versions of the transform slots (the kernel table's initial contents; call the slots instead).
void Fdct8x8Plain(const int16_t* source, int16_t* destination);
void Idct8x8Plain(const int16_t* source, int16_t* destination);
void Idct8x8SparsePlain(const int16_t* source, int16_t* destination);
void Idct8x8UnweightedPlain(const int16_t* source, int16_t* destination);
void ClipStore8x8Plain(const int16_t* block, uint8_t* destination, int32_t pitch);

// Unweighted inverse transform of an intra block straight into a plane, clipped to 0..255, through the
// Idct8x8Unweighted and ClipStore8x8 slots. The quantiser code is accepted and not read.
void IdctClipStore8x8(int quantCode, const int16_t* coefficients, uint8_t* destination, int32_t pitch);
