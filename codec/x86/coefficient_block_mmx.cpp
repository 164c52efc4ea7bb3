// MMX variants of the quantiser and of the coefficient-block kernels, four 16-bit values a register
// (ClipShorts64MmxExt also uses the 16-bit maximum and minimum of the MMX extensions). Every function
// clears the MMX state before it returns. The arithmetic is that of the SSE2 forms
// (coefficient_block_sse2.cpp) on half the width; the same ranges make it exact.
#if defined(__x86_64__)
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

#include "codec/common/block_metrics.h"
#include "codec/common/codec_context.h"
#include "codec/common/quant.h"
#include "codec/x86/transform_variants.h"

namespace {

inline __m64 Load(const void* p) {
  __m64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(void* p, __m64 v) { std::memcpy(p, &v, sizeof v); }
inline const uint8_t* RowOf(const uint8_t* p, int r, int32_t stride) { return p + static_cast<ptrdiff_t>(r) * stride; }

// Sum of the two 32-bit lanes, wrapping in 32 bits like the lanes themselves.
inline int32_t LaneSum(__m64 v) {
  return static_cast<int32_t>(static_cast<uint32_t>(_mm_cvtsi64_si32(v)) +
                              static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_srli_si64(v, 32))));
}
inline __m64 Abs16(__m64 x) {
  const __m64 sign = _mm_srai_pi16(x, 15);
  return _mm_sub_pi16(_mm_xor_si64(x, sign), sign);
}

// The 64 bits of an MMX register as an integer, then the MMX state cleared. The empty asm statement
// takes the integer, so the transfer is made before the EMMS (clang otherwise may schedule it after
// the EMMS, reloading the register there and leaving the MMX state set).
inline int64_t BitsThenEmpty(__m64 v) {
  int64_t bits = _mm_cvtm64_si64(v);
  asm volatile("" : "+r"(bits));
  _mm_empty();
  return bits;
}

// Whether any of the 64 values has a magnitude of 4096 or more (the 16-bit forms below are exact
// under it; the forward transform never gives more than 2040).
bool AnyLarge(const int16_t* values) {
  __m64 large = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    large = _mm_or_si64(large, _mm_and_si64(Abs16(Load(values + i)), _mm_set1_pi16(static_cast<int16_t>(0xF000))));
  }
  return BitsThenEmpty(large) != 0;
}

// See QuantizeEight in coefficient_block_sse2.cpp.
inline __m64 QuantizeFour(__m64 m, __m64 sign, __m64 step, __m64 reciprocal) {
  const __m64 m8 = _mm_slli_pi16(m, 3);
  const __m64 bias = _mm_set1_pi16(static_cast<int16_t>(0x8000));
  const __m64 lo = _mm_mullo_pi16(reciprocal, m8);
  const __m64 carry = _mm_cmpgt_pi16(_mm_xor_si64(lo, bias), _mm_setzero_si64());
  const __m64 v = _mm_sub_pi16(_mm_mulhi_pi16(reciprocal, m8), carry);
  const __m64 plo = _mm_mullo_pi16(step, v);
  const __m64 phi = _mm_mulhi_pi16(step, v);
  const __m64 plo3 = _mm_add_pi16(plo, _mm_set1_pi16(3));
  const __m64 carry3 = _mm_cmpgt_pi16(_mm_xor_si64(_mm_set1_pi16(3), bias), _mm_xor_si64(plo3, bias));
  const __m64 r = _mm_or_si64(_mm_slli_pi16(_mm_sub_pi16(phi, carry3), 13), _mm_srli_pi16(plo3, 3));
  const __m64 absError = Abs16(_mm_sub_pi16(m, r));
  const __m64 rejected = _mm_or_si64(_mm_cmpgt_pi16(absError, _mm_srai_pi16(m, 1)),
                                     _mm_cmpeq_pi16(v, _mm_setzero_si64()));
  return _mm_andnot_si64(rejected, _mm_or_si64(v, sign));
}

}  // namespace

int32_t QuantizeBlockMmx(const int16_t* coeffs, int16_t* levels, const int16_t* stepRow,
                         const int16_t* reciprocalRow) {
  if (AnyLarge(coeffs)) return QuantizeBlockPlain(coeffs, levels, stepRow, reciprocalRow);
  const int16_t dcLevel = levels[0];
  __m64 any = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 c = Load(coeffs + i);
    const __m64 negative = _mm_srai_pi16(c, 15);
    const __m64 m = _mm_sub_pi16(_mm_xor_si64(c, negative), negative);
    const __m64 sign = _mm_and_si64(negative, _mm_set1_pi16(static_cast<int16_t>(0x8000)));
    __m64 out = QuantizeFour(m, sign, Load(stepRow + i), Load(reciprocalRow + i));
    if (i == 0) out = _mm_and_si64(out, _mm_set_pi16(-1, -1, -1, 0));  // the DC is not quantised here
    any = _mm_or_si64(any, out);
    Store(levels + i, out);
  }
  levels[0] = dcLevel;
  return BitsThenEmpty(any) != 0 ? 1 : 0;
}

void DeadZoneThresholdMmx(const CODEC_CONTEXT* ctx, int16_t* coeffs) {
  if (AnyLarge(coeffs)) {
    DeadZoneThresholdPlain(ctx, coeffs);
    return;
  }
  const int16_t dc = coeffs[0];
  for (int i = 0; i < 64; i += 4) {
    // |8c| < T zeroes the value; 8c is exact for |c| below 4096.
    const __m64 c = Load(coeffs + i);
    const __m64 below = _mm_cmpgt_pi16(Load(ctx->deadZoneTable + i), Abs16(_mm_slli_pi16(c, 3)));
    Store(coeffs + i, _mm_andnot_si64(below, c));
  }
  coeffs[0] = dc;
  _mm_empty();
}

void OrCoefficientMask64Mmx(const int16_t* src, int16_t* dst) {
  for (int i = 0; i < 64; i += 4) Store(dst + i, _mm_or_si64(Load(dst + i), Load(src + i)));
  _mm_empty();
}

int32_t BlockActivity64Mmx(const int16_t* values) {
  __m64 sum = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) sum = _mm_add_pi32(sum, _mm_madd_pi16(Load(values + i), _mm_set1_pi16(1)));
  const __m64 s = _mm_set1_pi16(static_cast<int16_t>(LaneSum(sum)));
  __m64 low = _mm_setzero_si64(), high = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 e = _mm_sub_pi16(s, _mm_slli_pi16(Load(values + i), 6));
    const __m64 pairs = _mm_madd_pi16(e, e);
    low = _mm_add_pi32(low, _mm_and_si64(pairs, _mm_set1_pi32(63)));
    high = _mm_add_pi32(high, _mm_srli_pi32(pairs, 6));
  }
  const int32_t result = ((((LaneSum(low) + 32) >> 6) + LaneSum(high) + 2048) >> 12) + 1;
  _mm_empty();
  return result;
}

int32_t BlockSumSquares64Mmx(const int16_t* values) {
  __m64 sum = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 x = Load(values + i);
    sum = _mm_add_pi32(sum, _mm_madd_pi16(x, x));
  }
  const int32_t result = LaneSum(sum);
  _mm_empty();
  return result;
}

void ReorderCoeff64Mmx(int16_t* upper, int16_t* lower) {
  alignas(16) int16_t scratch[128];
  for (int r = 0; r < 4; ++r) {
    for (int h = 0; h < 8; h += 4) {
      Store(scratch + 8 * r + h, Load(upper + 16 * r + h));
      Store(scratch + 8 * (r + 4) + h, Load(lower + 16 * r + h));
      Store(scratch + 64 + 8 * r + h, Load(upper + 16 * r + 8 + h));
      Store(scratch + 64 + 8 * (r + 4) + h, Load(lower + 16 * r + 8 + h));
    }
  }
  for (int i = 0; i < 64; i += 4) {
    Store(upper + i, Load(scratch + i));
    Store(lower + i, Load(scratch + 64 + i));
  }
  _mm_empty();
}

void ClipStore8x8Mmx(const int16_t* coeffs, uint8_t* dst, int32_t stride) {
  for (int r = 0; r < 8; ++r) {
    Store(dst + static_cast<ptrdiff_t>(r) * stride, _mm_packs_pu16(Load(coeffs + 8 * r), Load(coeffs + 8 * r + 4)));
  }
  _mm_empty();
}

void LoadPixelsToShorts8x8Mmx(const uint8_t* src, int16_t* dst, int32_t stride) {
  const __m64 zero = _mm_setzero_si64();
  // Unrolled: the eight rows are independent, and the loop's own counting is a fifth of the work.
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m64 p = Load(RowOf(src, r, stride));
    Store(dst + 8 * r, _mm_unpacklo_pi8(p, zero));
    Store(dst + 8 * r + 4, _mm_unpackhi_pi8(p, zero));
  }
  _mm_empty();
}

namespace {

// dst row = x row - y row, eight 16-bit differences modulo 2^16 (two 8-byte units).
inline void RowDifferenceMmx(int16_t* dst, const int16_t* x, const int16_t* y) {
  Store(dst, _mm_sub_pi16(Load(x), Load(y)));
  Store(dst + 4, _mm_sub_pi16(Load(x + 4), Load(y + 4)));
}

}  // namespace

void RowPairDifferenceInterleaveMmx(const int16_t* a, const int16_t* b, int16_t* dst) {
  for (int k = 0; k < 4; ++k) {
    RowDifferenceMmx(dst + 16 * k, a + 16 * k, a + 16 * k + 8);
    RowDifferenceMmx(dst + 16 * k + 8, b + 16 * k, b + 16 * k + 8);
  }
  _mm_empty();
}

void RowPairDifferenceMmx(const int16_t* a, const int16_t* b, int16_t* dst) {
  // Output rows: a0 - a2, a4 - a6, b0 - b2, b4 - b6, a1 - a3, a5 - a7, b1 - b3, b5 - b7.
  static constexpr int kFirst[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  for (int r = 0; r < 8; ++r) {
    const int16_t* x = (r & 2) ? b : a;
    RowDifferenceMmx(dst + 8 * r, x + 8 * kFirst[r], x + 8 * (kFirst[r] + 2));
  }
  _mm_empty();
}

void SubtractPixels8x8Mmx(const int16_t* a, const uint8_t* pixels, int16_t* dst, int32_t stride) {
  const __m64 zero = _mm_setzero_si64();
  for (int r = 0; r < 8; ++r) {
    const __m64 p = Load(RowOf(pixels, r, stride));
    Store(dst + 8 * r, _mm_sub_pi16(Load(a + 8 * r), _mm_unpacklo_pi8(p, zero)));
    Store(dst + 8 * r + 4, _mm_sub_pi16(Load(a + 8 * r + 4), _mm_unpackhi_pi8(p, zero)));
  }
  _mm_empty();
}

void Copy64ShortsMmx(const int16_t* src, int16_t* dst) {
  __m64 v[16];
  for (int i = 0; i < 16; ++i) v[i] = Load(src + 4 * i);
  for (int i = 0; i < 16; ++i) Store(dst + 4 * i, v[i]);
  _mm_empty();
}

int32_t ClearBlock64Mmx(int16_t* block) {
  for (int i = 0; i < 64; i += 4) Store(block + i, _mm_setzero_si64());
  _mm_empty();
  return 0;
}

// src + 128 (saturating) limited to 0..255.
void ClipShorts64MmxExt(const int16_t* src, int16_t* dst) {
  const __m64 offset = _mm_set1_pi16(128), zero = _mm_setzero_si64(), top = _mm_set1_pi16(255);
  for (int i = 0; i < 64; i += 4) {
    Store(dst + i, _mm_min_pi16(_mm_max_pi16(_mm_adds_pi16(Load(src + i), offset), zero), top));
  }
  _mm_empty();
}

int32_t MeanCompensatedDistance64Mmx(const uint8_t* a, const uint8_t* b) {
  const __m64 zero = _mm_setzero_si64();
  // Byte sums in 16-bit lanes (at most 16 x 255 a lane).
  __m64 sumA = zero, sumB = zero;
  for (int i = 0; i < 64; i += 8) {
    const __m64 pa = Load(a + i), pb = Load(b + i);
    sumA = _mm_add_pi16(sumA, _mm_add_pi16(_mm_unpacklo_pi8(pa, zero), _mm_unpackhi_pi8(pa, zero)));
    sumB = _mm_add_pi16(sumB, _mm_add_pi16(_mm_unpacklo_pi8(pb, zero), _mm_unpackhi_pi8(pb, zero)));
  }
  const int32_t totalA = LaneSum(_mm_madd_pi16(sumA, _mm_set1_pi16(1)));
  const int32_t totalB = LaneSum(_mm_madd_pi16(sumB, _mm_set1_pi16(1)));
  const int32_t d = (totalB >> 6) - (totalA >> 6);
  const __m64 dd = _mm_set1_pi16(static_cast<int16_t>(d));
  // (|a - b + d| >> 1) summed in 16-bit lanes (at most 16 x 255 a lane).
  __m64 acc = zero;
  for (int i = 0; i < 64; i += 8) {
    const __m64 pa = Load(a + i), pb = Load(b + i);
    const __m64 lo = _mm_add_pi16(_mm_sub_pi16(_mm_unpacklo_pi8(pa, zero), _mm_unpacklo_pi8(pb, zero)), dd);
    const __m64 hi = _mm_add_pi16(_mm_sub_pi16(_mm_unpackhi_pi8(pa, zero), _mm_unpackhi_pi8(pb, zero)), dd);
    acc = _mm_add_pi16(acc, _mm_add_pi16(_mm_srli_pi16(Abs16(lo), 1), _mm_srli_pi16(Abs16(hi), 1)));
  }
  const int32_t result = 3 * (d < 0 ? -d : d) + LaneSum(_mm_madd_pi16(acc, _mm_set1_pi16(1)));
  _mm_empty();
  return result;
}
#endif
