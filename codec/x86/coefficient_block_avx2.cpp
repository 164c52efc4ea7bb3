// AVX2 variants of the quantiser, of the block activity and sum of squares and of the block loads and
// differences the frame core runs ahead of them: sixteen 16-bit values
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

// The 16-bit block kernels the frame core runs right before the AVX2 activity and energy: each stores
// its block as four 32-byte rows of two, so that the 32-byte loads that follow take their values from
// those stores. After the SSE2 forms' 16-byte stores each such load spans two stores, which the
// processor cannot hand over: it waits for both to reach the cache. The arithmetic is the SSE2 forms'.

namespace {

// Plane rows r and r + 1 (eight bytes each) widened to sixteen 16-bit values.
inline __m256i WidenRowPair(const uint8_t* p, int32_t stride) {
  const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(upper, lower));
}

inline __m128i Load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i Pair(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

}  // namespace

void LoadPixelsToShorts8x8Avx2(const uint8_t* src, int16_t* dst, int32_t stride) {
  #pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) Store(dst + 16 * r, WidenRowPair(src + static_cast<ptrdiff_t>(2 * r) * stride, stride));
}

void SubtractPixels8x8Avx2(const int16_t* a, const uint8_t* pixels, int16_t* dst, int32_t stride) {
  #pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const __m256i p = WidenRowPair(pixels + static_cast<ptrdiff_t>(2 * r) * stride, stride);
    Store(dst + 16 * r, _mm256_sub_epi16(Load(a + 16 * r), p));
  }
}

// Output rows a0 - a1, b0 - b1, a2 - a3, b2 - b3, ... (16-bit differences, wrapping).
void RowPairDifferenceInterleaveAvx2(const int16_t* a, const int16_t* b, int16_t* dst) {
  #pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i da = _mm_sub_epi16(Load8(a + 16 * k), Load8(a + 16 * k + 8));
    const __m128i db = _mm_sub_epi16(Load8(b + 16 * k), Load8(b + 16 * k + 8));
    Store(dst + 16 * k, Pair(da, db));
  }
}

// Output rows a0 - a2, a4 - a6, b0 - b2, b4 - b6, a1 - a3, a5 - a7, b1 - b3, b5 - b7.
void RowPairDifferenceAvx2(const int16_t* a, const int16_t* b, int16_t* dst) {
  static constexpr int kFirst[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  __m128i d[8];
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const int16_t* x = (r & 2) ? b : a;
    d[r] = _mm_sub_epi16(Load8(x + 8 * kFirst[r]), Load8(x + 8 * (kFirst[r] + 2)));
  }
  #pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) Store(dst + 16 * k, Pair(d[2 * k], d[2 * k + 1]));
}

// All sixteen rows in registers first (the two blocks are rewritten in place): upper rows 0..3 take the
// even rows of the upper block, rows 4..7 those of the lower block; the lower block the odd rows.
void ReorderCoeff64Avx2(int16_t* upper, int16_t* lower) {
  __m128i a[8], b[8];
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    a[r] = Load8(upper + 8 * r);
    b[r] = Load8(lower + 8 * r);
  }
  Store(upper, Pair(a[0], a[2]));
  Store(upper + 16, Pair(a[4], a[6]));
  Store(upper + 32, Pair(b[0], b[2]));
  Store(upper + 48, Pair(b[4], b[6]));
  Store(lower, Pair(a[1], a[3]));
  Store(lower + 16, Pair(a[5], a[7]));
  Store(lower + 32, Pair(b[1], b[3]));
  Store(lower + 48, Pair(b[5], b[7]));
}
#endif
