// The processor-specific kernel sets of this build, one per level. None is provided yet: every slot
// keeps its plain version on every processor, which gives the same output as any variant would.
#include "codec/frame/codec_kernels.h"

constinit const CODEC_KERNEL_VARIANTS gCodecKernelVariants{
    nullptr,  // MMX
    nullptr,  // MMX extensions or SSE
    nullptr,  // SSE
    nullptr,  // SSE2
    nullptr,  // SSE2 with 3DNow!
    nullptr,  // SSE3
};
