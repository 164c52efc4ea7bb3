// MMX-extension variants of the small-block SADs: PSADBW on 8 bytes at a time, PAVGB for the half-pel
// means (two rounded stages for the position in both directions, never one average of four). The
// strided SADs clear the three low bits of both strides, which the callers' strides never have set.
#if defined(__x86_64__)
#include <xmmintrin.h>

#include "codec/x86/block_kernel_variants.h"
#include "codec/x86/motion_rows_mmx.h"

namespace {

template <MotionPhase P>
[[gnu::always_inline]] inline __m64 PredictMmxExt(const uint8_t* p, int32_t s) {
  if constexpr (P == kPhaseFull) return Load8(p);
  if constexpr (P == kPhaseH) return _mm_avg_pu8(Load8(p - 1), Load8(p));
  if constexpr (P == kPhaseV) return _mm_avg_pu8(Load8(p - s), Load8(p));
  if constexpr (P == kPhaseHV)
    return _mm_avg_pu8(_mm_avg_pu8(Load8(p - s - 1), Load8(p - s)), _mm_avg_pu8(Load8(p - 1), Load8(p)));
}

inline int32_t Finish(__m64 acc) {
  const int32_t sum = _mm_cvtsi64_si32(acc);
  _mm_empty();
  return sum;
}

template <int Bytes>
int32_t PackedSadMmxExt(const uint8_t* a, const uint8_t* b) {
  __m64 acc = _mm_setzero_si64();
  #pragma GCC unroll 8
  for (int i = 0; i < Bytes; i += 8) acc = _mm_add_pi32(acc, _mm_sad_pu8(Load8(a + i), Load8(b + i)));
  return Finish(acc);
}

template <MotionPhase P>
int32_t StridedSadMmxExt(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  refStride &= ~7;
  blkStride &= ~7;
  __m64 acc = _mm_setzero_si64();
  #pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    acc = _mm_add_pi32(acc, _mm_sad_pu8(PredictMmxExt<P>(RowAt(ref, y, refStride), refStride),
                                        Load8(RowAt(blk, y, blkStride))));
  }
  return Finish(acc);
}

}  // namespace

int32_t Sad4x4MmxExt(const uint8_t* a, const uint8_t* b) { return PackedSadMmxExt<16>(a, b); }
int32_t Sad8x8PackedMmxExt(const uint8_t* a, const uint8_t* b) { return PackedSadMmxExt<64>(a, b); }
int32_t Sad8x8MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSadMmxExt<kPhaseFull>(r, c, rs, cs);
}
int32_t SadHalfPelH8x8MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSadMmxExt<kPhaseH>(r, c, rs, cs);
}
int32_t SadHalfPelV8x8MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSadMmxExt<kPhaseV>(r, c, rs, cs);
}
int32_t SadHalfPelHV8x8MmxExt(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSadMmxExt<kPhaseHV>(r, c, rs, cs);
}
#endif
