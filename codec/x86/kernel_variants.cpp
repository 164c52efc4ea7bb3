// The processor-specific kernel sets of this build, one partial table per level. The tables start
// empty (constant initialisation) and every family stores its variants during static initialisation
// of this file; a build for a processor other than x86-64 stores none, so every slot keeps its plain
// version there.
#include "codec/common/codec_kernels.h"
#include "codec/x86/kernel_level_sets.h"

namespace {

constinit CODEC_KERNELS gMmx;
constinit CODEC_KERNELS gMmxExt;
constinit CODEC_KERNELS gSse;
constinit CODEC_KERNELS gSse2;
constinit CODEC_KERNELS gSse2With3DNow;
constinit CODEC_KERNELS gSse3;
constinit CODEC_KERNELS gAvx2;

[[maybe_unused]] const bool gFamiliesAdded = [] {
  const CODEC_KERNEL_LEVEL_SETS sets{&gMmx, &gMmxExt, &gSse, &gSse2, &gSse2With3DNow, &gSse3, &gAvx2};
  AddMotionSearchVariants(sets);
  AddBlockKernelVariants(sets);
  AddTransformVariants(sets);
  return true;
}();

}  // namespace

constinit const CODEC_KERNEL_VARIANTS gCodecKernelVariants{
    &gMmx,            // MMX
    &gMmxExt,         // MMX extensions or SSE
    &gSse,            // SSE
    &gSse2,           // SSE2
    &gSse2With3DNow,  // SSE2 with 3DNow!
    &gSse3,           // SSE3
    &gAvx2,           // AVX2
};
