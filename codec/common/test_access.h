// What tests and benchmarks reach into the codec's common layer with. Only tests, benchmarks and fuzz
// targets include this header; the program never calls these.
#pragma once

#include <cstdint>

#include "codec/common/kernel_level.h"

struct CODEC_KERNEL_VARIANTS;

// Installs into gCodecKernels for the given capability words as CodecInitKernels would, up to cap,
// then re-measures gDcProbe and refills the phase tables: one processor level against another in one
// process. Not for use while other threads code.
void CodecReinstallKernelsForTest(const uint32_t capability[kCpuCapabilityWords],
                                  const CODEC_KERNEL_VARIANTS& variants, CodecKernelLevel cap = kCodecLevelAvx2);
