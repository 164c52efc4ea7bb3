// SSE2 variants of the 8-wide block kernels: the 4x4 and strided 8x8 SADs, the 8x8 and 8x4 half-pel
// predictions and the average of two packed 8x8 predictions. Two 8-byte rows share one 16-byte register
// (MOVQ and MOVHPS at any address, the first row in the low half), PAVGB gives the half-pel means (two
// rounded stages for the position in both directions) and PSADBW the sums. Strides are used as given.
// And the 4x4 (chroma) predictions, whose halves round away from 128 in one stage: two 4-sample rows in
// one register of eight 16-bit sums, rounded as the MMX forms round them,
//   H2(s) = (s + [s >= 256]) >> 1, H4(s) = (s + 1 + [s >= 512]) >> 2,
// and the four rows packed into one register of bytes; every row is read and written four bytes wide,
// no sample outside what the plain version reads.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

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

// Four bytes at any address, in the low lane.
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// The four-byte rows at p and p + s, widened to eight 16-bit lanes (the first row in the low four).
inline __m128i WideRowPair(const uint8_t* p, ptrdiff_t s) {
  return _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(p), Load4(p + s)), _mm_setzero_si128());
}

// Lanes [high half of a | low half of b]: the row pair one row further on.
inline __m128i NextRowPair(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}

// (s + Bias + [s >= Threshold]) >> Shift in each lane.
template <int Shift, int Bias, int Threshold>
inline __m128i RoundAwayFrom128(__m128i s) {
  const __m128i upper = _mm_cmpgt_epi16(s, _mm_set1_epi16(Threshold - 1));  // -1 where s >= Threshold
  return _mm_srli_epi16(_mm_sub_epi16(_mm_add_epi16(s, _mm_set1_epi16(Bias)), upper), Shift);
}

// Rows 0..3 of the bytes (row k in bytes 4k..4k+3) to the destination, four bytes each.
inline void Store4Rows(uint8_t* d, ptrdiff_t ds, __m128i rows) {
  #pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const int32_t v = _mm_cvtsi128_si32(rows);
    std::memcpy(d + k * ds, &v, 4);
    rows = _mm_srli_si128(rows, 4);
  }
}

template <MotionPhase P>
inline void Predict4x4(const uint8_t* p, uint8_t* d, int32_t refStride, int32_t dstStride) {
  const ptrdiff_t s = refStride;
  if constexpr (P == kPhaseFull) {
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) std::memcpy(d + k * static_cast<ptrdiff_t>(dstStride), p + k * s, 4);
    return;
  }
  __m128i rows01, rows23;
  if constexpr (P == kPhaseH) {
    rows01 = RoundAwayFrom128<1, 0, 256>(_mm_add_epi16(WideRowPair(p - 1, s), WideRowPair(p, s)));
    rows23 = RoundAwayFrom128<1, 0, 256>(_mm_add_epi16(WideRowPair(p + 2 * s - 1, s), WideRowPair(p + 2 * s, s)));
  } else if constexpr (P == kPhaseV) {
    // Rows -1 and 0, 1 and 2, 3 (twice); each output row is its row plus the one above.
    const __m128i a = WideRowPair(p - s, s), b = WideRowPair(p + s, s), c = WideRowPair(p + 3 * s, 0);
    rows01 = RoundAwayFrom128<1, 0, 256>(_mm_add_epi16(a, NextRowPair(a, b)));
    rows23 = RoundAwayFrom128<1, 0, 256>(_mm_add_epi16(b, NextRowPair(b, c)));
  } else {
    // The horizontal sums of rows -1 and 0, 1 and 2, 3 (twice); each output row is its row's sum plus
    // the one above.
    const __m128i a = _mm_add_epi16(WideRowPair(p - s - 1, s), WideRowPair(p - s, s));
    const __m128i b = _mm_add_epi16(WideRowPair(p + s - 1, s), WideRowPair(p + s, s));
    const __m128i c = _mm_add_epi16(WideRowPair(p + 3 * s - 1, 0), WideRowPair(p + 3 * s, 0));
    rows01 = RoundAwayFrom128<2, 1, 512>(_mm_add_epi16(a, NextRowPair(a, b)));
    rows23 = RoundAwayFrom128<2, 1, 512>(_mm_add_epi16(b, NextRowPair(b, c)));
  }
  Store4Rows(d, dstStride, _mm_packus_epi16(rows01, rows23));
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
void McCopy4x4Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { Predict4x4<kPhaseFull>(r, d, rs, ds); }
void McHalfPelH4x4Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { Predict4x4<kPhaseH>(r, d, rs, ds); }
void McHalfPelV4x4Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { Predict4x4<kPhaseV>(r, d, rs, ds); }
void McHalfPelHV4x4Sse2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { Predict4x4<kPhaseHV>(r, d, rs, ds); }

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
