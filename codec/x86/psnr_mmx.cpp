// The MMX Psnr: the squared-error sum of the MMX code (field_metric_mmx.cpp, built for the MMX
// registers, where no float can be returned), turned into decibels by the plain version's own step.
#if defined(__x86_64__)
#include "codec/common/block_metrics.h"
#include "codec/x86/transform_variants.h"

float PsnrMmx(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 100.0f;
  const int64_t count = static_cast<int64_t>(width) * height;
  return PsnrOfSquaredError(SquaredErrorSumMmx(a, b, count), count);
}

#endif  // __x86_64__
