// Quantisation of transformed 8x8 blocks (the tables are in quant_tables.h): the per-frame DC steps,
// the quantisers and both forms of dequantisation. The dequantisers are shared by the encoder's
// reconstruction and the decoder, so their arithmetic is part of the coded format.
#pragma once

#include <cstdint>

#include "codec/common/block_record.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/quant_tables.h"

// The frame's DC steps from Q and the frame type, into the first entries of quantWeights0..2.
void SetupDcQuantisers(CODEC_CONTEXT* context);
// The inter DC step SetupDcQuantisers sets for quality Q; it never falls as Q grows.
int32_t InterDcStep(int32_t Q);
// The quantiser code whose scale is nearest to v (ties: the lower code); 0 for v <= 0; never 0 in an
// I frame with Q > 15. v is a quality level in fixed point (8192 = one scale step).
int32_t LevelToQuantCode(const CODEC_CONTEXT* ctx, int32_t v);

// The whole block, DC included, by the record's kind and quantiser code; non-zero when any level is.
int QuantizeCodedBlock(CODEC_CONTEXT* context, const BLOCK_RECORD* record, const int16_t* coefficients,
                       int16_t* levels);

// Rebuilds coefficients from the first `count` scan positions of a level block in the encoder form
// (sign-magnitude AC levels in raster order).
void DequantIntraBlock(CODEC_CONTEXT* context, int count, const int16_t* levels, int16_t* coefficients,
                       int quantCode, int plane, int intra);
// The same arithmetic for levels in the decoder form (plain signed values in scan order).
void DequantDecodedBlock(CODEC_CONTEXT* context, int count, const int16_t* levels, int16_t* coefficients,
                         int quantCode, int plane, int intra);

// 1 + the highest index whose position-class entry is non-zero, 0 when all are zero.
int LastNonZeroIndex(CODEC_CONTEXT* context);

// Plain versions of the QuantizeBlock and OrCoefficientMask64 slots (call the slots instead).
// QuantizeBlock quantises the 63 AC coefficients into sign-magnitude levels and returns 1 when any is
// non-zero; levels[0] is left to the caller.
int32_t QuantizeBlockPlain(const int16_t* coefficients, int16_t* levels, const int16_t* steps,
                           const int16_t* reciprocals);
void OrCoefficientMask64Plain(const int16_t* source, int16_t* destination);
