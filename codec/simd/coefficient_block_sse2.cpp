// SSE2 variants of the quantiser and of the coefficient-block kernels, eight 16-bit values a register,
// and the SSE variant of Copy64Shorts (16-byte moves through the SSE registers, no SSE2 instruction).
#if defined(__x86_64__)
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>

#include "codec/simd/transform_variants.h"

namespace {

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sum of the four 32-bit lanes.
inline int32_t LaneSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_cvtsi128_si32(v);
}

// Quantises four coefficients held in 32-bit lanes (magnitude m, sign 0 or 0x8000): the level
// sign | v where the reconstruction lies within m / 2 of m, and v is not 0; 0 elsewhere.
inline __m128i QuantizeLanes(__m128i m, __m128i sign, __m128i step, __m128i reciprocal) {
  // v = (reciprocal * 8m + 32767) >> 16 and r = (step * v + 3) >> 3, each one multiply-add of the
  // pairs (value, 1) and (factor, rounder).
  const __m128i m8 = _mm_slli_epi32(m, 3);
  const __m128i v = _mm_srai_epi32(
      _mm_madd_epi16(_mm_or_si128(m8, _mm_set1_epi32(0x10000)),
                     _mm_or_si128(_mm_and_si128(reciprocal, _mm_set1_epi32(0xFFFF)), _mm_set1_epi32(32767 << 16))),
      16);
  const __m128i r = _mm_srai_epi32(
      _mm_madd_epi16(_mm_or_si128(v, _mm_set1_epi32(0x10000)),
                     _mm_or_si128(_mm_and_si128(step, _mm_set1_epi32(0xFFFF)), _mm_set1_epi32(3 << 16))),
      3);
  const __m128i error = _mm_sub_epi32(m, r);
  const __m128i errorSign = _mm_srai_epi32(error, 31);
  const __m128i absError = _mm_sub_epi32(_mm_xor_si128(error, errorSign), errorSign);
  const __m128i rejected = _mm_or_si128(_mm_cmpgt_epi32(absError, _mm_srai_epi32(m, 1)),
                                        _mm_cmpeq_epi32(v, _mm_setzero_si128()));
  return _mm_andnot_si128(rejected, _mm_or_si128(v, sign));
}

// The eight values of p sign-extended into two registers of 32-bit lanes.
inline void Widen(__m128i x, __m128i* lo, __m128i* hi) {
  *lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
  *hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
}

}  // namespace

int32_t QuantizeBlockSse2(const int16_t* coeffs, int16_t* levels, const int16_t* stepRow,
                          const int16_t* reciprocalRow) {
  const int16_t dcLevel = levels[0];
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i c = Load(coeffs + i);
    const __m128i negative = _mm_srai_epi16(c, 15);
    const __m128i m = _mm_sub_epi16(_mm_xor_si128(c, negative), negative);
    const __m128i zero = _mm_setzero_si128();
    const __m128i mLo = _mm_unpacklo_epi16(m, zero), mHi = _mm_unpackhi_epi16(m, zero);
    const __m128i sign = _mm_and_si128(negative, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
    const __m128i signLo = _mm_unpacklo_epi16(sign, zero), signHi = _mm_unpackhi_epi16(sign, zero);
    __m128i stepLo, stepHi, recLo, recHi;
    Widen(Load(stepRow + i), &stepLo, &stepHi);
    Widen(Load(reciprocalRow + i), &recLo, &recHi);
    // Each level is below 0x10000 (sign bit and a magnitude below 0x8000): keep the low words.
    const __m128i lo = QuantizeLanes(mLo, signLo, stepLo, recLo);
    const __m128i hi = QuantizeLanes(mHi, signHi, stepHi, recHi);
    __m128i out = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
    if (i == 0) out = _mm_insert_epi16(out, 0, 0);  // the DC is not quantised here
    any = _mm_or_si128(any, out);
    Store(levels + i, out);
  }
  levels[0] = dcLevel;
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF ? 0 : 1;
}

void OrCoefficientMask64Sse2(const int16_t* src, int16_t* dst) {
  for (int i = 0; i < 64; i += 8) Store(dst + i, _mm_or_si128(Load(dst + i), Load(src + i)));
}

int32_t BlockActivity64Sse2(const int16_t* values) {
  __m128i x[8];
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    x[i] = Load(values + 8 * i);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(x[i], _mm_set1_epi16(1)));
  }
  const __m128i s = _mm_set1_epi16(static_cast<int16_t>(LaneSum(sum)));
  __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    // The deviation S - 64x fits 16 bits for values within -255..255; its square fits 31 bits.
    const __m128i e = _mm_sub_epi16(s, _mm_slli_epi16(x[i], 6));
    const __m128i pl = _mm_mullo_epi16(e, e), ph = _mm_mulhi_epi16(e, e);
    const __m128i sq0 = _mm_unpacklo_epi16(pl, ph), sq1 = _mm_unpackhi_epi16(pl, ph);
    const __m128i mask = _mm_set1_epi32(63);
    low = _mm_add_epi32(low, _mm_add_epi32(_mm_and_si128(sq0, mask), _mm_and_si128(sq1, mask)));
    high = _mm_add_epi32(high, _mm_add_epi32(_mm_srli_epi32(sq0, 6), _mm_srli_epi32(sq1, 6)));
  }
  return ((((LaneSum(low) + 32) >> 6) + LaneSum(high) + 2048) >> 12) + 1;
}

int32_t BlockSumSquares64Sse2(const int16_t* values) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i x = Load(values + i);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(x, x));
  }
  return LaneSum(sum);
}

void ReorderCoeff64Sse2(int16_t* upper, int16_t* lower) {
  __m128i a[8], b[8];
  for (int r = 0; r < 8; ++r) {
    a[r] = Load(upper + 8 * r);
    b[r] = Load(lower + 8 * r);
  }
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

void Copy64ShortsSse(int16_t* dst, const int16_t* src) {
  const float* s = reinterpret_cast<const float*>(src);
  float* d = reinterpret_cast<float*>(dst);
  __m128 v[8];
  for (int i = 0; i < 8; ++i) v[i] = _mm_loadu_ps(s + 4 * i);
  for (int i = 0; i < 8; ++i) _mm_storeu_ps(d + 4 * i, v[i]);
}
#endif
