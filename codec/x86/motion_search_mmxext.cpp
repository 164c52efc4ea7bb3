// MMX-extension variants of the motion-search kernels: the integer instructions that both the MMX
// extensions and SSE provide, on 8-byte halves of each row: PAVGB for the half-pel means (two stages for
// the position in both directions), PSADBW for the sums, 8-byte stores for the predictions. (The copy
// at this level is the MMX variant again; the loads' next variants need SSE.)
#if defined(__x86_64__)
#include <xmmintrin.h>

#include "codec/x86/motion_rows_mmx.h"
#include "codec/x86/motion_search_variants.h"

namespace {

// Eight prediction bytes of phase P at p (row stride s).
template <MotionPhase P>
[[gnu::always_inline]] inline __m64 PredictMmxExt(const uint8_t* p, int32_t s) {
  if constexpr (P == kPhaseFull) return Load8(p);
  if constexpr (P == kPhaseH) return _mm_avg_pu8(Load8(p - 1), Load8(p));
  if constexpr (P == kPhaseV) return _mm_avg_pu8(Load8(p - s), Load8(p));
  if constexpr (P == kPhaseHV)
    return _mm_avg_pu8(_mm_avg_pu8(Load8(p - s - 1), Load8(p - s)), _mm_avg_pu8(Load8(p - 1), Load8(p)));
}

template <MotionPhase P, int Rows>
int32_t SadMmxExt(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  __m64 acc = _mm_setzero_si64();
  #pragma GCC unroll 16
  for (int y = 0; y < Rows; ++y) {
    const uint8_t* r = RowAt(ref, y, refStride);
    const uint8_t* c = RowAt(blk, y, blkStride);
    acc = _mm_add_pi32(acc, _mm_sad_pu8(PredictMmxExt<P>(r, refStride), Load8(c)));
    acc = _mm_add_pi32(acc, _mm_sad_pu8(PredictMmxExt<P>(r + 8, refStride), Load8(c + 8)));
  }
  const int32_t sum = _mm_cvtsi64_si32(acc);
  _mm_empty();
  return sum;
}

template <MotionPhase P>
void InterpMmxExt(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  #pragma GCC unroll 16
  for (int y = 0; y < 16; ++y) {
    Store8(RowAt(dst, y, dstStride), PredictMmxExt<P>(RowAt(ref, y, refStride), refStride));
    Store8(RowAt(dst, y, dstStride) + 8, PredictMmxExt<P>(RowAt(ref, y, refStride) + 8, refStride));
  }
  _mm_empty();
}

}  // namespace


int32_t SadHalfPelHV16x16MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmxExt<kPhaseHV, 16>(r, c, rs, cs);
}
int32_t SadHalfPelV16x16MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmxExt<kPhaseV, 16>(r, c, rs, cs);
}
int32_t SadHalfPelH16x16MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmxExt<kPhaseH, 16>(r, c, rs, cs);
}
int32_t Sad16x16MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmxExt<kPhaseFull, 16>(r, c, rs, cs);
}
int32_t SadHalfPelHV16x8MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmxExt<kPhaseHV, 8>(r, c, rs, cs);
}
int32_t SadHalfPelV16x8MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmxExt<kPhaseV, 8>(r, c, rs, cs);
}
int32_t SadHalfPelH16x8MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmxExt<kPhaseH, 8>(r, c, rs, cs);
}
int32_t Sad16x8MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadMmxExt<kPhaseFull, 8>(r, c, rs, cs);
}


void InterpHalfPelHV16x16MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  InterpMmxExt<kPhaseHV>(r, d, rs, ds);
}
void InterpHalfPelV16x16MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  InterpMmxExt<kPhaseV>(r, d, rs, ds);
}
void InterpHalfPelH16x16MmxExt(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  InterpMmxExt<kPhaseH>(r, d, rs, ds);
}
#endif
