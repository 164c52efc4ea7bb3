// Half-resolution macroblocks: the top-left 8x8 block of such a luma macroblock carries an 8x8 picture
// (intra) or residual (inter) of the whole 16x16 macroblock. These turn it back into 256 samples: each
// value covers two by two samples, and every new sample is mixed with its finished left and upper
// neighbours (weights 30, 1, 1 in 32), which smooths the enlargement and blends the macroblock into its
// surroundings. Encoder reconstruction and decoder call them alike; the result is reference picture.
#pragma once

#include <cstdint>

// p: the macroblock's top-left sample in a plane of pitch `pitch`; b: 64 inverse-transform outputs,
// row-major. The column left of the macroblock and one (frame) or two (field: frameTransform 0) rows
// above it are read. The inter form adds b to the prediction in the macroblock; the intra form does
// not read the macroblock's samples on entry.
void UpsampleHalfResInter(uint8_t* p, const int16_t* b, int32_t pitch, int32_t frameTransform);
void UpsampleHalfResIntra(uint8_t* p, const int16_t* b, int32_t pitch, int32_t frameTransform);
