// MMX-extension variants of the 8x8 and 8x4 half-pel predictions and of the average of two packed 8x8
// predictions: PAVGB on 8-byte rows, two rounded stages for the position in both directions. All of
// them clear the three low bits of their strides, which the callers' strides never have set.
#if defined(__x86_64__)
#include <xmmintrin.h>

#include "codec/x86/block_kernel_variants.h"
#include "codec/x86/motion_rows_mmx.h"

namespace {

template <MotionPhase P, int Rows>
void PredictRowsMmxExt(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  refStride &= ~7;
  dstStride &= ~7;
  if constexpr (P == kPhaseH) {
    #pragma GCC unroll 8
    for (int y = 0; y < Rows; ++y) {
      const uint8_t* p = RowAt(ref, y, refStride);
      Store8(RowAt(dst, y, dstStride), _mm_avg_pu8(Load8(p - 1), Load8(p)));
    }
  } else if constexpr (P == kPhaseV) {
    // Each source row is read once: the lower row of one pair is the upper row of the next.
    __m64 above = Load8(ref - refStride);
    #pragma GCC unroll 8
    for (int y = 0; y < Rows; ++y) {
      const __m64 row = Load8(RowAt(ref, y, refStride));
      Store8(RowAt(dst, y, dstStride), _mm_avg_pu8(above, row));
      above = row;
    }
  } else {
    // The horizontal means of each row serve two output rows.
    const uint8_t* top = ref - refStride;
    __m64 meansAbove = _mm_avg_pu8(Load8(top - 1), Load8(top));
    #pragma GCC unroll 8
    for (int y = 0; y < Rows; ++y) {
      const uint8_t* p = RowAt(ref, y, refStride);
      const __m64 means = _mm_avg_pu8(Load8(p - 1), Load8(p));
      Store8(RowAt(dst, y, dstStride), _mm_avg_pu8(meansAbove, means));
      meansAbove = means;
    }
  }
  _mm_empty();
}

}  // namespace

void McHalfPelH8x8MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmxExt<kPhaseH, 8>(r, d, rs, ds);
}
void McHalfPelV8x8MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmxExt<kPhaseV, 8>(r, d, rs, ds);
}
void McHalfPelHV8x8MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmxExt<kPhaseHV, 8>(r, d, rs, ds);
}
void PredHalfPelH8MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmxExt<kPhaseH, 4>(r, d, rs, ds);
}
void PredHalfPelV8MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmxExt<kPhaseV, 4>(r, d, rs, ds);
}
void PredHalfPelHV8MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmxExt<kPhaseHV, 4>(r, d, rs, ds);
}

void AverageBlocks8MmxExt(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t stride) {
  stride &= ~7;
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) Store8(RowAt(dst, y, stride), _mm_avg_pu8(Load8(a + 8 * y), Load8(b + 8 * y)));
  _mm_empty();
}
#endif
