// AVX2 variants of the motion-search SADs and interpolations: two 16-byte rows in one 32-byte register
// (row y in the low half, row y + 1 in the high half), so each step takes one VPAVGB per mean and one
// VPSADBW for two rows. The half-pel means are the SSE2 forms' (the same PAVGB order, row by row), so
// every result equals the plain version's. The vertical phases take the pair above (rows y - 1, y)
// from the previous pair's high row and this pair's low row with one lane permute instead of reading
// the rows again. The argument domain is the other levels' (codec/x86/motion_search_variants.h):
// reference rows at any address, block rows and destinations 16-byte aligned, strides multiples of 16.
// This file alone is built with -mavx2; the installation calls it only on a processor with AVX2 whose
// system saves the YMM registers. Only Sad16x16Avg (three packed blocks, 32 bytes a load) is installed:
// the strided forms measured within 10 % of the SSE2 ones and are on the AVX2 step's keep list, where
// they stay checked against plain and measured beside the other forms.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/x86/motion_search_variants.h"

namespace {

enum Phase { kFull, kH, kV, kHV };

inline const uint8_t* At(const uint8_t* p, int row, int32_t stride) { return p + static_cast<ptrdiff_t>(row) * stride; }
inline uint8_t* At(uint8_t* p, int row, int32_t stride) { return p + static_cast<ptrdiff_t>(row) * stride; }

inline __m128i Row(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Rows p and p + stride in one register (unaligned).
inline __m256i TwoRows(const uint8_t* p, int32_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Row(p)), Row(p + stride), 1);
}

// Two aligned rows of the block.
inline __m256i TwoBlockRows(const uint8_t* p, int32_t stride) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(p + stride));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Calls emit(y, predictions of rows y and y + 1) for the Rows / 2 row pairs of phase P at ref.
template <Phase P, int Rows, typename Emit>
inline void PredictPairs(const uint8_t* ref, int32_t stride, Emit emit) {
  if constexpr (P == kHV) {
    const uint8_t* above = ref - stride;
    const __m128i meansAbove = _mm_avg_epu8(Row(above - 1), Row(above));
    __m256i previous = _mm256_broadcastsi128_si256(meansAbove);  // its high half is row -1's means
    #pragma GCC unroll 8
    for (int y = 0; y < Rows; y += 2) {
      const uint8_t* row = At(ref, y, stride);
      const __m256i means = _mm256_avg_epu8(TwoRows(row - 1, stride), TwoRows(row, stride));
      const __m256i upper = _mm256_permute2x128_si256(previous, means, 0x21);  // means of rows y - 1, y
      emit(y, _mm256_avg_epu8(upper, means));
      previous = means;
    }
  } else if constexpr (P == kV) {
    __m256i previous = _mm256_broadcastsi128_si256(Row(ref - stride));
    #pragma GCC unroll 8
    for (int y = 0; y < Rows; y += 2) {
      const __m256i rows = TwoRows(At(ref, y, stride), stride);
      const __m256i upper = _mm256_permute2x128_si256(previous, rows, 0x21);
      emit(y, _mm256_avg_epu8(upper, rows));
      previous = rows;
    }
  } else {
    #pragma GCC unroll 8
    for (int y = 0; y < Rows; y += 2) {
      const uint8_t* row = At(ref, y, stride);
      if constexpr (P == kFull) emit(y, TwoRows(row, stride));
      if constexpr (P == kH) emit(y, _mm256_avg_epu8(TwoRows(row - 1, stride), TwoRows(row, stride)));
    }
  }
}

// The four 64-bit sums of a VPSADBW accumulator, added; the low 32 bits hold the SAD.
inline int32_t SumQuarters(__m256i acc) {
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)));
}

template <Phase P, int Rows>
inline int32_t SadPairs(const uint8_t* ref, const uint8_t* blk, int32_t refStride, int32_t blkStride) {
  __m256i acc = _mm256_setzero_si256();
  PredictPairs<P, Rows>(ref, refStride, [&](int y, __m256i prediction) {
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(prediction, TwoBlockRows(At(blk, y, blkStride), blkStride)));
  });
  return SumQuarters(acc);
}

template <Phase P>
inline void InterpPairs(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  PredictPairs<P, 16>(ref, refStride, [&](int y, __m256i prediction) {
    uint8_t* d = At(dst, y, dstStride);
    _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(prediction));
    _mm_store_si128(reinterpret_cast<__m128i*>(d + dstStride), _mm256_extracti128_si256(prediction, 1));
  });
}

}  // namespace

int32_t SadHalfPelHV16x16Avx2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadPairs<kHV, 16>(r, c, rs, cs);
}
int32_t SadHalfPelV16x16Avx2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadPairs<kV, 16>(r, c, rs, cs);
}
int32_t SadHalfPelH16x16Avx2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadPairs<kH, 16>(r, c, rs, cs);
}
int32_t Sad16x16Avx2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) { return SadPairs<kFull, 16>(r, c, rs, cs); }
int32_t SadHalfPelHV16x8Avx2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) {
  return SadPairs<kHV, 8>(r, c, rs, cs);
}
int32_t SadHalfPelV16x8Avx2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) { return SadPairs<kV, 8>(r, c, rs, cs); }
int32_t SadHalfPelH16x8Avx2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) { return SadPairs<kH, 8>(r, c, rs, cs); }
int32_t Sad16x8Avx2(const uint8_t* r, const uint8_t* c, int32_t rs, int32_t cs) { return SadPairs<kFull, 8>(r, c, rs, cs); }
void InterpHalfPelHV16x16Avx2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { InterpPairs<kHV>(r, d, rs, ds); }
void InterpHalfPelV16x16Avx2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { InterpPairs<kV>(r, d, rs, ds); }
void InterpHalfPelH16x16Avx2(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { InterpPairs<kH>(r, d, rs, ds); }

// The three packed blocks are 16-byte aligned: two rows a load, unaligned 32-byte loads.
int32_t Sad16x16AvgAvx2(const uint8_t* a, const uint8_t* p, const uint8_t* q) {
  __m256i acc = _mm256_setzero_si256();
  #pragma GCC unroll 8
  for (int i = 0; i < 256; i += 32) {
    const __m256i prediction = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i)));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(prediction, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i))));
  }
  return SumQuarters(acc);
}
#endif
