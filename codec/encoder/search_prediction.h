// The one-pass mode of the macroblock search (searchState set): the prediction of each 8x8 luma block
// and its chroma is built into the reconstruction planes as soon as the block's vectors are final, so
// the frame flow need not run the whole-frame prediction afterwards.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// Predicts luma 8x8 block (bx, by) and its chroma into reconY, reconU and reconV from the block's
// MACROBLOCK_INFO record.
void PredictSearchedBlock(CODEC_CONTEXT* ctx, int32_t bx, int32_t by);
