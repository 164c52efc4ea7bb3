// Row helpers of the MMX and MMX-extension variants: 8-byte loads and stores and widening 4-byte loads
// at any address, and the MMX form of the 8-byte half-pel predictions of the four phases. Included only by the
// MMX-level sources, which are built to use the MMX registers; each function that uses these helpers
// clears the MMX state (_mm_empty) before it returns.
#pragma once

#include <mmintrin.h>

#include <cstddef>
#include <cstdint>

namespace {  // internal to each MMX-level source: they are built for different instruction sets

enum MotionPhase { kPhaseFull, kPhaseH, kPhaseV, kPhaseHV };

// An 8-byte MMX value at any address (MOVQ to and from memory).
typedef __m64 UnalignedM64 __attribute__((aligned(1), may_alias));

[[gnu::always_inline]] inline __m64 Load8(const uint8_t* p) { return *reinterpret_cast<const UnalignedM64*>(p); }

[[gnu::always_inline]] inline void Store8(uint8_t* p, __m64 v) { *reinterpret_cast<UnalignedM64*>(p) = v; }

// Four bytes at any address, widened to four 16-bit lanes.
[[gnu::always_inline]] inline __m64 Load4Wide(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return _mm_unpacklo_pi8(_mm_cvtsi32_si64(v), _mm_setzero_si64());
}

inline const uint8_t* RowAt(const uint8_t* p, int row, int32_t stride) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* RowAt(uint8_t* p, int row, int32_t stride) { return p + static_cast<ptrdiff_t>(row) * stride; }

// MMX has no byte average: pairs are averaged with rounding in 16-bit lanes, (a + b + 1) >> 1 with a
// constant of ones, and packed back to bytes (the packing never saturates).
[[gnu::always_inline]] inline __m64 AverageMmx(__m64 a, __m64 b) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 ones = _mm_set1_pi16(1);
  const __m64 lo =
      _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)), ones), 1);
  const __m64 hi =
      _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)), ones), 1);
  return _mm_packs_pu16(lo, hi);
}

// Eight prediction bytes of phase P for the samples at p (row stride s); the position in both
// directions averages the two rows' horizontal means again (two-stage rounding).
template <MotionPhase P>
[[gnu::always_inline]] inline __m64 PredictMmx(const uint8_t* p, int32_t s) {
  if constexpr (P == kPhaseFull) return Load8(p);
  if constexpr (P == kPhaseH) return AverageMmx(Load8(p - 1), Load8(p));
  if constexpr (P == kPhaseV) return AverageMmx(Load8(p - s), Load8(p));
  if constexpr (P == kPhaseHV)
    return AverageMmx(AverageMmx(Load8(p - s - 1), Load8(p - s)), AverageMmx(Load8(p - 1), Load8(p)));
}

}  // namespace
