// AVX2 variants of the quantiser and of the block activity and sum of squares: sixteen 16-bit values
// (two rows of a coefficient block) a register. The arithmetic is the SSE2 forms' lane for lane
// (codec/x86/coefficient_block_sse2.cpp says why each step is exact), so every result equals the plain
// version's. This file alone is built with -mavx2; the installation calls it only on a processor with
// AVX2 whose system saves the YMM registers.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#include "codec/common/quant.h"
#include "codec/x86/transform_variants.h"

namespace {

inline __m256i Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

inline __m256i Quotients(__m256i m, __m256i reciprocal) {
  const __m256i m8 = _mm256_slli_epi16(m, 3);
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i lo = _mm256_mullo_epi16(reciprocal, m8);
  const __m256i carry = _mm256_cmpgt_epi16(_mm256_xor_si256(lo, bias), _mm256_setzero_si256());
  return _mm256_sub_epi16(_mm256_mulhi_epi16(reciprocal, m8), carry);
}

inline __m256i Levels(__m256i m, __m256i v, __m256i sign, __m256i step) {
  const __m256i plo = _mm256_mullo_epi16(step, v);
  const __m256i phi = _mm256_mulhi_epi16(step, v);
  const __m256i roundUp = _mm256_cmpgt_epi16(_mm256_and_si256(plo, _mm256_set1_epi16(7)), _mm256_set1_epi16(4));
  const __m256i r = _mm256_sub_epi16(_mm256_or_si256(_mm256_slli_epi16(phi, 13), _mm256_srli_epi16(plo, 3)), roundUp);
  const __m256i absError = _mm256_abs_epi16(_mm256_sub_epi16(m, r));
  const __m256i rejected = _mm256_cmpgt_epi16(absError, _mm256_srli_epi16(m, 1));
  return _mm256_andnot_si256(rejected, _mm256_or_si256(v, sign));
}

inline bool AllZero(__m256i v) { return _mm256_testz_si256(v, v) != 0; }

// Sum of the eight 32-bit lanes.
inline int32_t LaneSum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

}  // namespace

// The SSE2 form's two passes, four registers each.
int32_t QuantizeBlockAvx2(const int16_t* coeffs, int16_t* levels, const int16_t* stepRow,
                          const int16_t* reciprocalRow) {
  const int16_t dcLevel = levels[0];
  __m256i m[4], v[4];
  __m256i quotients = _mm256_setzero_si256(), magnitudes = _mm256_setzero_si256();
  // Clears lane 0 (the DC, not quantised here).
  const __m256i notDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  #pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const __m256i c = Load(coeffs + 16 * r);
    m[r] = _mm256_max_epi16(c, _mm256_sub_epi16(_mm256_setzero_si256(), c));  // -32768 stays 0x8000
    magnitudes = _mm256_or_si256(magnitudes, m[r]);
    v[r] = Quotients(m[r], Load(reciprocalRow + 16 * r));
    if (r == 0) v[r] = _mm256_and_si256(v[r], notDc);
    quotients = _mm256_or_si256(quotients, v[r]);
  }
  if (!AllZero(_mm256_and_si256(magnitudes, _mm256_set1_epi16(static_cast<int16_t>(0xF000))))) {
    return QuantizeBlockPlain(coeffs, levels, stepRow, reciprocalRow);
  }
  if (AllZero(quotients)) {
    #pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) Store(levels + 16 * r, _mm256_setzero_si256());
    levels[0] = dcLevel;
    return 0;
  }
  const __m256i signBit = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  __m256i any = _mm256_setzero_si256();
  #pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const __m256i sign = _mm256_and_si256(Load(coeffs + 16 * r), signBit);
    const __m256i out = Levels(m[r], v[r], sign, Load(stepRow + 16 * r));
    any = _mm256_or_si256(any, out);
    Store(levels + 16 * r, out);
  }
  levels[0] = dcLevel;
  return AllZero(any) ? 0 : 1;
}

// The SSE2 form's formula: ((64 Q - S^2 + 2048) >> 12) + 1 with S the sum and Q the sum of squares.
int32_t BlockActivity64Avx2(const int16_t* values) {
  __m256i sum16 = _mm256_setzero_si256(), squares = _mm256_setzero_si256();
  #pragma GCC unroll 4
  for (int i = 0; i < 64; i += 16) {
    const __m256i x = Load(values + i);
    sum16 = _mm256_add_epi16(sum16, x);
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(x, x));
  }
  const int32_t s = LaneSum(_mm256_madd_epi16(sum16, _mm256_set1_epi16(1)));
  const int32_t q = LaneSum(squares);
  return ((64 * q - s * s + 2048) >> 12) + 1;
}

int32_t BlockSumSquares64Avx2(const int16_t* values) {
  __m256i sum = _mm256_setzero_si256();
  #pragma GCC unroll 4
  for (int i = 0; i < 64; i += 16) {
    const __m256i x = Load(values + i);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(x, x));
  }
  return LaneSum(sum);
}
#endif
