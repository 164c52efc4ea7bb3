// The writable level sets behind gCodecKernelVariants, and the family functions that fill them. Each
// family of variants (codec/x86/<family>_<level>.cpp) has one function that stores its variants into
// the sets at the levels of the selection tables; kernel_variants.cpp calls every family's function once,
// during static initialisation, before any codec instance installs the table.
#pragma once

#include "codec/common/codec_kernels.h"

struct CODEC_KERNEL_LEVEL_SETS {
  CODEC_KERNELS* mmx;
  CODEC_KERNELS* mmxExt;
  CODEC_KERNELS* sse;
  CODEC_KERNELS* sse2;
  CODEC_KERNELS* sse2With3DNow;
  CODEC_KERNELS* sse3;
  CODEC_KERNELS* avx2;
};

// The motion-search SADs, interpolations, copy and loads (motion_search_sets.cpp).
void AddMotionSearchVariants(const CODEC_KERNEL_LEVEL_SETS& sets);
// The small-block SADs, predictions and blends (block_kernel_sets.cpp).
void AddBlockKernelVariants(const CODEC_KERNEL_LEVEL_SETS& sets);
// The transforms, the quantiser and the coefficient-block kernels (transform_sets.cpp).
void AddTransformVariants(const CODEC_KERNEL_LEVEL_SETS& sets);
