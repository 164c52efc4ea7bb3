// Plain block measures and small filters used by the frame core, motion search and reconstruction:
// deringing, block activity and energy, the per-frame dead zone, the vote of four vectors, the
// interlace test and the mean match of two macroblocks. Only DeringBlock8x8 takes part in the coded
// format (it runs inside the reconstruction loop of encoder and decoder).
#pragma once

#include <cstdint>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"

// Per-position weights of the dead zone (raster order).
extern const int16_t gDeadZoneWeights[64];

// Rewrites the context's dead-zone table from its Q; once per frame.
void SetupDeadZoneTable(CODEC_CONTEXT* context);

// Plain versions of the metric and filter slots (the kernel table's initial contents; call the slots).
void DeringBlock8x8Plain(const uint8_t* source, uint8_t* destination, int32_t pitch, int32_t strength);
int32_t BlockActivity64Plain(const int16_t* values);
int32_t BlockSumSquares64Plain(const int16_t* values);
void DeadZoneThresholdPlain(const CODEC_CONTEXT* context, int16_t* coefficients);
void ThresholdCoeffScaledPlain(const int16_t* thresholds, int16_t* coefficients, int32_t scale);
int32_t VoteOfFourPlain(int32_t a, int32_t b, int32_t c, int32_t d);
int32_t InterlaceTest16x16Plain(const uint8_t* block);
void MatchMean256Plain(const uint8_t* b, uint8_t* a);
int32_t BlockMean8x8Plain(const uint8_t* block);
float PsnrPlain(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height);
// The decibel figure of Psnr from the sum of squared differences over `count` (> 0) samples; the
// variants share it so that their result is plain's to the last bit.
float PsnrOfSquaredError(int64_t total, int64_t count);
int32_t IntraModeSearchAPlain(const uint8_t* blk, const uint8_t* second, const uint8_t* work, int32_t* bestX,
                              int32_t* bestY);
int32_t IntraModeSearchBPlain(const uint8_t* blk, const uint8_t* second, const uint8_t* work, int32_t* bestX,
                              int32_t* bestY);
