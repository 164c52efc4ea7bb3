// Keeps the slice instances' rate control in step: before every sliced picture all slices get the same
// rate state, so that they choose the same frame type and comparable quantisers.
#pragma once

#include "codec/common/codec_context.h"

// The quantiser and four further fields take the largest value over the slices; every other
// rate-control counter, sum and history value the mean rounded half up.
void EqualiseSliceRateState(CODEC_CONTEXT* const* slices, int count);
// After each slice's rate control: every quantiser becomes their mean rounded half up.
void AverageSliceQuantisers(CODEC_CONTEXT* const* slices, int count);
