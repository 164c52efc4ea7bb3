// The picture stage's processor-specific conversion variants, one filler per level: each stores its
// level's variants into a set of the kernel table (the other slots stay empty).
#pragma once

#include "codec/frame/codec_kernels.h"

void FillMmxConversionVariants(CODEC_KERNELS* set);
void FillMmxExtConversionVariants(CODEC_KERNELS* set);
void FillSse2ConversionVariants(CODEC_KERNELS* set);
void FillSse2With3DNowConversionVariants(CODEC_KERNELS* set);
