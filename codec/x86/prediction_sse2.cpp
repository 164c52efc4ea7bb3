// SSE2 variants of the 8-wide block kernels: the 4x4 and strided 8x8 SADs, the 8x8 and 8x4 half-pel
// predictions and the average of two packed 8x8 predictions. Two 8-byte rows share one 16-byte register
// (MOVQ and MOVHPS at any address, the first row in the low half), PAVGB gives the half-pel means (two
// rounded stages for the position in both directions) and PSADBW the sums. Strides are used as given.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstddef>

#include "codec/x86/block_kernel_variants.h"

namespace {

enum MotionPhase { kPhaseFull, kPhaseH, kPhaseV, kPhaseHV };

inline __m128i LoadRowPair(const uint8_t* p, ptrdiff_t stride) {
  const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(p + stride)));
}
inline void StoreRowPair(uint8_t* p, ptrdiff_t stride, __m128i rows) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), rows);
  _mm_storeh_pd(reinterpret_cast<double*>(p + stride), _mm_castsi128_pd(rows));
}

// Rows y and y + 1 of the phase-P prediction at p (p points at row y; row step s).
template <MotionPhase P>
[[gnu::always_inline]] inline __m128i PredictRowPair(const uint8_t* p, ptrdiff_t s) {
  if constexpr (P == kPhaseFull) return LoadRowPair(p, s);
  if constexpr (P == kPhaseH) return _mm_avg_epu8(LoadRowPair(p - 1, s), LoadRowPair(p, s));
  if constexpr (P == kPhaseV) return _mm_avg_epu8(LoadRowPair(p - s, s), LoadRowPair(p, s));
  if constexpr (P == kPhaseHV) {
    const __m128i above = _mm_avg_epu8(LoadRowPair(p - s - 1, s), LoadRowPair(p - s, s));
    return _mm_avg_epu8(above, _mm_avg_epu8(LoadRowPair(p - 1, s), LoadRowPair(p, s)));
  }
}

template <MotionPhase P, int Rows>
inline void PredictRows(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  #pragma GCC unroll 4
  for (int y = 0; y < Rows; y += 2) {
    StoreRowPair(dst + static_cast<ptrdiff_t>(y) * dstStride, dstStride,
                 PredictRowPair<P>(ref + static_cast<ptrdiff_t>(y) * refStride, refStride));
  }
}

template <MotionPhase P>
inline int32_t StridedSad(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  __m128i acc = _mm_setzero_si128();
  #pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2) {
    const __m128i prediction = PredictRowPair<P>(ref + static_cast<ptrdiff_t>(y) * refStride, refStride);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(prediction, LoadRowPair(blk + static_cast<ptrdiff_t>(y) * blkStride, blkStride)));
  }
  return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8)));
}

}  // namespace

int32_t Sad8x8Sse2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSad<kPhaseFull>(r, c, rs, cs);
}
int32_t SadHalfPelH8x8Sse2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSad<kPhaseH>(r, c, rs, cs);
}
int32_t SadHalfPelV8x8Sse2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSad<kPhaseV>(r, c, rs, cs);
}
int32_t SadHalfPelHV8x8Sse2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return StridedSad<kPhaseHV>(r, c, rs, cs);
}

void McCopy8x8Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { PredictRows<kPhaseFull, 8>(r, d, rs, ds); }
void McHalfPelH8x8Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { PredictRows<kPhaseH, 8>(r, d, rs, ds); }
void McHalfPelV8x8Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { PredictRows<kPhaseV, 8>(r, d, rs, ds); }
void McHalfPelHV8x8Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { PredictRows<kPhaseHV, 8>(r, d, rs, ds); }
void PredCopy8Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { PredictRows<kPhaseFull, 4>(r, d, rs, ds); }
void PredHalfPelH8Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { PredictRows<kPhaseH, 4>(r, d, rs, ds); }
void PredHalfPelV8Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { PredictRows<kPhaseV, 4>(r, d, rs, ds); }
void PredHalfPelHV8Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { PredictRows<kPhaseHV, 4>(r, d, rs, ds); }

// The 16 bytes of the two packed 4x4 blocks in one PSADBW.
int32_t Sad4x4Sse2(const uint8_t* a, const uint8_t* b) {
  const __m128i sad = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  return _mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_srli_si128(sad, 8)));
}

// Two packed rows of each prediction per step.
void AverageBlocks8Sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t stride) {
  #pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2) {
    const __m128i mean = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * y)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * y)));
    StoreRowPair(dst + static_cast<ptrdiff_t>(y) * stride, stride, mean);
  }
}
#endif
