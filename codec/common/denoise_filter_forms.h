// The parts of the denoise filter that its processor-specific forms replace. One driver
// (SpatialDenoiseWithForm) cuts the plane into tiles, runs the border blocks and the final division's
// last pixel; a DENOISE_FORM supplies the interior blocks, the gain scaling with the inverse transform,
// and the rows of the final division. The plain form is DenoisePlainForm(); every form computes the
// same dst.
#pragma once

#include <cstdint>

struct DENOISE_JOB {
  const uint8_t* src;
  int16_t* work;           // 16-bit accumulator plane, rows x cols
  const int16_t* weights;  // the 1600 gains
  const int16_t* offsets;  // gain offsets per coefficient position
  int rows;
  int cols;
  float xx;  // square of the gain factor
  const struct DENOISE_FORM* form;
};

struct DENOISE_FORM {
  // One block of an interior tile at (r, c): rows r-1..r+6, columns c-1..c+6, all inside the plane.
  void (*interiorBlock)(const DENOISE_JOB& job, int r, int c);
  // coef (the forward transform of p) with every AC coefficient j scaled by gains[j] as the filter
  // does it, then the unweighted inverse transform into q. coef may be changed.
  void (*scaleAndInverse)(int16_t* coef, const int16_t* gains, int16_t* q);
  // Row y of the final division: every pixel but the last by eRow, the last by eLastCol (the caller
  // writes the bottom-right pixel itself).
  void (*normaliseRow)(const DENOISE_JOB& job, uint8_t* dst, int y, int32_t eRow, int32_t eLastCol);
};

const DENOISE_FORM& DenoisePlainForm();

// The gain index of a block with signal statistic v, or -1 when the block passes unfiltered.
int DenoiseGainIndex(const DENOISE_JOB& job, int32_t v);

// Filters p (64 sample values, 16-byte aligned) into q with the block's statistic v: the forward
// transform through the Fdct8x8 slot, then the form's scaling and inverse; q = p when the block passes.
void DenoiseShrinkBlock(const DENOISE_JOB& job, int32_t v, const int16_t* p, int16_t* q);

void SpatialDenoiseWithForm(const DENOISE_FORM& form, const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols,
                            int32_t strength, int32_t chroma);
