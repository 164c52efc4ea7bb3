// The frame core's pre-filter stage: before the blocks of a frame are cut, the filters that the
// pipeline switched on (preFilterFlags) run on the picture: the min/max and soft smoothing filters in
// place, or else the overlapped-DCT denoise filter into copies taken from the instance's arena, from
// which the blocks are then taken.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// The planes the frame's blocks are taken from, and the arena copies to give back.
struct PREFILTER_PLANES {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  uint8_t* copies[3];  // denoised copies owned by the instance's arena, or null
};

// Chroma plane size of the instance by ColorSpace (4:2:0 for unknown codes).
void ChromaPlaneSize(const CODEC_CONTEXT* ctx, int32_t* chromaWidth, int32_t* chromaHeight);

// Strength of the denoise filter for luma at the instance's Q and recent I/P quality (2..300).
int32_t DenoiseStrengthForFrame(const CODEC_CONTEXT* ctx);

// Runs the pre-filters on y, u, v (the instance's coded size) while analysisEnable is set, and fills
// planes with what the blocks are taken from: the same planes after the in-place filters, or the
// denoised copies. When the arena cannot give the copies, or the denoise filter is not set up for the
// size, the planes are coded unfiltered.
void RunPreFilters(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, PREFILTER_PLANES* planes);

// Gives the denoised copies back to the instance's arena.
void ReleasePreFilterCopies(CODEC_CONTEXT* ctx, PREFILTER_PLANES* planes);
