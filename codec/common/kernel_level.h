// The processor feature bits the kernel installation looks at and the installation's levels: what a
// caller needs to name a level without the kernel table itself.
#pragma once

#include <cstdint>

// Feature bit numbers in the capability words of the processor identification (word n / 32, bit n % 32).
inline constexpr int kCpuFeatureMmx = 23;
inline constexpr int kCpuFeatureSse = 25;
inline constexpr int kCpuFeatureSse2 = 26;
inline constexpr int kCpuFeatureMmxExt = 54;
inline constexpr int kCpuFeature3DNow = 63;
inline constexpr int kCpuFeatureSse3 = 128;
// Word 5 is leaf 7's EBX with the AVX2 bit kept only where the operating system saves the YMM state.
inline constexpr int kCpuFeatureAvx2 = 165;
inline constexpr int kCpuCapabilityWords = 6;

// The installation steps in their order, each storing its level's variants: a cap names the last step
// that may run.
enum CodecKernelLevel : int32_t {
  kCodecLevelPlain = 0,   // no step: every slot keeps its plain version
  kCodecLevelMmx = 1,     // the MMX step
  kCodecLevelMmxExt = 2,  // the MMX-extension-or-SSE step
  kCodecLevelSse = 3,     // the SSE step
  kCodecLevelSse2 = 4,    // the SSE2 step (with its 3DNow! exceptions)
  kCodecLevelSse3 = 5,    // the SSE3 step
  kCodecLevelAvx2 = 6,    // the AVX2 step: every step
};
