// The picture stage's processor-specific conversion variants, one filler per level: each stores its
// level's variants into a set of the kernel table (the other slots stay empty).
#pragma once

#include "codec/common/codec_kernels.h"

void FillMmxConversionVariants(CODEC_KERNELS* set);
void FillMmxExtConversionVariants(CODEC_KERNELS* set);
void FillSse2ConversionVariants(CODEC_KERNELS* set);
void FillSse2With3DNowConversionVariants(CODEC_KERNELS* set);

// The output conversions' variants (packed 4:2:2 outputs and the approximated-matrix RGB outputs).
void FillMmxOutputVariants(CODEC_KERNELS* set);
void FillMmxExtOutputVariants(CODEC_KERNELS* set);
void FillSse2OutputVariants(CODEC_KERNELS* set);
