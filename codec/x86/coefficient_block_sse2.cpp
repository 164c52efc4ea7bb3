// SSE2 variants of the quantiser, the coefficient-block kernels and the pixel loads, eight 16-bit values
// a register,
// and the SSE variant of Copy64Shorts (16-byte moves through the SSE registers, no SSE2 instruction).
#if defined(__x86_64__)
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>

#include "codec/common/quant.h"
#include "codec/x86/transform_variants.h"

namespace {

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sum of the four 32-bit lanes.
inline int32_t LaneSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_cvtsi128_si32(v);
}

// Quantises eight coefficients of magnitude m (below 4096) with sign 0 or 0x8000: the level sign | v
// where the reconstruction r lies within m / 2 of m; 0 elsewhere. Every step is exact in 16-bit lanes:
//   - v = (reciprocal * 8m + 32767) >> 16 is the high half of the product plus the carry of its low
//     half + 32767 (reciprocal and 8m are below 32768): QuotientEight;
//   - r = (step * v + 3) >> 3 is bits 3..18 of the 32-bit product, plus one where its low three bits
//     are 5 or more: r lies below m + step / 8, so its low 16 bits are all of it;
//   - v = 0 needs no test of its own: r is then 0, which lies more than m / 2 from any m >= 1, and
//     m = 0 gives the level 0 anyway.
inline __m128i QuotientEight(__m128i m, __m128i reciprocal) {
  const __m128i m8 = _mm_slli_epi16(m, 3);
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i lo = _mm_mullo_epi16(reciprocal, m8);
  // lo + 32767 carries when lo >= 32769 (unsigned): lo ^ 0x8000 > 0 (signed).
  const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, bias), _mm_setzero_si128());
  return _mm_sub_epi16(_mm_mulhi_epi16(reciprocal, m8), carry);
}

inline __m128i LevelsEight(__m128i m, __m128i v, __m128i sign, __m128i step) {
  const __m128i plo = _mm_mullo_epi16(step, v);
  const __m128i phi = _mm_mulhi_epi16(step, v);
  const __m128i roundUp = _mm_cmpgt_epi16(_mm_and_si128(plo, _mm_set1_epi16(7)), _mm_set1_epi16(4));
  const __m128i r = _mm_sub_epi16(_mm_or_si128(_mm_slli_epi16(phi, 13), _mm_srli_epi16(plo, 3)), roundUp);
  const __m128i error = _mm_sub_epi16(m, r);
  const __m128i absError = _mm_max_epi16(error, _mm_sub_epi16(_mm_setzero_si128(), error));
  const __m128i rejected = _mm_cmpgt_epi16(absError, _mm_srli_epi16(m, 1));
  return _mm_andnot_si128(rejected, _mm_or_si128(v, sign));
}

inline bool AllZero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF; }

}  // namespace

// Two passes: the quotients v of all 64 positions first, then the levels. Most blocks of a coded
// picture quantise to nothing (nine in ten at a low rate): where every quotient of positions 1..63 is
// 0, every level is 0 and the second pass is not needed.
int32_t QuantizeBlockSse2(const int16_t* coeffs, int16_t* levels, const int16_t* stepRow,
                          const int16_t* reciprocalRow) {
  const int16_t dcLevel = levels[0];
  __m128i m[8], v[8];
  __m128i quotients = _mm_setzero_si128(), magnitudes = _mm_setzero_si128();
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i c = Load(coeffs + 8 * r);
    m[r] = _mm_max_epi16(c, _mm_sub_epi16(_mm_setzero_si128(), c));  // -32768 stays 0x8000
    magnitudes = _mm_or_si128(magnitudes, m[r]);
    v[r] = QuotientEight(m[r], Load(reciprocalRow + 8 * r));
    if (r == 0) v[r] = _mm_insert_epi16(v[r], 0, 0);  // the DC is not quantised here
    quotients = _mm_or_si128(quotients, v[r]);
  }
  // The 16-bit lanes are exact for magnitudes below 4096; a block with a larger coefficient (never one
  // of the forward transform) is done by the plain version, which writes levels[1..63].
  if (!AllZero(_mm_and_si128(magnitudes, _mm_set1_epi16(static_cast<int16_t>(0xF000))))) {
    return QuantizeBlockPlain(coeffs, levels, stepRow, reciprocalRow);
  }
  if (AllZero(quotients)) {
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) Store(levels + 8 * r, _mm_setzero_si128());
    levels[0] = dcLevel;
    return 0;
  }
  const __m128i signBit = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  __m128i any = _mm_setzero_si128();
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i sign = _mm_and_si128(Load(coeffs + 8 * r), signBit);
    const __m128i out = LevelsEight(m[r], v[r], sign, Load(stepRow + 8 * r));
    any = _mm_or_si128(any, out);
    Store(levels + 8 * r, out);
  }
  levels[0] = dcLevel;
  return AllZero(any) ? 0 : 1;
}

void OrCoefficientMask64Sse2(const int16_t* src, int16_t* dst) {
  for (int i = 0; i < 64; i += 8) Store(dst + i, _mm_or_si128(Load(dst + i), Load(src + i)));
}

// With S the sum and Q the sum of squares of the 64 values, the plain version's squares of the
// deviations S - 64x total T = 64 (64 Q - S^2), a multiple of 64: its rounding of T / 64 is exact and
// the result is ((64 Q - S^2 + 2048) >> 12) + 1. For values within -255..255, S fits 16-bit lanes and
// 64 Q and S^2 fit 32 bits.
int32_t BlockActivity64Sse2(const int16_t* values) {
  __m128i sum16 = _mm_setzero_si128(), squares = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i x = Load(values + i);
    sum16 = _mm_add_epi16(sum16, x);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(x, x));
  }
  const __m128i sums = _mm_madd_epi16(sum16, _mm_set1_epi16(1));
  // Both horizontal sums at once: lanes (Q, S, Q, S).
  __m128i both = _mm_add_epi32(_mm_unpacklo_epi32(squares, sums), _mm_unpackhi_epi32(squares, sums));
  both = _mm_add_epi32(both, _mm_shuffle_epi32(both, 0x4E));
  const int32_t q = _mm_cvtsi128_si32(both);
  const int32_t s = _mm_cvtsi128_si32(_mm_srli_si128(both, 4));
  return ((64 * q - s * s + 2048) >> 12) + 1;
}

int32_t BlockSumSquares64Sse2(const int16_t* values) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i x = Load(values + i);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(x, x));
  }
  return LaneSum(sum);
}

// All sixteen rows in registers first (the two blocks are rewritten in place).
void ReorderCoeff64Sse2(int16_t* upper, int16_t* lower) {
  __m128i a[8], b[8];
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    a[r] = Load(upper + 8 * r);
    b[r] = Load(lower + 8 * r);
  }
  #pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    Store(upper + 8 * r, a[2 * r]);
    Store(upper + 8 * (r + 4), b[2 * r]);
    Store(lower + 8 * r, a[2 * r + 1]);
    Store(lower + 8 * (r + 4), b[2 * r + 1]);
  }
}

void SubtractPixels8x8Sse2(const int16_t* a, const uint8_t* pixels, int16_t* dst, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + static_cast<ptrdiff_t>(r) * stride));
    Store(dst + 8 * r, _mm_sub_epi16(Load(a + 8 * r), _mm_unpacklo_epi8(p, zero)));
  }
}

// Two plane rows per step, widened to 16 bits.
void LoadPixelsToShorts8x8Sse2(const uint8_t* src, int16_t* dst, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<ptrdiff_t>(r) * stride));
    Store(dst + 8 * r, _mm_unpacklo_epi8(p, zero));
  }
}

// Output rows a0 - a1, b0 - b1, a2 - a3, b2 - b3, ... (16-bit differences, wrapping).
void RowPairDifferenceInterleaveSse2(const int16_t* a, const int16_t* b, int16_t* dst) {
  #pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    Store(dst + 16 * k, _mm_sub_epi16(Load(a + 16 * k), Load(a + 16 * k + 8)));
    Store(dst + 16 * k + 8, _mm_sub_epi16(Load(b + 16 * k), Load(b + 16 * k + 8)));
  }
}

// Output rows a0 - a2, a4 - a6, b0 - b2, b4 - b6, a1 - a3, a5 - a7, b1 - b3, b5 - b7.
void RowPairDifferenceSse2(const int16_t* a, const int16_t* b, int16_t* dst) {
  static constexpr int kFirst[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const int16_t* x = (r & 2) ? b : a;
    Store(dst + 8 * r, _mm_sub_epi16(Load(x + 8 * kFirst[r]), Load(x + 8 * (kFirst[r] + 2))));
  }
}

// The byte sums exact from PSADBW against zero; then |a - b + d| >> 1 in 16-bit lanes (at most 8 x 255
// a lane), summed.
int32_t MeanCompensatedDistance64Sse2(const uint8_t* a, const uint8_t* b) {
  const __m128i zero = _mm_setzero_si128();
  __m128i rowsA[4], rowsB[4];
  __m128i sumA = zero, sumB = zero;
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    rowsA[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * i));
    rowsB[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
    sumA = _mm_add_epi64(sumA, _mm_sad_epu8(rowsA[i], zero));
    sumB = _mm_add_epi64(sumB, _mm_sad_epu8(rowsB[i], zero));
  }
  const int32_t totalA = _mm_cvtsi128_si32(_mm_add_epi32(sumA, _mm_srli_si128(sumA, 8)));
  const int32_t totalB = _mm_cvtsi128_si32(_mm_add_epi32(sumB, _mm_srli_si128(sumB, 8)));
  const int32_t d = (totalB >> 6) - (totalA >> 6);
  const __m128i dd = _mm_set1_epi16(static_cast<int16_t>(d));
  __m128i acc = zero;
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    for (const bool high : {false, true}) {
      const __m128i pa = high ? _mm_unpackhi_epi8(rowsA[i], zero) : _mm_unpacklo_epi8(rowsA[i], zero);
      const __m128i pb = high ? _mm_unpackhi_epi8(rowsB[i], zero) : _mm_unpacklo_epi8(rowsB[i], zero);
      const __m128i e = _mm_add_epi16(_mm_sub_epi16(pa, pb), dd);
      const __m128i negative = _mm_srai_epi16(e, 15);
      const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(e, negative), negative);
      acc = _mm_add_epi16(acc, _mm_srli_epi16(magnitude, 1));
    }
  }
  return 3 * (d < 0 ? -d : d) + LaneSum(_mm_madd_epi16(acc, _mm_set1_epi16(1)));
}

void Copy64ShortsSse(const int16_t* src, int16_t* dst) {
  const float* s = reinterpret_cast<const float*>(src);
  float* d = reinterpret_cast<float*>(dst);
  __m128 v[8];
  for (int i = 0; i < 8; ++i) v[i] = _mm_loadu_ps(s + 4 * i);
  for (int i = 0; i < 8; ++i) _mm_storeu_ps(d + 4 * i, v[i]);
}
#endif
