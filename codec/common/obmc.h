// The decoder's overlapped block motion compensation: the prediction of each 8x8 block whose
// codeFlagA (luma) or codeFlagB (chroma) is set is rebuilt from five predictions, made with its own
// vector and with the vectors of its four neighbours, blended with the fixed weights of H.263 Annex F.
// Luma blocks are 8x8; each 8x8 luma block has a 4x4 block in U and in V (4:2:0).
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// The pass over the picture being decoded (Y, U, V), blocks in raster order, predicting from the
// context's searchRefY/U/V. Returns 0.
int32_t DecodeMotionCompensate(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v);

// The blended 8x8 luma prediction of the block whose top-left pixel is (x, y), into the packed block
// `output`, from `reference` (pitch width) with the own, above, below, left and right vectors.
void DecodeObmcBlock8x8(CODEC_CONTEXT* ctx, uint8_t* output, const uint8_t* reference, int32_t ownX, int32_t ownY,
                        int32_t aboveX, int32_t aboveY, int32_t belowX, int32_t belowY, int32_t leftX, int32_t leftY,
                        int32_t rightX, int32_t rightY, int32_t x, int32_t y);
// The same for one chroma plane (pitch width / 2), (x, y) in chroma pixels, a packed 4x4 output.
void DecodeObmcBlock4x4(CODEC_CONTEXT* ctx, uint8_t* output, const uint8_t* reference, int32_t ownX, int32_t ownY,
                        int32_t aboveX, int32_t aboveY, int32_t belowX, int32_t belowY, int32_t leftX, int32_t leftY,
                        int32_t rightX, int32_t rightY, int32_t x, int32_t y);

// Plain versions of the blend slots: output = (own H0 + vertical H1 + horizontal H2 + 4) >> 3, where
// the vertical prediction is the upper half of `above` and the lower half of `below`, the horizontal
// one the left half of `left` and the right half of `right`. The 4x4 blend rounds eighths half away
// from 128. The inputs are not changed.
void BlendOverlapped8x8Plain(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                             const uint8_t* right, uint8_t* out);
void BlendOverlapped4x4Plain(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                             const uint8_t* right, uint8_t* out);
