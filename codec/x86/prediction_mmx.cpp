// MMX variants of the 8x8, 8x4 and 4x4 predictions and of the overlapped-block blends. MMX has no byte
// average: the 8-wide half-pel means are (a + b + 1) >> 1 in 16-bit lanes, packed back to bytes, in two
// rounded stages for the position in both directions. The 4x4 kernels and the chroma blend round the
// way the chroma format does, symmetrically about 128 with halves away from it; they compute that in
// 16-bit lanes instead of reading the plain version's tables:
//   H2(s) = (s + [s >= 256]) >> 1, H4(s) = (s + 1 + [s >= 512]) >> 2, H8(S) = (S + 3 + [S >= 1024]) >> 3,
// where [c] is 1 when c holds (a compare mask of -1 subtracted), packed to bytes with saturation.
// McCopy8x8 and the 8x4 kernels clear the three low bits of both strides; the 8x8 half-pel kernels and
// the 4x4 kernels use their strides unchanged.
#if defined(__x86_64__)
#include <cstring>

#include "codec/x86/block_kernel_variants.h"
#include "codec/x86/motion_rows_mmx.h"

namespace {

template <MotionPhase P, int Rows>
void PredictRowsMmx(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  #pragma GCC unroll 8
  for (int y = 0; y < Rows; ++y) Store8(RowAt(dst, y, dstStride), PredictMmx<P>(RowAt(ref, y, refStride), refStride));
  _mm_empty();
}

// Four 16-bit lanes (0..255 after the rounding) packed to bytes and stored at any address.
[[gnu::always_inline]] inline void Store4Narrow(uint8_t* p, __m64 lanes) {
  const int32_t v = _mm_cvtsi64_si32(_mm_packs_pu16(lanes, lanes));
  std::memcpy(p, &v, 4);
}

// (s + bias + [s > threshold - 1]) >> shift in each lane: the symmetric rounding about 128.
template <int Shift, int Bias, int Threshold>
[[gnu::always_inline]] inline __m64 RoundAwayFrom128(__m64 s) {
  const __m64 upper = _mm_cmpgt_pi16(s, _mm_set1_pi16(Threshold - 1));  // -1 where s >= Threshold
  return _mm_srli_pi16(_mm_sub_pi16(_mm_add_pi16(s, _mm_set1_pi16(Bias)), upper), Shift);
}

template <MotionPhase P>
void Predict4x4Mmx(const uint8_t* ref, uint8_t* dst, int32_t refStride, int32_t dstStride) {
  #pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    const uint8_t* p = RowAt(ref, y, refStride);
    __m64 out;
    if constexpr (P == kPhaseH) {
      out = RoundAwayFrom128<1, 0, 256>(_mm_add_pi16(Load4Wide(p - 1), Load4Wide(p)));
    } else if constexpr (P == kPhaseV) {
      out = RoundAwayFrom128<1, 0, 256>(_mm_add_pi16(Load4Wide(p - refStride), Load4Wide(p)));
    } else {
      const __m64 above = _mm_add_pi16(Load4Wide(p - refStride - 1), Load4Wide(p - refStride));
      out = RoundAwayFrom128<2, 1, 512>(_mm_add_pi16(above, _mm_add_pi16(Load4Wide(p - 1), Load4Wide(p))));
    }
    Store4Narrow(RowAt(dst, y, dstStride), out);
  }
  _mm_empty();
}

// The overlapped-block weights (H.263 advanced prediction): own, vertical neighbour, horizontal
// neighbour; each position's three weights add up to 8.
alignas(8) constexpr int16_t kOwn8[64] = {4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                                          5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6,
                                          6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
alignas(8) constexpr int16_t kVertical8[64] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,
                                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                               1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
alignas(8) constexpr int16_t kHorizontal8[64] = {2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1,
                                                 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1,
                                                 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};
alignas(8) constexpr int16_t kOwn4[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
alignas(8) constexpr int16_t kVertical4[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
alignas(8) constexpr int16_t kHorizontal4[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};

[[gnu::always_inline]] inline __m64 Weights(const int16_t* w) { return *reinterpret_cast<const __m64*>(w); }

// The weighted sum of the three predictions of the four samples at index i (at most 8 x 255 = 2040).
[[gnu::always_inline]] inline __m64 WeightedSum(int i, const uint8_t* own, const uint8_t* vertical,
                                                const uint8_t* horizontal, const int16_t* w0, const int16_t* w1,
                                                const int16_t* w2) {
  const __m64 a = _mm_mullo_pi16(Load4Wide(own + i), Weights(w0 + i));
  const __m64 b = _mm_mullo_pi16(Load4Wide(vertical + i), Weights(w1 + i));
  const __m64 c = _mm_mullo_pi16(Load4Wide(horizontal + i), Weights(w2 + i));
  return _mm_add_pi16(a, _mm_add_pi16(b, c));
}

}  // namespace

void McCopy8x8Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmx<kPhaseFull, 8>(r, d, rs & ~7, ds & ~7);
}
void McHalfPelH8x8Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmx<kPhaseH, 8>(r, d, rs, ds);
}
void McHalfPelV8x8Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmx<kPhaseV, 8>(r, d, rs, ds);
}
void McHalfPelHV8x8Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmx<kPhaseHV, 8>(r, d, rs, ds);
}
void PredCopy8Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmx<kPhaseFull, 4>(r, d, rs & ~7, ds & ~7);
}
void PredHalfPelH8Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmx<kPhaseH, 4>(r, d, rs & ~7, ds & ~7);
}
void PredHalfPelV8Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmx<kPhaseV, 4>(r, d, rs & ~7, ds & ~7);
}
void PredHalfPelHV8Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) {
  PredictRowsMmx<kPhaseHV, 4>(r, d, rs & ~7, ds & ~7);
}
void McHalfPelH4x4Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { Predict4x4Mmx<kPhaseH>(r, d, rs, ds); }
void McHalfPelV4x4Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { Predict4x4Mmx<kPhaseV>(r, d, rs, ds); }
void McHalfPelHV4x4Mmx(const uint8_t* r, uint8_t* d, int32_t rs, int32_t ds) { Predict4x4Mmx<kPhaseHV>(r, d, rs, ds); }

// One 4-sample half-row per step: the upper four rows take the prediction from above, the lower four
// the one from below; the left half-row the prediction from the left, the right half-row the one from
// the right. The inputs are only read.
void BlendOverlapped8x8Mmx(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                           const uint8_t* right, uint8_t* out) {
  #pragma GCC unroll 16
  for (int i = 0; i < 64; i += 4) {
    const uint8_t* vertical = i < 32 ? above : below;
    const uint8_t* horizontal = (i & 4) == 0 ? left : right;
    const __m64 s = WeightedSum(i, own, vertical, horizontal, kOwn8, kVertical8, kHorizontal8);
    Store4Narrow(out + i, _mm_srli_pi16(_mm_add_pi16(s, _mm_set1_pi16(4)), 3));
  }
  _mm_empty();
}

// Two samples of each row come from the left and two from the right prediction: the two are merged
// lane-wise (the first two lanes from left, the last two from right) before weighting.
void BlendOverlapped4x4Mmx(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                           const uint8_t* right, uint8_t* out) {
  const __m64 leftLanes = _mm_set_pi16(0, 0, -1, -1);
  #pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    const uint8_t* vertical = i < 8 ? above : below;
    const __m64 horizontal =
        _mm_or_si64(_mm_and_si64(leftLanes, Load4Wide(left + i)), _mm_andnot_si64(leftLanes, Load4Wide(right + i)));
    const __m64 s = _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(Load4Wide(own + i), Weights(kOwn4 + i)),
                                              _mm_mullo_pi16(Load4Wide(vertical + i), Weights(kVertical4 + i))),
                                 _mm_mullo_pi16(horizontal, Weights(kHorizontal4 + i)));
    Store4Narrow(out + i, RoundAwayFrom128<3, 3, 1024>(s));
  }
  _mm_empty();
}
#endif
